#include "QuorvanDaemon/Gateway/Reads/PrimedRead.h"

#include <algorithm>
#include <exception>

#include "QuorvanEngine/Recall/PromptWords.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::daemon {

namespace {

using Clock = std::chrono::steady_clock;
using engine::ServeStamps;
using Reply = wire::GatewayResponse;

std::int64_t ms(ServeStamps::Duration d) { return ServeStamps::wholeMillis(d); }

// Takes a lane's milliseconds out of a budget, never more than the budget holds.
std::int64_t take(ServeStamps::Duration lane, std::int64_t& budget) {
  const std::int64_t v = ms(lane);
  if (v <= 0 || budget < 1) return 0;
  const std::int64_t taken = std::min(v, budget);
  budget -= taken;
  return taken;
}

// Runs once when the prime leaves, whichever way it leaves.
class OnExit {
 public:
  explicit OnExit(std::function<void()> run) : run_(std::move(run)) {}
  ~OnExit() {
    try {
      run_();
    } catch (...) {
    }
  }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> run_;
};

}  // namespace

Reply PrimedRead::handle(const wire::ReadRequest::Primed& request, engine::Instant now) const {
  const auto clock = [this] { return monotonic ? monotonic() : Clock::now(); };
  const auto write = [this](std::string_view channel, const std::function<std::string()>& line) {
    if (trace) {
      trace(channel, line);
    } else {
      engine::Trace::log(channel, line);
    }
  };

  if (primeGate) primeGate->enter();
  const auto start = clock();
  std::optional<Clock::time_point> readyAt;
  auto stamps = std::make_shared<ServeStamps>();
  const bool askedIDs = !engine::PromptIDs::ids(request.prompt).empty();

  OnExit deferred([&] {
    const auto end = clock();
    const auto total = end - start;
    if (total > slowTotal || askedIDs) {
      const auto ready = readyAt.value_or(end);
      const auto wait = std::chrono::duration_cast<Duration>(ready - start);
      const auto serve = std::chrono::duration_cast<Duration>(end - ready);
      const bool slow = total > slowTotal;
      write("door", [&] { return std::string(slow ? "SLOW " : "") + "read.primed: " + primedLine(wait, serve, *stamps); });
    }
    if (primeGate) primeGate->leave();
  });

  if (!primer) {
    readyAt = clock();
    return wire::reply::Unimplemented{std::string(wire::ReadRequest::Primed::verb)};
  }

  const auto sightAt = clock();
  std::optional<std::string> scope;
  if (request.session) {
    if (sessions) {
      scope = sessions->sight(*request.session, request.writer.value_or("unknown"), request.cwd, request.transcript,
                              request.countsPrompt, now);
    }
    stamps->addSight(std::chrono::duration_cast<Duration>(clock() - sightAt));
  }

  readyAt = clock();
  Primer::Answer answer;
  try {
    ServeStamps::Bind bound(stamps);
    answer = primer->answer(request.prompt, scope, request.session, now);
  } catch (const std::exception& e) {
    return Reply::failure("read failed: " + std::string(e.what()));
  } catch (...) {
    return Reply::failure("read failed: unknown error");
  }

  const auto* primed = answer.response.as<wire::reply::Primed>();
  if (primed == nullptr) return answer.response;

  if (!primed->cards.empty() && recallServe) {
    std::vector<std::string> ids;
    for (const auto& card : primed->cards) ids.push_back(card.grabId);
    try {
      recallServe->serve(request.session, scope, ids, answer.foundBy, now);
    } catch (...) {
      // The ledger only counts; a prime is never refused for it.
    }
  }

  std::optional<wire::MeetingJustEnded> meeting;
  if (justEnded) {
    const auto laneAt = clock();
    try {
      meeting = justEnded(request.session, scope, now);
    } catch (...) {
      meeting.reset();
    }
    const auto took = std::chrono::duration_cast<Duration>(clock() - laneAt);
    stamps->addJustEnded(took);
    if (took >= slowJustEnded) {
      write("control", [&] { return "SLOW just-ended lane " + std::to_string(ms(took)) + "ms (floor 5ms, m:1540)"; });
    }
  }
  if (!meeting) return answer.response;
  wire::reply::Primed out = *primed;
  out.justEnded = std::move(meeting);
  return out;
}

std::string PrimedRead::primedLine(Duration wait, Duration serve, const ServeStamps& stamps) {
  const std::int64_t waitMs = ms(wait);
  const std::int64_t serveMs = ms(serve);
  const std::int64_t sightMs = std::min(ms(stamps.sight()), waitMs);
  const std::int64_t recallMs = std::min(ms(stamps.recall()), serveMs);
  std::int64_t outside = serveMs - recallMs;
  std::int64_t inside = recallMs;

  const std::int64_t trimMs = take(stamps.trim(), outside);
  const std::int64_t shortcutMs = take(stamps.shortcut(), outside);
  const std::int64_t idFetchMs = std::clamp<std::int64_t>(ms(stamps.idFetch()), 0, std::max<std::int64_t>(recallMs, 0));
  inside -= idFetchMs;
  const std::int64_t fingerprintMs = take(stamps.fingerprint(), inside);
  const std::int64_t ftsSliceMs = take(stamps.ftsSlice(), inside);
  const std::int64_t ftsTitleMs = take(stamps.ftsTitle(), inside);
  const std::int64_t ftsNoteMs = take(stamps.ftsNote(), inside);
  const std::int64_t chaptersMs = take(stamps.chapters(), inside);
  const std::int64_t rankRestMs = take(stamps.rankRest(), inside);
  const std::int64_t wallsMs = take(stamps.walls(), inside);
  const std::int64_t hydrateMs = std::clamp<std::int64_t>(ms(stamps.hydrate()), 0, std::max<std::int64_t>(inside, 0));
  const std::int64_t justEndedMs =
      std::clamp<std::int64_t>(ms(stamps.justEnded()), 0, std::max<std::int64_t>(outside, 0));
  const std::int64_t residual =
      std::max<std::int64_t>(0, serveMs - trimMs - shortcutMs - idFetchMs - fingerprintMs - ftsSliceMs - ftsTitleMs -
                                    ftsNoteMs - chaptersMs - rankRestMs - wallsMs - hydrateMs - justEndedMs);

  auto n = [](std::int64_t v) { return std::to_string(v); };
  std::string line = "wait=" + n(waitMs) + "ms serve=" + n(serveMs) + "ms sight=" + n(sightMs) + "ms" +
                     " id-fetch=" + n(idFetchMs) + "ms trim=" + n(trimMs) + "ms fingerprint=" + n(fingerprintMs) + "ms";
  if (auto reason = stamps.fingerprintFallback()) {
    line += " fell-back=" + std::string(engine::FingerprintFallbacks::rawValue(*reason));
  }
  line += " walled=" + n(stamps.fingerprintWalled());
  line += " fts-slice=" + n(ftsSliceMs) + "ms fts-title=" + n(ftsTitleMs) + "ms fts-note=" + n(ftsNoteMs) + "ms";
  line += " chapters=" + n(chaptersMs) + "ms rank-rest=" + n(rankRestMs) + "ms walls=" + n(wallsMs) + "ms";
  line += " hydrate=" + n(hydrateMs) + "ms just-ended=" + n(justEndedMs) + "ms";
  line += " cards=" + n(stamps.cards());
  if (stamps.shortcutRan()) line += " shortcut=" + n(shortcutMs) + "ms";
  line += " residual=" + n(residual) + "ms";
  return line;
}

}  // namespace quorvan::daemon
