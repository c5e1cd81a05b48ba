#include "BenchData.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/Uuid.h"

namespace quorvan::settings::bench {

namespace BenchData {
const std::vector<std::string>& types() {
  static const std::vector<std::string> v{"notes", "decisions", "tickets", "contacts"};
  return v;
}
const std::vector<std::int64_t>& counts() {
  static const std::vector<std::int64_t> v{180, 16, 168, 12};
  return v;
}
const std::vector<std::string>& statuses() {
  static const std::vector<std::string> v{"queued", "building", "shipped", "on-hold"};
  return v;
}
}  // namespace BenchData

namespace FilterBenchData {
const std::vector<FacetValue>& status() {
  static const std::vector<FacetValue> v{{"shipped", 74}, {"queued", 45}, {"on-hold", 17}, {"building", 6}, {"retired", 5}};
  return v;
}
const std::vector<FacetValue>& track() {
  static const std::vector<FacetValue> v{{"app", 117}, {"web", 5}};
  return v;
}
const std::vector<FacetValue>& kind() {
  static const std::vector<FacetValue> v{{"bench", 3}, {"handover", 1}, {"research", 1}, {"spike", 1}};
  return v;
}
const std::vector<FacetValue>& forKey(const std::string& key) {
  if (key == "track") return track();
  if (key == "kind") return kind();
  return status();
}
}  // namespace FilterBenchData

std::vector<std::string> picks(const std::vector<FacetValue>& values, const Selection& chosen) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (chosen.count(v.value)) out.push_back(v.value);
  return out;
}

Selection toggled(Selection chosen, const std::string& value) {
  if (!chosen.erase(value)) chosen.insert(value);
  return chosen;
}

Collapsed collapsed(const std::vector<FacetValue>& values, const Selection& chosen) {
  const auto p = picks(values, chosen);
  if (p.empty()) return {};
  return {p.front(), p.size() - 1};
}

std::string fullList(const std::vector<FacetValue>& values, const Selection& chosen) {
  std::string out;
  for (const auto& p : picks(values, chosen)) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string unfoldAfterClick(const std::string& open, const std::string& key) { return open == key ? "" : key; }

namespace RowsBenchData {
const std::vector<BenchMemory>& memories() {
  static const std::vector<BenchMemory> v = [] {
    using engine::Uuid::make;
    return std::vector<BenchMemory>{
        {make(), "Staging database is retired end of month",
         "Move every service connection over to production before the staging database is retired on the last day of July, please.",
         "/work/lumen", "Jul 22", {{"kind", "deadline"}, {"repo", "lumen"}}},
        {make(), "Search shows stale rows after any rename",
         "After a rename the search index keeps serving the old row until the database is reindexed from the very start again.",
         "/work/lumen", "Jul 24", {{"status", "queued"}, {"track", "app"}}},
        {make(), "Postgres stays, the graph store is out",
         "The database choice is settled. Postgres stays for the memory store, and the graph store idea is dropped for good.",
         "/work/lumen", "Jul 19", {{"status", "locked"}}},
        {make(), "Meeting echo cancel: daemon captures mic and meeting audio on one shared clock",
         "One shared-clock device keeps the two audio streams from drifting apart over a long meeting call.",
         "/quorvan", "Jul 24", {{"status", "shipped"}, {"track", "app"}}},
        {make(),
         "A very long memory title that keeps going well past any sensible column width, so that truncation, "
         "wrapping and row height all get decided right here.",
         "Long titles are the honest test of any row design, and every list eventually meets one.", "/personal",
         "Jul 12", {}},
    };
  }();
  return v;
}
}  // namespace RowsBenchData

std::string filterWords(const std::vector<FilterPair>& filters) {
  std::string out;
  for (const auto& f : filters) {
    if (!out.empty()) out += "   \u00B7   ";
    out += f.key + " " + f.value;
  }
  return out;
}

namespace SearchBenchData {
const std::vector<CountRow>& rows() {
  static const std::vector<CountRow> v{
      {"notes", 10, "note passport bike release design migration staging screens coffee laptop"},
      {"tickets", 10, "ticket search import session index audit bench export pricing onboarding handover"},
      {"decisions", 5, "decision postgres standup build lane screens review"},
      {"contacts", 3, "contact dentist landlord maria rota"},
  };
  return v;
}
const std::vector<CountRow>& scopes() {
  static const std::vector<CountRow> v{
      {"/", 3, "root global everywhere"},
      {"/personal", 4, "personal passport bike landlord screens"},
      {"/work", 5, "work standup pricing onboarding handover customer"},
      {"/work/lumen", 14, "lumen search import session index audit bench export postgres migration"},
  };
  return v;
}

std::int64_t matches(const std::string& term, const CountRow& row) {
  if (term.empty()) return row.count;
  const std::string q = text::lower(term);
  if (row.words.find(q) == std::string::npos && row.label.find(q) == std::string::npos) return 0;
  std::int64_t hits = 0;
  std::size_t start = 0;
  while (start <= row.words.size()) {
    const std::size_t end = std::min(row.words.find(' ', start), row.words.size());
    const std::string_view word(row.words.data() + start, end - start);
    if (!word.empty() && word.find(q) != std::string_view::npos) ++hits;
    start = end + 1;
  }
  return std::min(row.count, std::max<std::int64_t>(hits, 1));
}

std::int64_t total(const std::string& term) {
  std::int64_t sum = 0;
  for (const auto& r : rows()) sum += matches(term, r);
  return sum;
}
}  // namespace SearchBenchData

std::int64_t loadMore(std::int64_t shown, std::int64_t step, std::int64_t total) { return std::min(shown + step, total); }

std::vector<std::string> cutTrail(std::vector<std::string> steps, std::size_t position) {
  if (position + 1 < steps.size()) steps.resize(position + 1);
  return steps;
}

}  // namespace quorvan::settings::bench
