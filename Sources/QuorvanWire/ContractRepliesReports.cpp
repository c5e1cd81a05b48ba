// JSON of the report-like reply records: browse answers and their census, the
// mods and scope boards, the day reports and the store, grant and purge states.
#include <cmath>
#include <cstdio>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::wire {

using json::put;

// ---- census records -------------------------------------------------------------------

void toJson(Json& out, const NameCount& v) {
  out = Json::object();
  put(out, "kind", v.name);  // the one member named otherwise than its field
  put(out, "count", v.count);
}

void fromJson(const JsonIn& in, NameCount& v) {
  in.expectObject();
  v.name = in.req<std::string>("kind");
  v.count = in.req<std::int64_t>("count");
}

void toJson(Json& out, const FilterKeyCount& v) {
  out = Json::object();
  put(out, "key", v.key);
  put(out, "count", v.count);
}

void fromJson(const JsonIn& in, FilterKeyCount& v) {
  in.expectObject();
  v.key = in.req<std::string>("key");
  v.count = in.req<std::int64_t>("count");
}

void toJson(Json& out, const KindCount& v) {
  out = Json::object();
  put(out, "kind", v.kind);
  put(out, "count", v.count);
  put(out, "filters", v.filters);
}

void fromJson(const JsonIn& in, KindCount& v) {
  in.expectObject();
  v.kind = in.req<std::string>("kind");
  v.count = in.req<std::int64_t>("count");
  v.filters = in.opt<std::vector<FilterKeyCount>>("filters");
}

void toJson(Json& out, const FilterValueCount& v) {
  out = Json::object();
  put(out, "value", v.value);
  put(out, "count", v.count);
}

void fromJson(const JsonIn& in, FilterValueCount& v) {
  in.expectObject();
  v.value = in.req<FilterValue>("value");
  v.count = in.req<std::int64_t>("count");
}

void toJson(Json& out, const FilterKeyCensus& v) {
  out = Json::object();
  put(out, "key", v.key);
  put(out, "count", v.count);
  put(out, "values", v.values);
}

void fromJson(const JsonIn& in, FilterKeyCensus& v) {
  in.expectObject();
  v.key = in.req<std::string>("key");
  v.count = in.req<std::int64_t>("count");
  v.values = in.req<std::vector<FilterValueCount>>("values");
}

// ---- text browse --------------------------------------------------------------------------

double TextBrowseRow::clampScore(double score) {
  if (!std::isfinite(score)) return 0;
  return std::fmin(1.0, std::fmax(0.0, score));
}

void toJson(Json& out, const TextBrowseRow& v) {
  out = Json::object();
  put(out, "id", v.id);
  put(out, "type", v.type);
  put(out, "scope", v.scope);
  put(out, "title", v.title);
  put(out, "at", v.at);
  put(out, "filters", v.filters);
  put(out, "score", v.score);
  put(out, "app", v.app);
  put(out, "abstract", v.abstract);
  put(out, "passage", v.passage);
  put(out, "files", v.files);
  put(out, "fileCount", v.fileCount);
  put(out, "framed", v.framed);
  put(out, "sessionTool", v.sessionTool);
}

void fromJson(const JsonIn& in, TextBrowseRow& v) {
  in.expectObject();
  v.id = in.req<std::string>("id");
  v.type = in.req<std::string>("type");
  v.scope = in.req<std::string>("scope");
  v.title = in.req<std::string>("title");
  v.at = in.req<double>("at");
  v.filters = in.req<std::vector<FilterPair>>("filters");
  // Forgiving on purpose: older writers left these out.
  v.score = in.get<double>("score", 0.0);
  v.app = in.opt<std::string>("app");
  v.abstract = in.opt<std::string>("abstract");
  v.passage = in.opt<std::string>("passage");
  v.files = in.opt<std::vector<std::string>>("files");
  v.fileCount = in.opt<std::int64_t>("fileCount");
  v.framed = in.get<bool>("framed", true);
  v.sessionTool = in.opt<std::string>("sessionTool");
}

TextBrowseAnswer::TextBrowseAnswer(bool ready, std::int64_t total, std::vector<TextBrowseRow> rows,
                                   std::vector<NameCount> byType, std::vector<NameCount> byScope, bool narrowed,
                                   std::vector<KindCount> byKind, std::optional<std::string> order,
                                   std::vector<FilterKeyCensus> byFilter)
    : ready(ready),
      total(total),
      rows(std::move(rows)),
      byType(std::move(byType)),
      byScope(std::move(byScope)),
      byKind(std::move(byKind)),
      byFilter(std::move(byFilter)),
      order(std::move(order)),
      narrowed(narrowed) {}

const TextBrowseAnswer& TextBrowseAnswer::warming() {
  // A function-local static: initialised once, thread-safely, on first use.
  static const TextBrowseAnswer answer(false, 0, {}, {}, {}, true, {}, std::nullopt, {});
  return answer;
}

void toJson(Json& out, const TextBrowseAnswer& v) {
  out = Json::object();
  put(out, "ready", v.ready);
  put(out, "total", v.total);
  put(out, "rows", v.rows);
  put(out, "byType", v.byType);
  put(out, "byScope", v.byScope);
  put(out, "byKind", v.byKind);
  put(out, "byFilter", v.byFilter);
  put(out, "order", v.order);
  put(out, "narrowed", v.narrowed);
}

void fromJson(const JsonIn& in, TextBrowseAnswer& v) {
  in.expectObject();
  v.ready = in.req<bool>("ready");
  v.total = in.req<std::int64_t>("total");
  v.rows = in.req<std::vector<TextBrowseRow>>("rows");
  v.byType = in.req<std::vector<NameCount>>("byType");
  v.byScope = in.req<std::vector<NameCount>>("byScope");
  // Forgiving on purpose: answers from before these members existed still read.
  v.narrowed = in.get<bool>("narrowed", true);
  v.byKind = in.get<std::vector<KindCount>>("byKind", {});
  v.order = in.opt<std::string>("order");
  v.byFilter = in.get<std::vector<FilterKeyCensus>>("byFilter", {});
}

void toJson(Json& out, const TextIndexAuditAnswer& v) {
  out = Json::object();
  put(out, "ready", v.ready);
  put(out, "rows", v.rows);
  put(out, "memories", v.memories);
  put(out, "moments", v.moments);
  put(out, "meetings", v.meetings);
  put(out, "pending", v.pending);
  put(out, "added", v.added);
  put(out, "removed", v.removed);
  put(out, "megabytes", v.megabytes);
}

void fromJson(const JsonIn& in, TextIndexAuditAnswer& v) {
  in.expectObject();
  v.ready = in.req<bool>("ready");
  v.rows = in.req<std::int64_t>("rows");
  v.memories = in.req<std::int64_t>("memories");
  v.moments = in.req<std::int64_t>("moments");
  v.meetings = in.req<std::int64_t>("meetings");
  v.pending = in.req<std::int64_t>("pending");
  v.added = in.req<std::int64_t>("added");
  v.removed = in.req<std::int64_t>("removed");
  v.megabytes = in.req<std::int64_t>("megabytes");
}

// ---- mods board and scope board -------------------------------------------------------------

void toJson(Json& out, const ModBehaviorEntry& v) {
  out = Json::object();
  put(out, "name", v.name);
  put(out, "trigger", v.trigger);
  put(out, "wake", v.wake);
  put(out, "tools", v.tools);
  put(out, "maxMutations", v.maxMutations);
  put(out, "laneState", v.laneState);
}

void fromJson(const JsonIn& in, ModBehaviorEntry& v) {
  in.expectObject();
  v.name = in.req<std::string>("name");
  v.trigger = in.req<std::string>("trigger");
  v.wake = in.req<bool>("wake");
  v.tools = in.opt<std::vector<std::string>>("tools");
  v.maxMutations = in.opt<std::int64_t>("maxMutations");
  v.laneState = in.opt<std::string>("laneState");
}

void toJson(Json& out, const ModBoardEntry& v) {
  out = Json::object();
  put(out, "slug", v.slug);
  put(out, "scope", v.scope);
  put(out, "rev", v.rev);
  put(out, "hint", v.hint);
  put(out, "files", v.files);
  put(out, "behaviors", v.behaviors);
}

void fromJson(const JsonIn& in, ModBoardEntry& v) {
  in.expectObject();
  v.slug = in.req<std::string>("slug");
  v.scope = in.req<std::string>("scope");
  v.rev = in.req<std::int64_t>("rev");
  v.hint = in.req<std::string>("hint");
  v.files = in.req<std::vector<std::string>>("files");
  v.behaviors = in.req<std::vector<ModBehaviorEntry>>("behaviors");
}

void toJson(Json& out, const ModRejectionEntry& v) {
  out = Json::object();
  put(out, "slug", v.slug);
  put(out, "scope", v.scope);
  put(out, "behavior", v.behavior);
  put(out, "reason", v.reason);
}

void fromJson(const JsonIn& in, ModRejectionEntry& v) {
  in.expectObject();
  v.slug = in.req<std::string>("slug");
  v.scope = in.req<std::string>("scope");
  v.behavior = in.opt<std::string>("behavior");
  v.reason = in.req<std::string>("reason");
}

void toJson(Json& out, const ModRunEntry& v) {
  out = Json::object();
  put(out, "mod", v.mod);
  put(out, "behavior", v.behavior);
  put(out, "scope", v.scope);
  put(out, "trigger", v.trigger);
  put(out, "startedAt", v.startedAt);
  put(out, "endedAt", v.endedAt);
  put(out, "exit", v.exit);
  put(out, "turns", v.turns);
  put(out, "outcome", v.outcome);
  put(out, "outputPath", v.outputPath);
  put(out, "report", v.report);
  put(out, "mutations", v.mutations);
}

void fromJson(const JsonIn& in, ModRunEntry& v) {
  in.expectObject();
  v.mod = in.req<std::string>("mod");
  v.behavior = in.req<std::string>("behavior");
  v.scope = in.req<std::string>("scope");
  v.trigger = in.req<std::string>("trigger");
  v.startedAt = in.req<double>("startedAt");
  v.endedAt = in.req<double>("endedAt");
  v.exit = in.opt<std::int64_t>("exit");
  v.turns = in.opt<std::int64_t>("turns");
  v.outcome = in.req<std::string>("outcome");
  v.outputPath = in.opt<std::string>("outputPath");
  v.report = in.opt<std::string>("report");
  v.mutations = in.opt<std::int64_t>("mutations");
}

void toJson(Json& out, const ModBoardAnswer& v) {
  out = Json::object();
  put(out, "mods", v.mods);
  put(out, "rejected", v.rejected);
  put(out, "runs", v.runs);
}

void fromJson(const JsonIn& in, ModBoardAnswer& v) {
  in.expectObject();
  v.mods = in.req<std::vector<ModBoardEntry>>("mods");
  v.rejected = in.req<std::vector<ModRejectionEntry>>("rejected");
  v.runs = in.req<std::vector<ModRunEntry>>("runs");
}

void toJson(Json& out, const ScopeBoardEntry& v) {
  out = Json::object();
  put(out, "path", v.path);
  put(out, "folders", v.folders);
  put(out, "kinds", v.kinds);
}

void fromJson(const JsonIn& in, ScopeBoardEntry& v) {
  in.expectObject();
  v.path = in.req<std::string>("path");
  v.folders = in.req<std::vector<std::string>>("folders");
  v.kinds = in.req<std::vector<KindCount>>("kinds");
}

// ---- day presence, hours and totals --------------------------------------------------------

void toJson(Json& out, const DayPresence::Interval& v) {
  out = Json::object();
  put(out, "start", v.start);
  put(out, "end", v.end);
  put(out, "kind", v.kind);
}

void fromJson(const JsonIn& in, DayPresence::Interval& v) {
  in.expectObject();
  v.start = in.req<double>("start");
  v.end = in.req<double>("end");
  v.kind = in.req<std::string>("kind");
}

void toJson(Json& out, const DayPresence::App& v) {
  out = Json::object();
  put(out, "app", v.app);
  put(out, "attended", v.attended);
  put(out, "unattended", v.unattended);
  put(out, "active", v.active);
  put(out, "isBrowser", v.isBrowser);
  put(out, "intervals", v.intervals);
}

void fromJson(const JsonIn& in, DayPresence::App& v) {
  in.expectObject();
  v.app = in.req<std::string>("app");
  v.attended = in.req<std::int64_t>("attended");
  v.unattended = in.req<std::int64_t>("unattended");
  v.active = in.req<std::int64_t>("active");
  v.isBrowser = in.req<bool>("isBrowser");
  v.intervals = in.req<std::vector<DayPresence::Interval>>("intervals");
}

void toJson(Json& out, const DayPresence& v) {
  out = Json::object();
  put(out, "day", v.day);
  put(out, "apps", v.apps);
  put(out, "active", v.active);
}

void fromJson(const JsonIn& in, DayPresence& v) {
  in.expectObject();
  v.day = in.req<std::string>("day");
  v.apps = in.req<std::vector<DayPresence::App>>("apps");
  v.active = in.req<std::int64_t>("active");
}

void toJson(Json& out, const SpanHoursReport::App& v) {
  out = Json::object();
  put(out, "app", v.app);
  put(out, "attended", v.attended);
  put(out, "unattended", v.unattended);
  put(out, "active", v.active);
}

void fromJson(const JsonIn& in, SpanHoursReport::App& v) {
  in.expectObject();
  v.app = in.req<std::string>("app");
  v.attended = in.req<std::int64_t>("attended");
  v.unattended = in.req<std::int64_t>("unattended");
  v.active = in.req<std::int64_t>("active");
}

void toJson(Json& out, const SpanHoursReport::Day& v) {
  out = Json::object();
  put(out, "day", v.day);
  put(out, "attended", v.attended);
  put(out, "unattended", v.unattended);
}

void fromJson(const JsonIn& in, SpanHoursReport::Day& v) {
  in.expectObject();
  v.day = in.req<std::string>("day");
  v.attended = in.req<std::int64_t>("attended");
  v.unattended = in.req<std::int64_t>("unattended");
}

void toJson(Json& out, const SpanHoursReport& v) {
  out = Json::object();
  put(out, "from", v.from);
  put(out, "to", v.to);
  put(out, "attended", v.attended);
  put(out, "unattended", v.unattended);
  put(out, "active", v.active);
  put(out, "apps", v.apps);
  put(out, "days", v.days);
}

void fromJson(const JsonIn& in, SpanHoursReport& v) {
  in.expectObject();
  v.from = in.req<std::string>("from");
  v.to = in.req<std::string>("to");
  v.attended = in.req<std::int64_t>("attended");
  v.unattended = in.req<std::int64_t>("unattended");
  v.active = in.req<std::int64_t>("active");
  v.apps = in.req<std::vector<SpanHoursReport::App>>("apps");
  v.days = in.req<std::vector<SpanHoursReport::Day>>("days");
}

std::optional<std::string> AllTimeTotals::cpuShareText() const {
  if (!cpuMs || !cpuWallMs || *cpuWallMs < 1) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(*cpuMs) / static_cast<double>(*cpuWallMs));
  return std::string(buf);
}

void toJson(Json& out, const AllTimeTotals& v) {
  out = Json::object();
  put(out, "moments", v.moments);
  put(out, "meetings", v.meetings);
  put(out, "days", v.days);
  put(out, "yourWorkSeconds", v.yourWorkSeconds);
  put(out, "aiWorkSeconds", v.aiWorkSeconds);
  put(out, "storageBytes", v.storageBytes);
  put(out, "cpuMs", v.cpuMs);
  put(out, "cpuWallMs", v.cpuWallMs);
}

void fromJson(const JsonIn& in, AllTimeTotals& v) {
  in.expectObject();
  v.moments = in.req<std::int64_t>("moments");
  v.meetings = in.req<std::int64_t>("meetings");
  v.days = in.req<std::int64_t>("days");
  v.yourWorkSeconds = in.req<std::int64_t>("yourWorkSeconds");
  v.aiWorkSeconds = in.req<std::int64_t>("aiWorkSeconds");
  v.storageBytes = in.req<std::int64_t>("storageBytes");
  v.cpuMs = in.opt<std::int64_t>("cpuMs");
  v.cpuWallMs = in.opt<std::int64_t>("cpuWallMs");
}

void toJson(Json& out, const LongestChapterReport& v) {
  out = Json::object();
  put(out, "title", v.title);
  put(out, "spanSeconds", v.spanSeconds);
}

void fromJson(const JsonIn& in, LongestChapterReport& v) {
  in.expectObject();
  v.title = in.req<std::string>("title");
  v.spanSeconds = in.req<std::int64_t>("spanSeconds");
}

// ---- stretches, sessions, attention and web ----------------------------------------------------

void toJson(Json& out, const DayStretchReport::AppSlice& v) {
  out = Json::object();
  put(out, "app", v.app);
  put(out, "seconds", v.seconds);
}

void fromJson(const JsonIn& in, DayStretchReport::AppSlice& v) {
  in.expectObject();
  v.app = in.req<std::string>("app");
  v.seconds = in.req<std::int64_t>("seconds");
}

void toJson(Json& out, const DayStretchReport::FocusRun& v) {
  out = Json::object();
  put(out, "start", v.start);
  put(out, "end", v.end);
  put(out, "seconds", v.seconds);
  put(out, "apps", v.apps);
}

void fromJson(const JsonIn& in, DayStretchReport::FocusRun& v) {
  in.expectObject();
  v.start = in.req<double>("start");
  v.end = in.req<double>("end");
  v.seconds = in.req<std::int64_t>("seconds");
  v.apps = in.req<std::vector<DayStretchReport::AppSlice>>("apps");
}

void toJson(Json& out, const DayStretchReport::Sitting& v) {
  out = Json::object();
  put(out, "seconds", v.seconds);
  put(out, "startedAt", v.startedAt);
  put(out, "endedAt", v.endedAt);
  put(out, "apps", v.apps);
}

void fromJson(const JsonIn& in, DayStretchReport::Sitting& v) {
  in.expectObject();
  v.seconds = in.req<std::int64_t>("seconds");
  v.startedAt = in.req<double>("startedAt");
  v.endedAt = in.req<double>("endedAt");
  v.apps = in.req<std::vector<DayStretchReport::AppSlice>>("apps");
}

void toJson(Json& out, const DayStretchReport& v) {
  out = Json::object();
  put(out, "day", v.day);
  put(out, "focus", v.focus);
  put(out, "runCount", v.runCount);
  put(out, "sitting", v.sitting);
}

void fromJson(const JsonIn& in, DayStretchReport& v) {
  in.expectObject();
  v.day = in.req<std::string>("day");
  v.focus = in.req<std::vector<DayStretchReport::FocusRun>>("focus");
  v.runCount = in.req<std::int64_t>("runCount");
  v.sitting = in.opt<DayStretchReport::Sitting>("sitting");
}

void toJson(Json& out, const TopSessionsReport::Session& v) {
  out = Json::object();
  put(out, "title", v.title);
  put(out, "seconds", v.seconds);
  put(out, "chapterId", v.chapterId);
}

void fromJson(const JsonIn& in, TopSessionsReport::Session& v) {
  in.expectObject();
  v.title = in.req<std::string>("title");
  v.seconds = in.req<std::int64_t>("seconds");
  v.chapterId = in.req<std::string>("chapterId");
}

void toJson(Json& out, const TopSessionsReport& v) {
  out = Json::object();
  put(out, "day", v.day);
  put(out, "sessions", v.sessions);
}

void fromJson(const JsonIn& in, TopSessionsReport& v) {
  in.expectObject();
  v.day = in.req<std::string>("day");
  v.sessions = in.req<std::vector<TopSessionsReport::Session>>("sessions");
}

void toJson(Json& out, const AttentionReport& v) {
  out = Json::object();
  put(out, "day", v.day);
  put(out, "aiSeconds", v.aiSeconds);
  put(out, "humansSeconds", v.humansSeconds);
  put(out, "scrollingSeconds", v.scrollingSeconds);
  put(out, "scrollingGlances", v.scrollingGlances);
}

void fromJson(const JsonIn& in, AttentionReport& v) {
  in.expectObject();
  v.day = in.req<std::string>("day");
  v.aiSeconds = in.req<std::int64_t>("aiSeconds");
  v.humansSeconds = in.req<std::int64_t>("humansSeconds");
  v.scrollingSeconds = in.req<std::int64_t>("scrollingSeconds");
  v.scrollingGlances = in.req<std::int64_t>("scrollingGlances");
}

void toJson(Json& out, const WebReport::Site& v) {
  out = Json::object();
  put(out, "domain", v.domain);
  put(out, "seconds", v.seconds);
}

void fromJson(const JsonIn& in, WebReport::Site& v) {
  in.expectObject();
  v.domain = in.req<std::string>("domain");
  v.seconds = in.req<std::int64_t>("seconds");
}

void toJson(Json& out, const WebReport& v) {
  out = Json::object();
  put(out, "day", v.day);
  put(out, "browserSeconds", v.browserSeconds);
  put(out, "sites", v.sites);
}

void fromJson(const JsonIn& in, WebReport& v) {
  in.expectObject();
  v.day = in.req<std::string>("day");
  v.browserSeconds = in.req<std::int64_t>("browserSeconds");
  v.sites = in.req<std::vector<WebReport::Site>>("sites");
}

// ---- store, grant and purge states ----------------------------------------------------------------

namespace {
const GrantRow* firstRow(const std::vector<GrantRow>& grants, std::string_view kind) {
  for (const auto& row : grants)
    if (row.kind == kind) return &row;
  return nullptr;
}
}  // namespace

bool GrantsAnswer::granted(std::string_view kind) const {
  const GrantRow* row = firstRow(grants, kind);
  return row && row->state == "granted";
}

bool GrantsAnswer::denied(std::string_view kind) const {
  const GrantRow* row = firstRow(grants, kind);
  return row && row->state == "denied";
}

std::int64_t PurgeProgress::daysToClear() const {
  std::int64_t left = daysRemaining - static_cast<std::int64_t>(skipped.size());
  return left < 0 ? 0 : left;
}

void toJson(Json& out, const GrantRow& v) {
  out = Json::object();
  put(out, "kind", v.kind);
  put(out, "state", v.state);
  put(out, "displayName", v.displayName);
}

void fromJson(const JsonIn& in, GrantRow& v) {
  in.expectObject();
  v.kind = in.req<std::string>("kind");
  v.state = in.req<std::string>("state");
  v.displayName = in.req<std::string>("displayName");
}

void toJson(Json& out, const GrantsAnswer& v) {
  out = Json::object();
  put(out, "grants", v.grants);
}

void fromJson(const JsonIn& in, GrantsAnswer& v) {
  in.expectObject();
  v.grants = in.req<std::vector<GrantRow>>("grants");
}

void toJson(Json& out, const PurgeProgress& v) {
  out = Json::object();
  put(out, "daysRemaining", v.daysRemaining);
  put(out, "bytesRemaining", v.bytesRemaining);
  put(out, "skipped", v.skipped);
}

void fromJson(const JsonIn& in, PurgeProgress& v) {
  in.expectObject();
  v.daysRemaining = in.req<std::int64_t>("daysRemaining");
  v.bytesRemaining = in.opt<std::int64_t>("bytesRemaining");
  v.skipped = in.req<std::vector<std::string>>("skipped");
}

void toJson(Json& out, const FrameStats& v) {
  out = Json::object();
  put(out, "screenshots", v.screenshots);
  put(out, "bytes", v.bytes);
  put(out, "purge", v.purge);
}

void fromJson(const JsonIn& in, FrameStats& v) {
  in.expectObject();
  v.screenshots = in.req<std::int64_t>("screenshots");
  v.bytes = in.opt<std::int64_t>("bytes");
  v.purge = in.opt<PurgeProgress>("purge");
}

void toJson(Json& out, const ReelStats& v) {
  out = Json::object();
  put(out, "meetings", v.meetings);
  put(out, "bytes", v.bytes);
}

void fromJson(const JsonIn& in, ReelStats& v) {
  in.expectObject();
  v.meetings = in.req<std::int64_t>("meetings");
  v.bytes = in.req<std::int64_t>("bytes");
}

void toJson(Json& out, const DiskUsed& v) {
  out = Json::object();
  put(out, "text", v.text);
  put(out, "transcripts", v.transcripts);
  put(out, "reel", v.reel);
  put(out, "frames", v.frames);
}

void fromJson(const JsonIn& in, DiskUsed& v) {
  in.expectObject();
  v.text = in.req<std::int64_t>("text");
  v.transcripts = in.req<std::int64_t>("transcripts");
  v.reel = in.req<std::int64_t>("reel");
  v.frames = in.opt<std::int64_t>("frames");
}

}  // namespace quorvan::wire
