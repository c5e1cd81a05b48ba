#include "QuorvanRecall/Browse/BrowseValueCensus.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "QuorvanRecall/Browse/BrowseIndex.h"

namespace quorvan::recall::BrowseValueCensus {

namespace {

using engine::FilterValue;
using Picks = std::map<std::string, std::vector<FilterValue>>;

char tag(const FilterValue& v) { return v.isString() ? 's' : v.isNumber() ? 'n' : 'b'; }

}  // namespace

std::string plain(const FilterValue& v) {
  if (const auto* s = v.stringValue()) return *s;
  if (const auto* b = v.boolValue()) return *b ? "true" : "false";
  const double d = *v.numberValue();
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::vector<BrowseFilterCount> panel(const std::vector<std::int64_t>& tally, const std::vector<engine::NoteFilters>& bags,
                                     const Picks& picks, bool selfNarrowed, std::int64_t& skipped) {
  if (tally.size() != bags.size()) std::abort();
  if (tally.empty()) return {};
  std::map<std::string, std::vector<bool>> others;
  for (const auto& [key, accepted] : picks) {
    if (accepted.empty()) continue;
    Picks without = picks;
    without.erase(key);
    std::vector<bool> flags(bags.size());
    for (std::size_t i = 0; i < bags.size(); ++i) {
      flags[i] = tally[i] > 0 && BrowseIndex::bagMatches(bags[i], selfNarrowed ? picks : without);
    }
    others.emplace(key, std::move(flags));
  }
  std::vector<bool> all;
  if (!others.empty()) {
    all.resize(bags.size());
    for (std::size_t i = 0; i < bags.size(); ++i) all[i] = tally[i] > 0 && BrowseIndex::bagMatches(bags[i], picks);
  }
  // Per key, the values with their counts (values compare as filter values).
  std::map<std::string, std::vector<BrowseValueCount>> counts;
  for (std::size_t i = 0; i < bags.size(); ++i) {
    if (tally[i] <= 0) continue;
    bool skippedHere = false;
    for (const auto& entry : bags[i]) {
      // Named references, not a structured binding: the lambda below captures `value`.
      const auto& key = entry.first;
      const auto& value = entry.second;
      if (const auto* d = value.numberValue(); d && !std::isfinite(*d)) {
        if (!skippedHere) ++skipped;
        skippedHere = true;
        continue;
      }
      if (auto o = others.find(key); o != others.end()) {
        if (!o->second[i]) continue;
      } else if (!all.empty() && !all[i]) {
        continue;
      }
      auto& list = counts[key];
      auto it = std::find_if(list.begin(), list.end(), [&](const BrowseValueCount& c) { return c.value == value; });
      if (it == list.end()) {
        list.push_back({value, tally[i]});
      } else {
        it->count += tally[i];
      }
    }
  }
  std::vector<BrowseFilterCount> out;
  for (auto& [key, values] : counts) {
    std::sort(values.begin(), values.end(), [](const BrowseValueCount& a, const BrowseValueCount& b) {
      if (a.count != b.count) return a.count > b.count;
      const auto pa = plain(a.value), pb = plain(b.value);
      if (pa != pb) return pa < pb;
      return tag(a.value) < tag(b.value);
    });
    std::int64_t sum = 0;
    for (const auto& v : values) sum += v.count;
    out.push_back({key, sum, std::move(values)});
  }
  std::sort(out.begin(), out.end(), [](const BrowseFilterCount& a, const BrowseFilterCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  });
  return out;
}

std::int64_t wireBytes(const std::vector<BrowseFilterCount>& panel) {
  std::int64_t n = 2;
  for (const auto& k : panel) {
    n += static_cast<std::int64_t>(k.key.size()) + 30;
    for (const auto& v : k.values) n += static_cast<std::int64_t>(plain(v.value).size()) + 24;
  }
  return n;
}

}  // namespace quorvan::recall::BrowseValueCensus
