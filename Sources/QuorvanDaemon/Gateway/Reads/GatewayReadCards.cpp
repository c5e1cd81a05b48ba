// The read door's cards: a ranked card made into the wire card a client shows, the
// memory cards of the by-type listing, and note filters between wire and engine form.
#include <algorithm>

#include "QuorvanDaemon/Gateway/Doors/GatewayNotes.h"
#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

namespace {

using Reply = wire::GatewayResponse;
constexpr std::string_view kDot = " \u00b7 ";
constexpr std::string_view kExactWords = "exact words";

// The text split at line breaks, empty pieces dropped, the rest joined by " · ".
std::string linesJoined(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char32_t c : text::scalars(text)) {
    if (c == U'\n' || c == 0x0B || c == 0x0C || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      text::appendScalar(current, c);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return text::joined(pieces, kDot);
}

std::string pointInTime(engine::Instant at) {
  return engine::WallClock::dayString(at) + " " + engine::WallClock::hhmm(at);
}

wire::FilterValue toWire(const engine::FilterValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.value)) return wire::FilterValue::string(*s);
  if (const auto* d = std::get_if<double>(&v.value)) return wire::FilterValue::number(*d);
  return wire::FilterValue::boolean(std::get<bool>(v.value));
}

engine::FilterValue toEngine(const wire::FilterValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.value)) return engine::FilterValue::string(*s);
  if (const auto* d = std::get_if<double>(&v.value)) return engine::FilterValue::number(*d);
  return engine::FilterValue::boolean(std::get<bool>(v.value));
}

std::string noteTitle(const engine::Note& note) {
  if (note.title) {
    auto line = engine::NoteCards::singleLine(*note.title);
    if (!line.empty()) return line;
  }
  return engine::NoteCards::fallbackTitle(note.text);
}

}  // namespace

std::string GatewayRead::duration(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  std::string out = std::to_string(seconds / 3600) + "h";
  if (auto minutes = (seconds % 3600) / 60; minutes > 0) out += " " + std::to_string(minutes) + "m";
  return out;
}

std::optional<std::vector<wire::FilterPair>> GatewayRead::filterPairs(const engine::NoteFilters& filters) {
  if (filters.empty()) return std::nullopt;
  std::vector<wire::FilterPair> out;
  for (const auto& [k, v] : filters) out.push_back(wire::FilterPair{k, toWire(v)});  // the map is key-ordered
  return out;
}

std::optional<engine::NoteFilters> GatewayRead::engineFilters(const std::optional<wire::FilterMap>& filters) {
  if (!filters) return std::nullopt;
  engine::NoteFilters out;
  for (const auto& [k, v] : *filters) out[k] = toEngine(v);
  return out;
}

std::optional<wire::Card> GatewayRead::cardFor(const engine::RankedCard& ranked,
                                               const std::optional<std::string>& query) const {
  switch (ranked.kind) {
    case engine::CandidateKind::note:
      return noteCard(ranked.id, query);
    case engine::CandidateKind::chapter:
      return chapterCard(ranked.id, ranked.excerptMoment, query, ranked.why);
    case engine::CandidateKind::entity:
    case engine::CandidateKind::moment:
      break;
  }
  bool isEntity = ranked.kind == engine::CandidateKind::entity;
  auto fields = store().card(ranked.id, isEntity);
  if (!fields) return std::nullopt;
  wire::Card card;
  card.kind = fields->kind;
  card.id = ranked.id;
  card.state = fields->state;
  card.snippet = fields->snippet;
  card.why = text::joined(ranked.why, kDot);
  card.src = fields->src;
  card.locator = fields->locator;
  if (!isEntity) {
    if (fields->at) card.when = pointInTime(*fields->at);
    if (fields->src) {
      card.chapter = store().chapterTitleOf(*fields->src);
      if (query) {
        if (auto passage = store().matchExcerpt(*fields->src, engine::Match::words(*query, nullptr, false))) {
          card.excerpt = linesJoined(*passage);
        }
      }
    }
    return card;
  }
  std::optional<engine::Instant> at;
  if (ranked.id.rfind("person:", 0) == 0 || ranked.id.rfind("maybe:", 0) == 0) {
    at = store().lastSeenOf(ranked.id);
  } else if (fields->state && *fields->state == "session") {
    if (auto chat = engine::AgentSession::parseArtifact(ranked.id)) {
      auto newest = store().sessionMoments(chat->session, 1, 1);
      if (!newest.empty()) at = newest.front().at;
    }
  } else {
    at = store().lastAt(ranked.id);
  }
  if (at) card.when = pointInTime(*at);
  return card;
}

std::optional<wire::Card> GatewayRead::chapterCard(const std::string& id, std::optional<std::int64_t> excerptMoment,
                                                   const std::optional<std::string>& query,
                                                   const std::vector<std::string>& why) const {
  auto chapter = store().chapter(id);
  if (!chapter) return std::nullopt;
  wire::Card card;
  card.kind = "chapter";
  card.id = id;
  const auto* titled = std::get_if<engine::TitleState::Titled>(&chapter->titleState.value);
  card.snippet = titled && !titled->title.empty() ? titled->title : std::string("(untitled scene)");
  card.when = pointInTime(chapter->start) + "\u2013" + engine::WallClock::hhmm(chapter->end);
  card.chapter = duration(chapter->dwell);
  if (!excerptMoment) {
    auto subjects = store().chapterSubjects(id);
    if (!subjects.empty()) {
      const auto& subject = subjects.front().subject;
      auto face = store().card(subject, true);
      card.excerpt = face && face->snippet ? *face->snippet : subject;
    }
  } else {
    std::optional<std::string> passage;
    if (query) passage = store().matchExcerpt(*excerptMoment, engine::Match::words(*query, nullptr, false));
    if (passage) {
      card.excerpt = linesJoined(*passage);
    } else if (auto face = store().card(std::to_string(*excerptMoment), false)) {
      card.excerpt = face->snippet;
    }
  }
  card.src = excerptMoment;
  card.why = text::joined(why, kDot);
  return card;
}

std::optional<wire::Card> GatewayRead::noteCard(const std::string& id, const std::optional<std::string>& query) const {
  if (!notesReader) return std::nullopt;
  auto number = GatewayNotes::parseID(id);
  if (!number) return std::nullopt;
  auto note = notesReader->note(*number);
  if (!note) return std::nullopt;
  wire::Card card = memoryCard(*note);
  auto matched = engine::NoteCards::matched(note->text, query);
  card.excerpt = matched ? *matched + std::string(kDot) + std::string(kExactWords) : std::string(kExactWords);
  if (note->kind == engine::MemoryPath::ruleKind) card.filed = note->path + std::string(kDot) + note->kind;
  return card;
}

wire::Card GatewayRead::memoryCard(const engine::Note& note) const {
  wire::Card card;
  card.kind = "note";
  card.id = "m:" + std::to_string(note.id);
  card.snippet = engine::NoteCards::gist(note.text);
  card.why = engine::NoteCards::clampLine(note.why);
  card.when = engine::NoteCards::cardWhen(note);
  card.chapter = "by " + note.writer;
  card.memoryKind = note.kind;
  card.filters = filterPairs(note.filters);
  card.title = noteTitle(note);
  return card;
}

Reply GatewayRead::getByType(const wire::ReadRequest::GetByType& r) const {
  std::optional<std::string> path = r.path;
  if (!path && r.session && sessions) {
    try {
      if (auto row = sessions->session(*r.session)) path = row->scopeActive;
    } catch (...) {
      path.reset();
    }
  }
  if (!notesReader) return wire::reply::Unimplemented{std::string(wire::ReadRequest::GetByType::verb)};
  auto kind = engine::MemoryPath::legalKind(r.type);
  if (!kind) {
    return Reply::failure(
        "a memory's type must be a single lowercase word \u2014 letters, digits, dashes, no spaces (got '" + r.type +
        "')");
  }
  std::optional<std::string> prefix;
  if (path) prefix = engine::MemoryPath::normalize(*path).path;
  std::vector<wire::Card> cards;
  for (const auto& note : notesReader->notesByKind(*kind, prefix, engineFilters(r.filters))) {
    cards.push_back(memoryCard(note));
  }
  return wire::reply::KindCards{prefix.value_or("/"), std::move(cards)};
}

Reply GatewayRead::sessionList(const std::optional<std::string>& session, bool older, Instant now) const {
  const wire::reply::Sessions none{};
  if (!session || !sessions) return none;
  std::optional<engine::SessionRow> row;
  try {
    row = sessions->session(*session);
  } catch (...) {
    return none;
  }
  if (!row) return none;
  constexpr double window = 604800, olderWindow = 2592000;
  constexpr std::int64_t turnFloor = 10, rowsCap = 3, olderCap = 10;
  std::vector<engine::SessionRow> rows;
  try {
    rows = sessions->recentInScope(row->scopeActive, *session, Instant(now.seconds - (older ? olderWindow : window)),
                                   turnFloor, older ? olderCap : rowsCap);
  } catch (...) {
    rows.clear();
  }
  if (!second) return none;
  return wire::reply::Sessions{{second->sessionOffers(row->scopeActive, rows, now)}};
}

Reply GatewayRead::listTypes(const std::optional<std::string>& scope) const {
  if (!notesReader) return wire::reply::Unimplemented{std::string(wire::ReadRequest::ListTypes::verb)};
  std::optional<std::string> prefix;
  if (scope) prefix = engine::MemoryPath::normalize(*scope).path;
  std::vector<wire::KindCount> types;
  for (const auto& k : notesReader->kindCounts(prefix)) {
    wire::KindCount out{k.kind, k.count, std::nullopt};
    if (!k.filters.empty()) {
      out.filters.emplace();
      for (const auto& f : k.filters) out.filters->push_back(wire::FilterKeyCount{f.key, f.count});
    }
    types.push_back(std::move(out));
  }
  return wire::reply::KindTypes{prefix.value_or("/"), std::move(types)};
}

}  // namespace quorvan::daemon
