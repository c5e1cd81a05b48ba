#include "QuorvanFoundations/QueryCap.h"
#include "QuorvanEngine/Recall/Recall.h"

#include <charconv>
#include <future>
#include <map>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/Regex.h"

namespace quorvan::engine {

namespace {

std::optional<std::int64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string lowered(std::string_view s) { return text::lower(s); }

// The first n characters (Unicode scalars) of a text.
std::string head(std::string_view s, std::size_t n) { return text::headScalars(s, static_cast<std::int64_t>(n)); }

bool containsAny(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> Recall::noteID(std::string_view id) {
  if (!id.starts_with("m:")) return std::nullopt;
  return decimal(id.substr(2));
}

QueryClass Recall::classify(std::string_view query) {
  static const Regex clock(R"(\b\d{1,2}\s?(am|pm)\b)");
  const auto q = lowered(query);
  if (containsAny(q, {"today", "yesterday", "this morning", "this week", "last week", "earlier", " at "}) ||
      clock.contains(q)) {
    return QueryClass::a;
  }
  if (containsAny(q, {"leave off", "left off", "where did i", "where was i", "last "})) return QueryClass::d;
  if (q.starts_with("find ") || containsAny(q, {" doc", " file"})) return QueryClass::e;
  if (containsAny(q, {"who ", "meeting", " call", " with "})) return QueryClass::c;
  if (containsAny(q, {"run ", "session", "agent", " code"})) return QueryClass::f;
  if (q.starts_with("about ")) return QueryClass::b;
  return QueryClass::balanced;
}

Anchor Recall::resolve(std::string_view query, DataReader& reader) const {
  if (auto alias = reader.aliasOf(std::string(query))) return Anchor::entity(*alias);
  auto hits = reader.resolveEntity(Match::name(query), 1);
  if (!hits.empty() && hits.front().score > tuning.resolveFloor) return Anchor::entity(hits.front().id);
  return Anchor::none();
}

std::vector<Candidate> Recall::gather(std::string_view query, const Anchor& anchor, DataReader& reader,
                                      NotesReader* notes, const std::optional<std::string>& noteScope,
                                      const std::optional<std::string>& askingSession, Instant now,
                                      const TimeWindow& window) const {
  const auto engine = KeywordEngine::standard(notes);
  std::map<std::string, Candidate> byID;
  auto store = [&](Candidate c) { byID.emplace(c.id, std::move(c)); };
  auto inWindow = [&](const Candidate& c) { return window.isUnbounded() || (c.at && window.contains(*c.at)); };
  auto storeInWindow = [&](std::vector<Candidate> cs) {
    for (auto& c : cs) {
      if (inWindow(c)) store(std::move(c));
    }
  };
  // The note tier is read beside the moment tiers when the store allows it; the
  // candidates are stored in the same order either way.
  std::future<std::vector<Candidate>> notesRead;
  if (engine.readsTiersTogether(query, reader)) {
    notesRead = std::async(std::launch::async, [&, stamps = ServeStamps::currentShared()] {
      const ServeStamps::Bind bound(stamps);
      return engine.noteCandidates(query, reader, tuning.gatherCap, window);
    });
  }
  std::vector<Candidate> moments;
  try {
    moments = engine.momentCandidates(query, reader, tuning.gatherCap, window);
  } catch (...) {
    if (notesRead.valid()) notesRead.wait();
    throw;
  }
  storeInWindow(std::move(moments));
  storeInWindow(notesRead.valid() ? notesRead.get() : engine.noteCandidates(query, reader, tuning.gatherCap, window));
  storeInWindow(reader.reelTextSearch(Match::words(query), window.from, window.to, tuning.gatherCap));
  for (const auto& hit : reader.resolvePerson(Match::name(query), 4)) {
    store(Candidate{hit.id, CandidateKind::entity, hit.score, std::nullopt, std::nullopt});
  }
  Trace::log("recall", [&] {
    return "gather: words \"" + head(query, 40) + "\" → " + std::to_string(byID.size()) +
           " hits; anchor=" + anchor.description();
  });
  if (const auto* a = anchor.entityID()) {
    store(Candidate{*a, CandidateKind::entity, 0, std::nullopt, std::nullopt});
    for (auto& c : reader.neighboursOf(*a, tuning.gatherCap)) store(std::move(c));
    for (auto& c : reader.affinityNeighbours(*a, tuning.gatherCap)) store(std::move(c));
  } else if (const auto* s = std::get_if<Anchor::Span>(&anchor.value)) {
    for (auto& c : reader.momentsInSpan(s->start, s->end, tuning.gatherCap)) store(std::move(c));
  }
  std::vector<Candidate> out;
  for (auto& [id, c] : byID) {
    if (noteScope && !noteScope->empty() && !RecallWalls::inNoteFamily(c.id, c.kind, noteScope, notes)) continue;
    if (!RecallWalls::passesEchoGuard(c.id, c.kind, c.at, askingSession, now, tuning.echoFreshnessFloor, reader)) {
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<RankedCard> Recall::recall(std::string_view typed, Instant now, DataReader& reader, NotesReader* notes,
                                       const std::optional<std::string>& noteScope,
                                       const std::optional<std::string>& askingSession,
                                       const TimeWindow& window) const {
  // Every step below reads the query again; all of them see the same capped text.
  const std::string capped = text::QueryCap::apply(typed).text;
  const std::string_view query = capped;
  const auto queryClass = classify(query);
  const auto anchor = resolve(query, reader);
  const auto candidates = gather(query, anchor, reader, notes, noteScope, askingSession, now, window);
  auto cards = ranker.rank(candidates, anchor, queryClass, now, reader);
  Trace::log("recall", [&] {
    return "\"" + head(query, 50) + "\" class=" + std::string(QueryClasses::rawValue(queryClass)) +
           " anchor=" + anchor.description() + " candidates=" + std::to_string(candidates.size()) + " → " +
           std::to_string(cards.size()) + " cards";
  });
  return cards;
}

bool RecallWalls::passesEchoGuard(const std::string& id, CandidateKind kind, std::optional<Instant> at,
                                  const std::optional<std::string>& askingSession, Instant now, double freshnessFloor,
                                  DataReader& reader) {
  if (!askingSession || askingSession->empty()) return true;
  const bool fresh = at && now.seconds - at->seconds < freshnessFloor;
  if (kind == CandidateKind::chapter) return !fresh;
  if (kind != CandidateKind::moment) return true;
  const auto moment = decimal(id);
  if (!moment) return true;
  if (fresh) return false;
  try {
    auto session = reader.momentSessionID(*moment);
    if (session && *session != *askingSession) return true;
  } catch (...) {
    // An unreadable session falls through to the refs.
  }
  std::vector<std::string> refs;
  try {
    refs = reader.sessionRefs(*moment);
  } catch (...) {
    refs.clear();
  }
  for (const auto& ref : refs) {
    auto parts = SessionRef::parse(ref);
    if (parts && parts->session == *askingSession) return false;
  }
  return true;
}

bool RecallWalls::scopeAdmits(const std::string& scope, const std::string& notePath) {
  return KindFilter::inScope(scope, notePath) || KindFilter::inScope(notePath, scope);
}

bool RecallWalls::inNoteFamily(const std::string& id, CandidateKind kind, const std::optional<std::string>& noteScope,
                               NotesReader* notes) {
  if (!noteScope || noteScope->empty() || kind != CandidateKind::note) return true;
  const auto nid = Recall::noteID(id);
  if (!nid) return true;
  if (!notes) return false;
  try {
    auto note = notes->note(*nid);
    return note && scopeAdmits(*noteScope, note->path);
  } catch (...) {
    return false;
  }
}

}  // namespace quorvan::engine
