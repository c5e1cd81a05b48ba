#include "QuorvanDaemon/Gateway/Reads/Primer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "QuorvanDaemon/Gateway/Models/OllamaWire.h"
#include "QuorvanDaemon/Gateway/Reads/ReadFormat.h"
#include "QuorvanDaemon/Gateway/Service/ServeBounds.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngine/Recall/PromptWords.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

namespace {

using Clock = std::chrono::steady_clock;
using engine::CandidateKind;
using engine::FingerprintAnswer;
using engine::FingerprintFallback;
using engine::RankedCard;
using engine::ServeStamps;

constexpr std::size_t kSeats = 7;

template <class F>
void stamp(F&& f) {
  if (auto* s = ServeStamps::current()) f(*s);
}

ServeStamps::Duration since(Clock::time_point start) {
  return std::chrono::duration_cast<ServeStamps::Duration>(Clock::now() - start);
}

// A note id as an agent writes it: blanks trimmed, one leading "m:" dropped, decimal
// digits with an optional sign.
std::optional<std::int64_t> parseNoteID(std::string_view text) {
  auto s = text::trimmed(text);
  if (s.substr(0, 2) == "m:") s.remove_prefix(2);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string dayAndTime(Instant t) { return engine::WallClock::dayString(t) + " " + engine::WallClock::hhmm(t); }

bool has(const std::vector<std::string>& why, std::string_view entry) {
  return std::find(why.begin(), why.end(), entry) != why.end();
}

wire::GatewayResponse primed(std::vector<wire::PrimeCard> cards, std::optional<wire::ShortcutInjection> shortcut) {
  return wire::reply::Primed{std::move(cards), true, std::move(shortcut), std::nullopt};
}

}  // namespace

std::vector<RankedCard> Primer::filled(const std::vector<RankedCard>& fingerprint, const std::vector<RankedCard>& words) {
  std::set<std::string> ids;
  for (const auto& c : fingerprint) ids.insert(c.id);
  std::vector<RankedCard> out = fingerprint;
  for (const auto& c : words)
    if (c.kind == CandidateKind::note && !ids.count(c.id)) out.push_back(c);
  if (out.size() > kSeats) out.resize(kSeats);
  return out;
}

std::string Primer::relative(Instant moment, Instant now) {
  double age = now.seconds - moment.seconds;
  if (age < 60) return "just now";
  std::int64_t d = engine::WallClock::calendarDaysBetween(moment, now);
  if (d == 1) return "yesterday";
  if (d >= 2 && d <= 6) return std::to_string(d) + " days ago";
  if (d >= 7) return std::to_string(d / 7) + " week" + (d <= 13 ? "" : "s") + " ago";
  auto minutes = static_cast<std::int64_t>(std::floor(age / 60));
  if (minutes > 59) {
    auto hours = static_cast<std::int64_t>(std::floor(age / 3600));
    return std::to_string(hours) + " hour" + (hours == 1 ? "" : "s") + " ago";
  }
  return std::to_string(minutes) + " minute" + (minutes == 1 ? "" : "s") + " ago";
}

std::string Primer::evidence(const RankedCard& card, engine::DataReader& reader) {
  std::vector<std::string> phrases;
  for (const auto& entry : card.why) {
    if (entry == engine::KeywordEngine::engineLabel || entry == "text") {
      phrases.emplace_back("the screen wording matched");
    } else if (entry == "dwell") {
      if (card.kind == CandidateKind::entity) {
        std::int64_t s = reader.dwell(card.id);
        if (s <= 0) s = reader.chapterDwell(card.id);
        phrases.push_back(s <= 59 ? std::string("the user was focused here")
                                  : "the user spent " + std::to_string(s / 60) + " min here");
      } else {
        phrases.emplace_back("the user was focused here");
      }
    } else if (entry == "recency") {
      phrases.emplace_back("the user was active recently");
    } else if (entry == "gravity") {
      phrases.emplace_back("a place the user keeps returning to");
    } else if (entry == "linkage") {
      phrases.emplace_back("linked to what the user asked about");
    } else if (entry == "transition") {
      phrases.emplace_back("part of the user's same work session");
    }
  }
  if (phrases.empty()) return "surfaced from the user's screen history";
  std::string out;
  for (std::size_t i = 0; i < phrases.size(); ++i) out += (i ? ", " : "") + phrases[i];
  return out;
}

std::string Primer::foundByOf(const RankedCard& card) {
  if (has(card.why, engine::PrimeAskedIDs::why)) return "asked";
  if (has(card.why, engine::PrimeFingerprintLane::label)) return "meaning";
  return "words";
}

std::optional<wire::PrimeCard> Primer::hydrate(const RankedCard& card, Instant now) const {
  switch (card.kind) {
    case CandidateKind::chapter: {
      auto chapter = reader->chapter(card.id);
      if (!chapter) return std::nullopt;
      const auto* titled = std::get_if<engine::TitleState::Titled>(&chapter->titleState.value);
      return wire::PrimeCard{
          engine::WallClock::dayString(chapter->start) + " " + engine::WallClock::hhmm(chapter->start) + "–" +
              engine::WallClock::hhmm(chapter->end),
          relative(chapter->end, now),
          ReadFormat::duration(chapter->dwell),
          (titled && !titled->title.empty()) ? titled->title : std::string("(untitled scene)"),
          evidence(card, *reader),
          card.id};
    }
    case CandidateKind::note: {
      if (!notesReader) return std::nullopt;
      auto id = parseNoteID(card.id);
      if (!id) return std::nullopt;
      auto note = notesReader->note(*id);
      if (!note) return std::nullopt;
      Instant t = note->editedAt.value_or(note->createdAt);
      return wire::PrimeCard{(note->editedAt ? "edited " : "") + dayAndTime(t),
                             relative(t, now),
                             "[" + note->kind + "] by " + note->writer,
                             engine::NoteCards::gist(note->text),
                             "a memory the user's AI saved — why: " + engine::NoteCards::clampLine(note->why),
                             "m:" + std::to_string(note->id)};
    }
    case CandidateKind::entity:
    case CandidateKind::moment: {
      auto fields = reader->card(card.id, card.kind == CandidateKind::entity);
      if (!fields) return std::nullopt;
      std::optional<std::string> chapterTitle;
      if (fields->src) chapterTitle = reader->chapterTitleOf(*fields->src);
      return wire::PrimeCard{fields->at ? dayAndTime(*fields->at) : std::string("recently"),
                             fields->at ? relative(*fields->at, now) : std::string("recently"),
                             chapterTitle ? *chapterTitle : fields->snippet.value_or(fields->kind),
                             fields->snippet.value_or(fields->kind),
                             evidence(card, *reader),
                             card.id};
    }
  }
  return std::nullopt;
}

Primer::Answer Primer::answer(const std::string& prompt, const std::optional<std::string>& noteScope,
                              const std::optional<std::string>& askingSession, Instant now) const {
  // 1. The shortcut rides first; a store failure only marks it unreadable.
  std::optional<wire::ShortcutInjection> shortcut;
  if (shortcuts) {
    try {
      shortcut = shortcuts(prompt, noteScope, now);
    } catch (const std::exception&) {
      shortcut = wire::ShortcutInjection::Unreadable{"read-failed"};
    }
  }

  // 2. Ids from the whole prompt; words from the clamped prompt.
  auto trimStart = Clock::now();
  auto askedIDs = engine::PromptIDs::ids(prompt);
  ClampedPrompt clamped(prompt, OllamaDefaults::clampChars, OllamaDefaults::clampHalf);
  std::string query;
  for (const auto& w : engine::PromptWords::words(clamped.text)) query += (query.empty() ? "" : " ") + w;
  stamp([&](ServeStamps& s) { s.addTrim(since(trimStart)); });

  // 3. Nothing to look for.
  if (query.empty() && askedIDs.empty()) return {primed({}, shortcut), {}};

  auto recallStart = Clock::now();
  try {
    std::vector<RankedCard> ranked;
    bool ranked_done = false;
    // 5. The meaning lane, bounded by the fingerprint deadline.
    if (!query.empty() && fingerprints && embed) {
      auto laneStart = Clock::now();
      auto record = [&](std::optional<FingerprintFallback> fellBack, bool asked) {
        stamp([&](ServeStamps& s) { s.addFingerprint(since(laneStart), fellBack, asked); });
      };
      if (!fingerprints->canAnswer()) {
        record(FingerprintFallback::empty, false);
      } else {
        auto fps = fingerprints;
        auto embedder = embed;
        auto readerCopy = reader;
        auto notes = notesReader;
        auto tune = tuning;
        auto bounded = withDeadline<FingerprintAnswer>(
            tuning.fingerprintDeadline,
            [=](std::stop_token stop) -> FingerprintAnswer {
              auto vector = embedder(clamped);
              if (!vector) return FingerprintAnswer::fellBack(FingerprintFallback::down);
              if (stop.stop_requested()) return FingerprintAnswer::fellBack(FingerprintFallback::deadline);
              try {
                return engine::PrimeFingerprintLane::cards(*vector, askedIDs, *fps, *readerCopy, notes.get(), tune,
                                                           noteScope, askingSession, now);
              } catch (const std::exception&) {
                return FingerprintAnswer::fellBack(FingerprintFallback::store);
              }
            });
        if (!bounded.isTimedOut() && bounded.get().walled > 0) {
          const auto walled = bounded.get().walled;
          stamp([&](ServeStamps& s) { s.addWalled(walled); });
        }
        if (bounded.isTimedOut()) {
          record(FingerprintFallback::deadline, true);
        } else if (auto reason = bounded.get().fallback()) {
          record(*reason, true);
        } else {
          record(std::nullopt, true);
          ranked = *bounded.get().cards();
          if (ranked.size() >= kSeats) {
            ranked_done = true;
          } else {
            auto words = wordRank(query, askedIDs, noteScope, askingSession, now, *reader);
            ranked = filled(ranked, words);
            ranked_done = true;
          }
        }
      }
    }
    // 6. The word lane alone.
    if (!ranked_done) ranked = wordRank(query, askedIDs, noteScope, askingSession, now, *reader);

    // 7. Card writing.
    auto hydrateStart = Clock::now();
    std::vector<wire::PrimeCard> cards;
    std::vector<std::string> foundBy;
    try {
      for (const auto& card : ranked) {
        auto written = hydrate(card, now);
        if (!written) continue;
        cards.push_back(std::move(*written));
        foundBy.push_back(foundByOf(card));
      }
    } catch (...) {
      stamp([&](ServeStamps& s) { s.addHydrate(since(hydrateStart)); });
      throw;
    }
    stamp([&](ServeStamps& s) {
      s.addHydrate(since(hydrateStart));
      s.addCards(static_cast<std::int64_t>(cards.size()));
      s.addRecall(since(recallStart));
    });
    return {primed(std::move(cards), shortcut), std::move(foundBy)};
  } catch (const std::exception&) {
    stamp([&](ServeStamps& s) { s.addRecall(since(recallStart)); });
    bool answerable = shortcut && !std::holds_alternative<wire::ShortcutInjection::Unreadable>(shortcut->value);
    if (!answerable) throw;
    return {primed({}, shortcut), {}};
  }
}

}  // namespace quorvan::daemon
