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

TextBrowseAnswer::TextBrowseAnswer(bool isReady, std::int64_t totalRows, std::vector<TextBrowseRow> rowsShown,
                                   std::vector<NameCount> typeCounts, std::vector<NameCount> scopeCounts,
                                   bool isNarrowed, std::vector<KindCount> kindCounts,
                                   std::optional<std::string> orderNamed, std::vector<FilterKeyCensus> filterCensus)
    : ready(isReady),
      total(totalRows),
      rows(std::move(rowsShown)),
      byType(std::move(typeCounts)),
      byScope(std::move(scopeCounts)),
      byKind(std::move(kindCounts)),
      byFilter(std::move(filterCensus)),
      order(std::move(orderNamed)),
      narrowed(isNarrowed) {}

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
  put(out, "generation", v.generation);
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
  v.generation = in.opt<std::int64_t>("generation");
}

// ---- mods board and scope board -------------------------------------------------------------

// ---- day presence, hours and totals --------------------------------------------------------

// ---- stretches, sessions, attention and web ----------------------------------------------------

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

}  // namespace quorvan::wire
