// JSON of the card-like reply records: memory cards and their bodies, primer
// answers, transcripts and screen images, shortcut injections, rules walks and
// session offers. Every member not marked optional is required on reading.
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::wire {

using json::put;

// ---- memory cards --------------------------------------------------------------------

SessionLink SessionLink::to(std::string_view tool, std::string_view session, std::optional<std::string> entityName) {
  if (entityName) return {"artifact:" + std::string(tool) + "/" + std::string(session), std::move(entityName)};
  return {"session:" + std::string(tool) + ":" + std::string(session), std::nullopt};
}

void toJson(Json& out, const SessionLink& v) {
  out = Json::object();
  put(out, "id", v.id);
  put(out, "name", v.name);
}

void fromJson(const JsonIn& in, SessionLink& v) {
  in.expectObject();
  v.id = in.req<std::string>("id");
  v.name = in.opt<std::string>("name");
}

void toJson(Json& out, const MomentBody& v) {
  out = Json::object();
  put(out, "text", v.text);
  put(out, "hidden", v.hidden);
  put(out, "source", v.source);
  put(out, "cleaned", v.cleaned);
  put(out, "sessionArtifact", v.sessionArtifact);
  put(out, "startedBy", v.startedBy);
  put(out, "mainChat", v.mainChat);
}

void fromJson(const JsonIn& in, MomentBody& v) {
  in.expectObject();
  v.text = in.req<std::string>("text");
  v.hidden = in.req<std::int64_t>("hidden");
  v.source = in.req<std::string>("source");
  v.cleaned = in.req<bool>("cleaned");
  v.sessionArtifact = in.opt<std::string>("sessionArtifact");
  v.startedBy = in.opt<SessionLink>("startedBy");
  v.mainChat = in.opt<SessionLink>("mainChat");
}

void toJson(Json& out, const SessionBody& v) {
  out = Json::object();
  put(out, "started", v.started);
  put(out, "lastActive", v.lastActive);
  put(out, "files", v.files);
  put(out, "filesMore", v.filesMore);
  put(out, "tickets", v.tickets);
  put(out, "ticketsMore", v.ticketsMore);
  put(out, "tail", v.tail);
  put(out, "continuesFrom", v.continuesFrom);
  put(out, "startedBy", v.startedBy);
  put(out, "mainChat", v.mainChat);
}

void fromJson(const JsonIn& in, SessionBody& v) {
  in.expectObject();
  v.started = in.opt<std::string>("started");
  v.lastActive = in.opt<std::string>("lastActive");
  v.files = in.req<std::vector<std::string>>("files");
  v.filesMore = in.req<std::int64_t>("filesMore");
  v.tickets = in.req<std::vector<std::string>>("tickets");
  v.ticketsMore = in.req<std::int64_t>("ticketsMore");
  v.tail = in.req<std::vector<std::string>>("tail");
  v.continuesFrom = in.opt<std::string>("continuesFrom");
  v.startedBy = in.opt<SessionLink>("startedBy");
  v.mainChat = in.opt<SessionLink>("mainChat");
}

void toJson(Json& out, const Card& v) {
  out = Json::object();
  put(out, "kind", v.kind);
  put(out, "id", v.id);
  put(out, "state", v.state);
  put(out, "snippet", v.snippet);
  put(out, "why", v.why);
  put(out, "src", v.src);
  put(out, "when", v.when);
  put(out, "chapter", v.chapter);
  put(out, "excerpt", v.excerpt);
  put(out, "locator", v.locator);
  put(out, "filed", v.filed);
  put(out, "memoryKind", v.memoryKind);
  put(out, "filters", v.filters);
  put(out, "title", v.title);
  put(out, "session", v.session);
  put(out, "body", v.body);
  put(out, "subagent", v.subagent);
}

void fromJson(const JsonIn& in, Card& v) {
  in.expectObject();
  v.kind = in.req<std::string>("kind");
  v.id = in.req<std::string>("id");
  v.state = in.opt<std::string>("state");
  v.snippet = in.opt<std::string>("snippet");
  v.why = in.req<std::string>("why");
  v.src = in.opt<std::int64_t>("src");
  v.when = in.opt<std::string>("when");
  v.chapter = in.opt<std::string>("chapter");
  v.excerpt = in.opt<std::string>("excerpt");
  v.locator = in.opt<std::string>("locator");
  v.filed = in.opt<std::string>("filed");
  v.memoryKind = in.opt<std::string>("memoryKind");
  v.filters = in.opt<std::vector<FilterPair>>("filters");
  v.title = in.opt<std::string>("title");
  v.session = in.opt<SessionBody>("session");
  v.body = in.opt<MomentBody>("body");
  v.subagent = in.opt<std::string>("subagent");
}

// ---- primer answers ------------------------------------------------------------------

void toJson(Json& out, const PrimeCard& v) {
  out = Json::object();
  put(out, "when", v.when);
  put(out, "whenRelative", v.whenRelative);
  put(out, "chapter", v.chapter);
  put(out, "gist", v.gist);
  put(out, "evidence", v.evidence);
  put(out, "grabId", v.grabId);
}

void fromJson(const JsonIn& in, PrimeCard& v) {
  in.expectObject();
  v.when = in.req<std::string>("when");
  v.whenRelative = in.req<std::string>("whenRelative");
  v.chapter = in.req<std::string>("chapter");
  v.gist = in.req<std::string>("gist");
  v.evidence = in.req<std::string>("evidence");
  v.grabId = in.req<std::string>("grabId");
}

void toJson(Json& out, const MeetingJustEnded& v) {
  out = Json::object();
  put(out, "key", v.key);
  put(out, "title", v.title);
  put(out, "speakers", v.speakers);
  put(out, "started", v.started);
  put(out, "ended", v.ended);
  put(out, "askSelfName", v.askSelfName);
}

void fromJson(const JsonIn& in, MeetingJustEnded& v) {
  in.expectObject();
  v.key = in.req<std::string>("key");
  v.title = in.opt<std::string>("title");
  v.speakers = in.req<std::vector<std::string>>("speakers");
  v.started = in.req<std::string>("started");
  v.ended = in.req<std::string>("ended");
  v.askSelfName = in.opt<bool>("askSelfName");
}

// ---- transcripts and screen images ------------------------------------------------------

TranscriptLineRow TranscriptLineRow::witnessed(std::int64_t rowid, std::string speaker, double at, std::string text) {
  std::string witness = engine::UtteranceWitness::of(text);
  return {rowid, std::move(speaker), at, std::move(text), std::move(witness)};
}

void toJson(Json& out, const TranscriptLineRow& v) {
  out = Json::object();
  put(out, "rowid", v.rowid);
  put(out, "speaker", v.speaker);
  put(out, "at", v.at);
  put(out, "text", v.text);
  put(out, "witness", v.witness);
}

void fromJson(const JsonIn& in, TranscriptLineRow& v) {
  in.expectObject();
  v.rowid = in.req<std::int64_t>("rowid");
  v.speaker = in.req<std::string>("speaker");
  v.at = in.req<double>("at");
  v.text = in.req<std::string>("text");
  v.witness = in.req<std::string>("witness");
}

void toJson(Json& out, const MeetingTranscriptAnswer& v) {
  out = Json::object();
  put(out, "meeting", v.meeting);
  put(out, "title", v.title);
  put(out, "titleSource", v.titleSource);
  put(out, "who", v.who);
  put(out, "lines", v.lines);
}

void fromJson(const JsonIn& in, MeetingTranscriptAnswer& v) {
  in.expectObject();
  v.meeting = in.req<std::string>("meeting");
  v.title = in.opt<std::string>("title");
  v.titleSource = in.opt<std::string>("titleSource");
  v.who = in.req<std::vector<std::string>>("who");
  v.lines = in.req<std::vector<TranscriptLineRow>>("lines");
}

void toJson(Json& out, const ScreenImage& v) {
  out = Json::object();
  put(out, "moment", v.moment);
  put(out, "window", v.window);
  put(out, "heic", v.heic);
  put(out, "note", v.note);
}

void fromJson(const JsonIn& in, ScreenImage& v) {
  in.expectObject();
  v.moment = in.req<std::int64_t>("moment");
  v.window = in.req<std::string>("window");
  v.heic = in.opt<Bytes>("heic");
  v.note = in.opt<std::string>("note");
}

// ---- shortcut injections ------------------------------------------------------------------

void toJson(Json& out, const ShortcutRow& v) {
  out = Json::object();
  put(out, "name", v.name);
  put(out, "when", v.when);
  put(out, "duplicates", v.duplicates);
}

void fromJson(const JsonIn& in, ShortcutRow& v) {
  in.expectObject();
  v.name = in.req<std::string>("name");
  v.when = in.req<std::string>("when");
  v.duplicates = in.req<std::int64_t>("duplicates");
}

void toJson(Json& out, const ShortcutCard& v) {
  out = Json::object();
  put(out, "scope", v.scope);
  put(out, "moments", v.moments);
  put(out, "memories", v.memories);
  put(out, "meetings", v.meetings);
  put(out, "version", v.version);
  put(out, "build", v.build);
}

void fromJson(const JsonIn& in, ShortcutCard& v) {
  in.expectObject();
  v.scope = in.req<std::string>("scope");
  v.moments = in.req<std::int64_t>("moments");
  v.memories = in.req<std::int64_t>("memories");
  v.meetings = in.req<std::int64_t>("meetings");
  v.version = in.opt<std::string>("version");
  v.build = in.opt<std::string>("build");
}

void toJson(Json& out, const ShortcutDetail& v) {
  out = Json::object();
  put(out, "name", v.name);
  put(out, "when", v.when);
  put(out, "body", v.body);
  put(out, "duplicates", v.duplicates);
}

void fromJson(const JsonIn& in, ShortcutDetail& v) {
  in.expectObject();
  v.name = in.req<std::string>("name");
  v.when = in.opt<std::string>("when");
  v.body = in.req<std::string>("body");
  v.duplicates = in.req<std::int64_t>("duplicates");
}

void toJson(Json& out, const ShortcutInjection::Fired& v) {
  out = Json::object();
  put(out, "name", v.name);
  put(out, "body", v.body);
  put(out, "argument", v.argument);
}

void fromJson(const JsonIn& in, ShortcutInjection::Fired& v) {
  v.name = in.req<std::string>("name");
  v.body = in.req<std::string>("body");
  v.argument = in.opt<std::string>("argument");
}

void toJson(Json& out, const ShortcutInjection::List& v) {
  out = Json::object();
  put(out, "_0", v.rows);
  put(out, "card", v.card);
  put(out, "detail", v.detail);
}

void fromJson(const JsonIn& in, ShortcutInjection::List& v) {
  v.rows = in.req<std::vector<ShortcutRow>>("_0");
  v.card = in.opt<ShortcutCard>("card");
  v.detail = in.opt<ShortcutDetail>("detail");
}

void toJson(Json& out, const ShortcutInjection::Unreadable& v) {
  out = Json::object();
  put(out, "reason", v.reason);
}

void fromJson(const JsonIn& in, ShortcutInjection::Unreadable& v) { v.reason = in.req<std::string>("reason"); }

void toJson(Json& out, const ShortcutInjection& v) { out = json::encodeUnion(v.value); }
void fromJson(const JsonIn& in, ShortcutInjection& v) { v.value = json::decodeUnion<ShortcutInjection::Value>(in); }

// ---- rules walk and session offers ----------------------------------------------------------

void toJson(Json& out, const RulesWalk::Level& v) {
  out = Json::object();
  put(out, "path", v.path);
  put(out, "rules", v.rules);
}

void fromJson(const JsonIn& in, RulesWalk::Level& v) {
  in.expectObject();
  v.path = in.req<std::string>("path");
  v.rules = in.req<std::vector<std::string>>("rules");
}

void toJson(Json& out, const RulesWalk& v) {
  out = Json::object();
  put(out, "path", v.path);
  put(out, "levels", v.levels);
  put(out, "overflow", v.overflow);
  put(out, "announce", v.announce);
  put(out, "note", v.note);
  put(out, "onboarding", v.onboarding);
}

void fromJson(const JsonIn& in, RulesWalk& v) {
  in.expectObject();
  v.path = in.req<std::string>("path");
  v.levels = in.req<std::vector<RulesWalk::Level>>("levels");
  v.overflow = in.req<std::int64_t>("overflow");
  v.announce = in.opt<bool>("announce");
  v.note = in.opt<std::string>("note");
  v.onboarding = in.opt<std::string>("onboarding");
}

RulesWalk RulesWalk::capped(std::string path, std::vector<Level> levels) {
  RulesWalk walk;
  walk.path = std::move(path);
  std::size_t kept = 0;
  for (auto& level : levels) {
    std::size_t room = ceiling - kept;
    if (level.rules.size() > room) {
      walk.overflow += static_cast<std::int64_t>(level.rules.size() - room);
      level.rules.resize(room);
    }
    kept += level.rules.size();
    if (!level.rules.empty()) walk.levels.push_back(std::move(level));
  }
  return walk;
}

void toJson(Json& out, const SessionOfferRow& v) {
  out = Json::object();
  put(out, "id", v.id);
  put(out, "title", v.title);
  put(out, "when", v.when);
  put(out, "length", v.length);
  put(out, "turns", v.turns);
}

void fromJson(const JsonIn& in, SessionOfferRow& v) {
  in.expectObject();
  v.id = in.req<std::string>("id");
  v.title = in.req<std::string>("title");
  v.when = in.req<std::string>("when");
  v.length = in.opt<std::string>("length");
  v.turns = in.opt<std::int64_t>("turns");
}

void toJson(Json& out, const SessionOffer& v) {
  out = Json::object();
  put(out, "scope", v.scope);
  put(out, "rows", v.rows);
}

void fromJson(const JsonIn& in, SessionOffer& v) {
  in.expectObject();
  v.scope = in.req<std::string>("scope");
  v.rows = in.req<std::vector<SessionOfferRow>>("rows");
}

}  // namespace quorvan::wire
