// The design benches' sample vocabularies and the few rules their candidates follow,
// apart from any view: the controls bench's types, counts and statuses; the filters
// bench's facet value lists and how a selection reads (picks in list order, lit or
// idle, its count); the rows bench's five sample memories and their filter words; the
// search bench's count tables and its match count; the pagers' clamps; the token and
// trail edits. Constant data built once (thread-safe statics) and pure functions; no
// store, no request, no file behind any of it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quorvan::settings::bench {

// The controls bench's vocabulary; a position in counts belongs to the type there.
namespace BenchData {
const std::vector<std::string>& types();
const std::vector<std::int64_t>& counts();
const std::vector<std::string>& statuses();
}  // namespace BenchData

struct FacetValue {
  std::string value;
  std::int64_t count = 0;
};
using Selection = std::set<std::string>;

// The filters bench's facets, largest count first.
namespace FilterBenchData {
const std::vector<FacetValue>& status();
const std::vector<FacetValue>& track();
const std::vector<FacetValue>& kind();
const std::vector<FacetValue>& forKey(const std::string& key);
}  // namespace FilterBenchData

// The chosen values that the list offers, in the list's order (never the order chosen).
std::vector<std::string> picks(const std::vector<FacetValue>& values, const Selection& chosen);
// A selection with the value taken out when it was in and put in when it was not.
Selection toggled(Selection chosen, const std::string& value);
// The collapsing chip's summary: the first pick and how many more ("" and 0 for none).
struct Collapsed {
  std::string first;
  std::size_t more = 0;
};
Collapsed collapsed(const std::vector<FacetValue>& values, const Selection& chosen);
// The full-list chip's summary: every pick joined with ", ".
std::string fullList(const std::vector<FacetValue>& values, const Selection& chosen);

// The inline-unfolding chip row: a click on a key opens it, or folds it when it is open.
std::string unfoldAfterClick(const std::string& open, const std::string& key);

// The rows bench's sample memory.
struct FilterPair {
  std::string key;
  std::string value;
};
struct BenchMemory {
  std::string id;
  std::string title;
  std::string snippet;
  std::string scope;
  std::string day;
  std::vector<FilterPair> filters;
};
namespace RowsBenchData {
// Built on first read; every later read is the same list, ids and all.
const std::vector<BenchMemory>& memories();
}  // namespace RowsBenchData
// Each pair as "key value", joined by three blanks, a middle dot and three blanks.
std::string filterWords(const std::vector<FilterPair>& filters);

// The search bench's tables.
struct CountRow {
  std::string label;
  std::int64_t count = 0;
  std::string words;
};
namespace SearchBenchData {
const std::vector<CountRow>& rows();
const std::vector<CountRow>& scopes();
// How many of a row's memories a term matches: the whole count for the empty term; 0
// when neither the words nor the label hold the lower-cased term; otherwise the words
// holding it, at least 1 and at most the row's count.
std::int64_t matches(const std::string& term, const CountRow& row);
// The matches over every memory-type row.
std::int64_t total(const std::string& term);
}  // namespace SearchBenchData

// The load-more pager: the next count shown, by steps up to the total.
std::int64_t loadMore(std::int64_t shown, std::int64_t step, std::int64_t total);
// The trail cut back to its first `position + 1` steps.
std::vector<std::string> cutTrail(std::vector<std::string> steps, std::size_t position);

}  // namespace quorvan::settings::bench
