#include "QuorvanEditor/EditorQuery.h"

#include <algorithm>

namespace quorvan::editor {

std::string_view rawValue(EditorKind k) {
  switch (k) {
    case EditorKind::memory: return "memory";
    case EditorKind::moment: return "moment";
    case EditorKind::meeting: return "meeting";
  }
  return "memory";
}

std::optional<EditorKind> editorKindFrom(std::string_view raw) {
  for (EditorKind k : kAllEditorKinds) {
    if (rawValue(k) == raw) return k;
  }
  return std::nullopt;
}

bool filterValueLess(const FilterValue& a, const FilterValue& b) {
  if (a.value.index() != b.value.index()) return a.value.index() < b.value.index();
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return x < std::get<T>(b.value);
      },
      a.value);
}

EditorPick EditorPick::of(const EditorCount& count) {
  if (count.members.empty()) return {count.name, {FilterValue::string(count.name)}};
  return {count.name, count.members};
}

EditorPick EditorPick::of(std::string text) {
  auto members = std::vector<FilterValue>{FilterValue::string(text)};
  return {std::move(text), std::move(members)};
}

bool operator<(const EditorPick& a, const EditorPick& b) {
  if (a.name != b.name) return a.name < b.name;
  return std::lexicographical_compare(a.members.begin(), a.members.end(), b.members.begin(), b.members.end(),
                                      filterValueLess);
}

std::set<std::string> names(const std::set<EditorPick>& picks) {
  std::set<std::string> out;
  for (const auto& p : picks) out.insert(p.name);
  return out;
}

bool EditorAsk::sameQuery(const EditorAsk& other) const {
  return term == other.term && type == other.type && kind == other.kind && scopes == other.scopes &&
         filters == other.filters && sort == other.sort;
}

EditorAnswer EditorAnswer::warming(std::optional<EditorAsk> ask) {
  EditorAnswer a;
  a.ask = std::move(ask);
  a.state = {EditorAnswerState::Case::warming, {}};
  return a;
}

EditorAnswer EditorAnswer::failed(std::string message, std::optional<EditorAsk> ask) {
  EditorAnswer a;
  a.ask = std::move(ask);
  a.state = EditorAnswerState::failed(std::move(message));
  return a;
}

EditorAnswer EditorAnswer::awaitingRefresh() const {
  EditorAnswer a = *this;
  a.state = {};
  return a;
}

namespace {

Census ranked(const std::map<std::string, std::int64_t>& counts) {
  Census out(counts.begin(), counts.end());  // ascending by value already
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace

Census typeCounts(const std::vector<EditorMemoryHit>& hits) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& h : hits) ++counts[h.memory.type];
  return ranked(counts);
}

Census scopeCounts(const std::vector<EditorMemoryHit>& hits) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& h : hits) ++counts[h.scopeID];
  return ranked(counts);
}

Census filterKeyCounts(const std::vector<EditorMemoryHit>& hits) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& h : hits) {
    for (const auto& [key, value] : h.memory.filters) ++counts[key];
  }
  return ranked(counts);
}

Census filterValueCounts(const std::vector<EditorMemoryHit>& hits, std::string_view key) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& h : hits) {
    const auto found = h.memory.filters.find(std::string(key));
    if (found != h.memory.filters.end()) ++counts[found->second];
  }
  return ranked(counts);
}

std::vector<EditorCount> census(const Census& pairs) {
  std::vector<EditorCount> out;
  out.reserve(pairs.size());
  for (const auto& [name, count] : pairs) out.push_back({name, count, {}});
  return out;
}

std::vector<EditorMemoryHit> dayOrdered(std::vector<EditorMemoryHit> hits, bool newestFirst) {
  return ordered(std::move(hits), newestFirst ? EditorMemorySort::newest : EditorMemorySort::oldest, "", {});
}

std::vector<EditorMemoryHit> paged(const std::vector<EditorMemoryHit>& hits, std::int64_t offset, std::int64_t limit) {
  const auto size = static_cast<std::int64_t>(hits.size());
  const std::int64_t from = std::min(std::max<std::int64_t>(offset, 0), size);
  const std::int64_t to = from + std::min(size - from, std::max<std::int64_t>(limit, 0));
  return {hits.begin() + from, hits.begin() + to};
}

}  // namespace quorvan::editor
