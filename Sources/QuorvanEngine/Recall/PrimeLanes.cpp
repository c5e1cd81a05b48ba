#include "QuorvanEngine/Recall/PrimeLanes.h"

#include <charconv>
#include <set>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/PrimeWordFloor.h"
#include "QuorvanEngine/Recall/Recall.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {

std::optional<std::int64_t> momentNumber(const std::string& id) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return v;
}

// A note card survives the scope wall when its note can be read and lies in scope.
bool noteCardInScope(std::int64_t id, NotesReader* notes, const std::optional<std::string>& scope) {
  if (!notes) return false;
  try {
    auto note = notes->note(id);
    return note && noteInScope(scope, note->path);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool noteInScope(const std::optional<std::string>& scope, const std::string& path) {
  if (!scope || scope->empty()) return true;
  return RecallWalls::scopeAdmits(*scope, path);
}

std::vector<RankedCard> PrimeAskedIDs::cards(const std::vector<std::int64_t>& ids, NotesReader* notes,
                                             const std::optional<std::string>& noteScope,
                                             const std::optional<std::string>&, Instant, const Tuning&, DataReader&) {
  if (ids.empty() || !notes) return {};
  if (ids.size() > cap) {
    Trace::log("prime", [&] {
      return "asked-id cap: " + std::to_string(ids.size()) + " ids named, first " + std::to_string(cap) + " served";
    });
  }
  std::vector<RankedCard> out;
  for (std::size_t i = 0; i < ids.size() && i < cap; ++i) {
    auto note = notes->note(ids[i]);
    if (!note) continue;
    RankedCard card{"m:" + std::to_string(note->id), CandidateKind::note, 0, {std::string(why)}, std::nullopt};
    if (noteScope && !noteScope->empty()) {
      if (auto nid = Recall::noteID(card.id); nid && !noteCardInScope(*nid, notes, noteScope)) continue;
    }
    out.push_back(std::move(card));
  }
  return out;
}

std::vector<RankedCard> PrimeWordLane::merged(const std::vector<RankedCard>& asked,
                                              const std::vector<RankedCard>& words, std::size_t cap) {
  if (asked.empty()) return words;
  std::set<std::string> askedIDs;
  for (const auto& c : asked) askedIDs.insert(c.id);
  std::vector<RankedCard> out = asked;
  for (const auto& c : words) {
    if (!askedIDs.contains(c.id)) out.push_back(c);
  }
  if (out.size() > cap) out.resize(cap);
  return out;
}

std::vector<RankedCard> PrimeWordLane::cards(std::string_view query, const std::vector<std::int64_t>& askedIDs,
                                             DataReader& reader, NotesReader* notes, const Tuning& tuning,
                                             const std::optional<std::string>& noteScope,
                                             const std::optional<std::string>& askingSession, Instant now) {
  StepClock fetch;
  std::vector<RankedCard> asked;
  try {
    asked = PrimeAskedIDs::cards(askedIDs, notes, noteScope, askingSession, now, tuning, reader);
  } catch (...) {
    if (auto* stamps = ServeStamps::current()) stamps->addIDFetch(fetch.elapsed());
    throw;
  }
  if (auto* stamps = ServeStamps::current()) stamps->addIDFetch(fetch.elapsed());
  if (query.empty()) return asked;

  std::vector<RankedCard> words;
  for (const auto& hit : KeywordEngine::standard(notes).rank(query, reader, TimeWindow::unbounded(), false, false)) {
    words.push_back(KeywordEngine::card(hit));
  }

  StepClock walls;
  struct Report {
    StepClock& clock;
    ~Report() {
      if (auto* stamps = ServeStamps::current()) stamps->addWalls(clock.elapsed());
    }
  } report{walls};

  std::vector<RankedCard> kept = PrimeWordFloor::kept(query, std::move(words), reader, notes, tuning);
  if (kept.empty()) return merged(asked, {}, 7);

  if (noteScope && !noteScope->empty()) {
    std::vector<RankedCard> scoped;
    for (auto& c : kept) {
      auto nid = c.kind == CandidateKind::note ? Recall::noteID(c.id) : std::nullopt;
      if (nid && !noteCardInScope(*nid, notes, noteScope)) continue;
      scoped.push_back(std::move(c));
    }
    kept = std::move(scoped);
  }

  if (askingSession && !askingSession->empty()) {
    std::vector<std::int64_t> moments;
    for (const auto& c : kept) {
      if (c.kind != CandidateKind::moment) continue;
      if (auto n = momentNumber(c.id)) moments.push_back(*n);
    }
    const auto times = reader.momentTimes(moments);
    std::vector<RankedCard> guarded;
    for (auto& c : kept) {
      const auto n = c.kind == CandidateKind::moment ? momentNumber(c.id) : std::nullopt;
      if (n) {
        auto t = times.find(*n);
        const auto at = t == times.end() ? std::nullopt : std::optional<Instant>(t->second);
        if (!RecallWalls::passesEchoGuard(c.id, CandidateKind::moment, at, askingSession, now,
                                          tuning.echoFreshnessFloor, reader)) {
          continue;
        }
      }
      guarded.push_back(std::move(c));
    }
    kept = std::move(guarded);
  }
  return merged(asked, kept, 7);
}

}  // namespace quorvan::engine
