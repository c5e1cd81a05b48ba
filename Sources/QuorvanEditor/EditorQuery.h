// The editor's question and answer, the same whichever store answers: what is asked
// (`EditorAsk`), the answer with its state and censuses (`EditorAnswer`), a census row,
// a picked chip, the key by which a view spots a stale answer, a memory's long form,
// and the census and day-order helpers the stores fill answers with. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanEditor/EditorRecords.h"
#include "QuorvanEditor/EditorRelevance.h"
#include "QuorvanEditor/SharedRows.h"
#include "QuorvanWire/Contract.h"

namespace quorvan::editor {

using wire::FilterValue;

enum class EditorKind { memory, moment, meeting };
inline constexpr EditorKind kAllEditorKinds[] = {EditorKind::memory, EditorKind::moment, EditorKind::meeting};
std::string_view rawValue(EditorKind k);
std::optional<EditorKind> editorKindFrom(std::string_view raw);

// Orders filter values so picks can live in sets: by case, then by payload.
bool filterValueLess(const FilterValue& a, const FilterValue& b);

struct EditorCount {
  std::string name;
  std::int64_t count = 0;
  std::vector<FilterValue> members;
  friend bool operator==(const EditorCount&, const EditorCount&) = default;
};

struct EditorPick {
  std::string name;
  std::vector<FilterValue> members;

  static EditorPick of(std::string name, std::vector<FilterValue> members) {
    return {std::move(name), std::move(members)};
  }
  static EditorPick of(const EditorCount& count);
  static EditorPick of(std::string text);
  friend bool operator==(const EditorPick&, const EditorPick&) = default;
  friend bool operator<(const EditorPick& a, const EditorPick& b);
};
std::set<std::string> names(const std::set<EditorPick>& picks);

struct EditorAsk {
  static constexpr std::int64_t page = 50;

  std::string term;
  std::optional<std::string> type;
  EditorKind kind = EditorKind::memory;
  std::set<std::string> scopes;
  std::map<std::string, std::set<EditorPick>> filters;
  std::optional<EditorMemorySort> sort;
  std::int64_t limit = page;
  std::int64_t offset = 0;

  bool hasChips() const { return !scopes.empty() || !filters.empty(); }
  bool sameQuery(const EditorAsk& other) const;
  friend bool operator==(const EditorAsk&, const EditorAsk&) = default;
};

struct EditorAnswerState {
  enum class Case { pending, settled, warming, failed };
  Case kind = Case::pending;
  std::string message;  // only for `failed`
  static EditorAnswerState failed(std::string m) { return {Case::failed, std::move(m)}; }
  friend bool operator==(const EditorAnswerState&, const EditorAnswerState&) = default;
};

struct EditorAnswer {
  std::optional<EditorAsk> ask;
  EditorAnswerState state;
  bool narrowed = false;
  // The term holds nothing the store can search for (an emoji or a symbol alone): the
  // answer lists nothing, rather than every memory as if no term were given.
  bool unsearchable = false;
  std::int64_t total = 0;
  std::int64_t sliceTotal = 0;
  // Shared by every copy of the answer and by the shorter answers read from the same
  // rows: handing a long list on costs nothing per row.
  SharedRows<EditorMemoryHit> rows;
  EditorMemorySort order = EditorMemorySort::newest;
  std::vector<EditorCount> typeCounts;
  std::vector<EditorCount> scopeCounts;
  std::vector<EditorCount> filterKeyCounts;
  std::map<std::string, std::vector<EditorCount>> filterValueCounts;
  std::map<EditorKind, std::int64_t> kindCounts;
  std::vector<EditorMoment> moments;

  bool ready() const { return state.kind == EditorAnswerState::Case::settled; }
  static EditorAnswer pending() { return {}; }
  static EditorAnswer warming(std::optional<EditorAsk> ask);
  static EditorAnswer failed(std::string message, std::optional<EditorAsk> ask);
  EditorAnswer awaitingRefresh() const;
  friend bool operator==(const EditorAnswer&, const EditorAnswer&) = default;
};

struct EditorQueryKey {
  EditorWorld world = EditorWorld::realData;
  std::int64_t generation = 0;
  EditorAsk ask;
  friend bool operator==(const EditorQueryKey&, const EditorQueryKey&) = default;
};

struct EditorMemoryDetail {
  std::string id;
  std::string why;
  std::string body;
  friend bool operator==(const EditorMemoryDetail&, const EditorMemoryDetail&) = default;
};

// Census helpers: pairs by count descending, equal counts by value ascending.
using Census = std::vector<std::pair<std::string, std::int64_t>>;
Census typeCounts(const std::vector<EditorMemoryHit>& hits);
Census scopeCounts(const std::vector<EditorMemoryHit>& hits);
Census filterKeyCounts(const std::vector<EditorMemoryHit>& hits);
Census filterValueCounts(const std::vector<EditorMemoryHit>& hits, std::string_view key);
std::vector<EditorCount> census(const Census& pairs);
std::vector<EditorMemoryHit> dayOrdered(std::vector<EditorMemoryHit> hits, bool newestFirst);
// Rows `offset` ..< `offset + limit` of the list (negative values count as 0).
std::vector<EditorMemoryHit> paged(const std::vector<EditorMemoryHit>& hits, std::int64_t offset, std::int64_t limit);

}  // namespace quorvan::editor
