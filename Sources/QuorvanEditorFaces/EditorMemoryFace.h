// The memory faces' rules without pixels: which types are work items, how their
// memories group by status with the archived ones apart, and the memories list's count
// line, sort words, paging limit, filter-pick toggling, ordered filters and empty
// texts. Pure functions over the editor's values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEditor/EditorQuery.h"

namespace quorvan::editor {

struct StatusGrouping {
  struct Group {
    std::string status;
    std::vector<EditorMemoryHit> rows;
    const std::string& id() const { return status; }
    friend bool operator==(const Group&, const Group&) = default;
  };
  std::vector<Group> live;
  std::vector<EditorMemoryHit> archived;
  std::int64_t total() const;
  friend bool operator==(const StatusGrouping&, const StatusGrouping&) = default;
};

namespace MemoryFaceRules {
bool isWorkItem(std::string_view type);
StatusGrouping group(const std::vector<EditorMemoryHit>& rows);
// "Showing 50 of 120 — scroll the flat list for the rest." when a settled answer holds fewer rows than match.
std::optional<std::string> capLine(const EditorAnswer& answer);
}  // namespace MemoryFaceRules

namespace MemoriesFaceRules {
std::string countLine(const EditorAsk& ask, std::int64_t total, std::int64_t sliceTotal);
std::vector<EditorMemorySort> sortWords(const EditorAsk& ask);
std::string sortWord(EditorMemorySort sort);
// The limit written when the visible count becomes n.
std::int64_t limitFor(std::int64_t visibleCount);
// The visible count after the last shown card appeared; unchanged when no paging is due.
std::int64_t paged(std::int64_t visibleCount, std::int64_t shown, std::int64_t total, std::int64_t step);
std::optional<std::string> stateStrip(const EditorAnswer& answer);
std::optional<std::string> emptyText(const EditorAnswer& answer, const EditorAsk& ask);
std::vector<std::pair<std::string, std::string>> orderedFilters(const EditorMemory& memory,
                                                                const std::vector<std::string>& keyOrder);
// Flips one value's pick under a key; an emptied key is removed.
void toggle(EditorAsk& ask, const std::string& key, const EditorCount& row);
}  // namespace MemoriesFaceRules

}  // namespace quorvan::editor
