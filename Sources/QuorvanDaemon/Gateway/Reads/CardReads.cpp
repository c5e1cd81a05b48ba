#include "QuorvanDaemon/Gateway/Reads/CardReads.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "QuorvanDaemon/Gateway/Doors/GatewayNotes.h"
#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanDaemon/Gateway/Reads/SessionCards.h"
#include "QuorvanEngine/Capture/ScreenText.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Transcripts/CursorAgentTranscript.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon::CardReads {

namespace {

using Reply = wire::GatewayResponse;
constexpr std::string_view kDot = " \u00b7 ";

std::string pointInTime(engine::Instant at) {
  return engine::WallClock::dayString(at) + " " + engine::WallClock::hhmm(at);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A plain decimal integer, with an optional sign and nothing around it.
std::optional<std::int64_t> integer(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > limit + 1) return std::nullopt;
    return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

bool isBreak(const std::string& character) {
  if (character == "\r\n") return true;
  auto scalars = text::scalars(character);
  if (scalars.size() != 1) return false;
  switch (scalars[0]) {
    case U'\n': case 0x0B: case 0x0C: case U'\r': case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
  }
}

std::string focusWord(engine::Moment::FocusState state) {
  switch (state) {
    case engine::Moment::FocusState::live: return "live";
    case engine::Moment::FocusState::focused: return "focused";
    case engine::Moment::FocusState::background: return "background";
  }
  return "focused";
}

std::string sourceOf(const std::optional<std::string>& bundleID) {
  return engine::TranscriptIdentity::isTranscriptDerived(bundleID) ? "transcript" : "screen";
}

std::optional<wire::Card> noteCard(const Sources& from, const std::string& id) {
  if (from.notes == nullptr) return std::nullopt;
  auto number = GatewayNotes::parseID(std::string_view(id).substr(2));
  if (!number) return std::nullopt;
  auto note = from.notes->note(*number);
  if (!note) return std::nullopt;
  wire::Card card;
  card.kind = "note";
  card.id = "m:" + std::to_string(note->id);
  card.snippet = note->text;
  card.why = note->why;
  card.when = engine::NoteCards::grabWhen(*note);
  card.chapter = "by " + note->writer;
  card.filed = note->path + std::string(kDot) + note->kind;
  card.memoryKind = note->kind;
  card.filters = GatewayRead::filterPairs(note->filters);
  std::string title = note->title ? engine::NoteCards::singleLine(*note->title) : std::string();
  card.title = title.empty() ? engine::NoteCards::fallbackTitle(note->text) : title;
  card.subagent = subagentCard(*note, from.reader);
  return card;
}

void stampOpened(const Sources& from, const std::string& id, const std::string& session,
                 const std::optional<std::string>& subagent, engine::Instant now) {
  if (from.recallServe == nullptr) return;
  try {
    if (startsWith(id, "meeting:")) {
      from.recallServe->stampNowOpened(id, session, subagent, now);
    } else {
      from.recallServe->stampOpened(id, session, subagent, now);
    }
  } catch (...) {
    // A ledger that cannot record the open never costs the agent its card.
  }
}

}  // namespace

Reply grab(const Sources& from, const std::string& id, const std::optional<std::string>& session, bool full,
           const std::optional<std::string>& subagent, engine::Instant now) {
  if (session) stampOpened(from, id, *session, subagent, now);
  if (startsWith(id, "ch:")) {
    return wire::reply::Thing{{from.chapterCard ? from.chapterCard(id) : std::nullopt}};
  }
  if (startsWith(id, "m:")) return wire::reply::Thing{{noteCard(from, id)}};

  const auto number = integer(id);
  const bool isEntity = !number.has_value();
  auto fields = from.reader.card(id, isEntity);
  if (!fields) return wire::reply::Thing{{std::nullopt}};

  std::optional<engine::Instant> when = isEntity ? from.reader.lastAt(id) : fields->at;
  std::optional<std::string> chapter;
  if (fields->src) chapter = from.reader.chapterTitleOf(*fields->src);

  std::optional<engine::SessionRow> row;
  if (from.sessions != nullptr) {
    if (auto artifact = engine::AgentSession::parseArtifact(id)) {
      try {
        row = from.sessions->session(artifact->session);
      } catch (...) {
        row.reset();
      }
    }
  }

  wire::Card card;
  card.kind = fields->kind;
  card.id = id;
  card.state = fields->state;
  card.snippet = fields->snippet;
  card.why = "";
  card.src = fields->src;
  card.locator = fields->locator;
  if (when) card.when = pointInTime(*when);
  card.chapter = chapter;
  card.session = SessionCards::body(id, fields->state, from.reader, row);
  if (number) card.body = momentBody(from.reader, *number, full);
  return wire::reply::Thing{{std::move(card)}};
}

Reply getMoment(engine::DataReader& reader, const std::string& id) {
  const auto number = integer(id);
  if (!number) return Reply::failure("get_moment takes a numeric moment id; got '" + id + "'");
  const auto windows = reader.windowsAt(*number);
  const engine::Moment* own = nullptr;
  for (const auto& w : windows) {
    if (w.id == *number) own = &w;
  }
  if (own == nullptr) {
    if (auto aside = reader.putAsideMoment(*number))
      return Reply::failure("moment " + std::to_string(*number) + " was put aside by an update (" + *aside +
                            ") and is kept there, not shown; quorvan-migrator --bring-back " + std::to_string(*number) +
                            " puts it back");
    return Reply::failure("no moment " + std::to_string(*number));
  }

  std::string out = "# moment " + std::to_string(*number) + " \u2014 " + pointInTime(own->at) + "\n";

  std::vector<std::string> labels;
  for (const auto& ref : reader.entities(*number)) {
    if (engine::TranscriptIdentity::isFileRef(ref)) continue;
    auto card = reader.card(ref, true);
    labels.push_back(card && card->snippet ? *card->snippet : ref);
  }
  if (!labels.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? std::string(kDot) : "") + labels[i];
    out += "entities: " + joined + "\n";
  }

  std::optional<std::string> text;
  bool cleaned = false;
  if (auto clean = reader.cleanText(*number)) {
    text = clean->text;
    cleaned = true;
  } else {
    text = reader.text(*number);
  }
  if (text) {
    out += "text: " + std::to_string(text::characterCount(*text)) + " chars" + std::string(kDot) +
           sourceOf(own->bundleID) + " (" + (cleaned ? "cleaned" : "raw, not cleaned yet") + ")";
    if (reader.lineBoxes(*number)) out += std::string(kDot) + "boxes \u2713";
    out += std::string(kDot) + "grab " + std::to_string(*number) + " reads it\n";
  } else {
    out += "text: none\n";
  }

  auto files = reader.momentFiles({*number});
  auto found = files.find(*number);
  out += filesSection(found == files.end() ? std::vector<std::string>{} : found->second);

  out += "\n## windows\n";
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const auto& w = windows[k];
    out += "- [w" + std::to_string(k + 1) + "] " + w.app + std::string(kDot) + w.effectiveTitle();
    // A mined title is shown first; the window's own title, when it said something else,
    // stays beside it: it is what the user saw, and what they may search by.
    if (w.minedTitle && !w.minedTitle->empty() && !w.title.empty() && w.title != *w.minedTitle)
      out += " (window title: " + w.title + ")";
    out += " \u2014 " + focusWord(w.focusState);
    if (w.rect) {
      out += std::string(kDot) + "@ " + n(w.rect->x) + "," + n(w.rect->y) + " " + n(w.rect->width) + "\u00d7" +
             n(w.rect->height);
    }
    if (w.frame) out += std::string(kDot) + "frame \u2713";
    if (w.id == *number) out += " \u25c0 this moment";
    out += "\n";
  }
  return Reply::text(out);
}

std::optional<wire::MomentBody> momentBody(engine::DataReader& reader, std::int64_t id, bool full) {
  wire::MomentBody body;
  std::optional<std::string> raw = reader.text(id);
  std::string text;
  if (auto clean = reader.cleanText(id)) {
    text = clean->text;
    body.cleaned = true;
  } else if (raw) {
    text = *raw;
  } else {
    return std::nullopt;
  }
  if (auto boxes = reader.lineBoxes(id)) {
    text = body.cleaned ? engine::ScreenText::withBoxes(text, raw.value_or(""), *boxes)
                        : engine::ScreenText::withBoxes(text, text, *boxes);
  }
  if (full) {
    body.text = std::move(text);
    body.hidden = 0;
  } else {
    auto [kept, hidden] = capped(text, bodyCap);
    body.text = std::move(kept);
    body.hidden = hidden;
  }
  auto bundles = reader.momentWindowBundles({id});
  auto bundle = bundles.find(id);
  body.source = sourceOf(bundle == bundles.end() ? std::nullopt : std::optional<std::string>(bundle->second));
  const auto refs = reader.entities(id);
  if (auto first = engine::SessionRef::first(refs)) {
    body.sessionArtifact = SessionCards::link(first->tool, first->session, reader).id;
  }
  if (auto trail = SessionCards::trail(refs, reader)) {
    body.startedBy = trail->first;
    body.mainChat = trail->second;
  }
  return body;
}

std::optional<std::string> subagentCard(const engine::Note& note, engine::DataReader& reader) {
  auto subagent = note.subagent ? note.subagent : cursorChild(note, reader);
  if (!subagent) return std::nullopt;
  auto artifact = engine::AgentSession::subagentArtifactID(note.writer, *subagent);
  if (!artifact) return std::nullopt;
  auto parsed = engine::AgentSession::parseArtifact(*artifact);
  if (!parsed) return std::nullopt;
  return SessionCards::link(parsed->tool, parsed->session, reader).id;
}

std::optional<std::string> cursorChild(const engine::Note& note, engine::DataReader& reader) {
  if (!note.session) return std::nullopt;
  const auto& tools = engine::AgentSession::toolByWriter();
  auto tool = tools.find(note.writer);
  if (tool == tools.end() || tool->second != engine::CursorAgentTranscript::tool) return std::nullopt;
  if (!reader.cursorParent(*note.session)) return std::nullopt;
  return note.session;
}

std::pair<std::string, std::int64_t> capped(std::string_view text, std::size_t limit) {
  auto characters = text::graphemes(text);
  if (characters.size() <= limit) return {std::string(text), 0};
  std::size_t keep = limit;
  for (std::size_t i = limit; i-- > 1;) {
    if (isBreak(characters[i])) {
      keep = i;
      break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < keep; ++i) out += characters[i];
  return {out, static_cast<std::int64_t>(characters.size() - keep)};
}

std::string filesSection(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  std::string out = "\n## files seen (" + std::to_string(paths.size()) + ")\n";
  for (std::size_t i = 0; i < paths.size() && i < filesShown; ++i) out += "- " + paths[i] + "\n";
  if (paths.size() > filesShown) out += "- \u2026 and " + std::to_string(paths.size() - filesShown) + " more\n";
  return out;
}

std::string n(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(value);
}

}  // namespace quorvan::daemon::CardReads
