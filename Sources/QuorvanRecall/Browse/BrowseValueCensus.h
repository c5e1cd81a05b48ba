// BrowseValueCensus: the filter panel of a browse (each filter key among the rows in
// view, each of its values with its row count), computed per distinct filter map
// from the query's tally. A picked key's values are counted over the rows that meet
// every other pick, so its alternatives stay visible. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QuorvanEngine/Notes/FilterValue.h"

namespace quorvan::recall {

struct BrowseValueCount {
  engine::FilterValue value;
  std::int64_t count = 0;
  friend bool operator==(const BrowseValueCount&, const BrowseValueCount&) = default;
};

struct BrowseFilterCount {
  std::string key;
  std::int64_t count = 0;
  std::vector<BrowseValueCount> values;
  friend bool operator==(const BrowseFilterCount&, const BrowseFilterCount&) = default;
};

namespace BrowseValueCensus {

inline constexpr std::int64_t wireBytesToNotice = 65536;

// `tally` holds one count per bag; non-finite numbers are left out and counted once
// per bag in `skipped`.
std::vector<BrowseFilterCount> panel(const std::vector<std::int64_t>& tally,
                                     const std::vector<engine::NoteFilters>& bags,
                                     const std::map<std::string, std::vector<engine::FilterValue>>& picks,
                                     bool selfNarrowed, std::int64_t& skipped);
std::string plain(const engine::FilterValue& value);
std::int64_t wireBytes(const std::vector<BrowseFilterCount>& panel);

}  // namespace BrowseValueCensus
}  // namespace quorvan::recall
