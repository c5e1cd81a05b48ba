// The memory faces' rules without pixels: which types are work items, how their
// memories group by status with the archived ones apart, and the memories list's count
// line, sort words, paging limit, filter-pick toggling, ordered filters and empty
// texts (pure functions over the editor's values; any thread); and the memories list's
// own state, `MemoriesFaceModel`: its chip bar and open panel, and how many rows it
// shows as the list is scrolled to its end (main thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
StatusGrouping group(std::span<const EditorMemoryHit> rows);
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
// A card's title: an untitled memory is titled by its text, which may be very long, so
// the title is one line of at most titleCharacters characters, cut with an ellipsis.
inline constexpr std::size_t titleCharacters = 240;
std::string cardTitle(std::string_view title);
}  // namespace MemoriesFaceRules

// One chip of the memories list's filter bar, with the rows of the panel it opens.
struct MemoriesChip {
  struct Row {
    std::string label;
    std::int64_t count = 0;
    bool on = false;
    friend bool operator==(const Row&, const Row&) = default;
  };
  std::string key;  // the scope key for the scope chip, else the filter key
  bool scope = false;
  std::int64_t pickCount = 0;
  std::vector<Row> rows;
  friend bool operator==(const MemoriesChip&, const MemoriesChip&) = default;
};

struct MemoriesChipBar {
  std::vector<MemoriesChip> chips;  // the scope chip first, then one per filter key
  bool clear = false;               // the bar's "clear" word, shown once anything is picked
  friend bool operator==(const MemoriesChipBar&, const MemoriesChipBar&) = default;
};

// The memories list's state and actions. It never queries: every change goes into the
// shared ask through the writer, and the shell answers with a new answer. The shell
// hands it each ask it comes to hold (`askChanged`), which resets the paging (and, on a
// change of type, closes the open panel); each change of the visible count writes the
// row limit, so the store is asked for at least 12 rows beyond the visible ones and
// never fewer than a page. Main thread.
class MemoriesFaceModel {
 public:
  using AskWriter = std::function<void(const std::function<void(EditorAsk&)>&)>;
  static constexpr std::int64_t startCount = 12;

  explicit MemoriesFaceModel(AskWriter writeAsk, std::string scopeKey = "scope", std::int64_t pageStep = 12);

  const EditorAsk& ask() const { return ask_; }
  const std::optional<std::string>& openPanel() const { return openPanel_; }
  std::int64_t visibleCount() const { return visibleCount_; }
  std::int64_t pageStep() const { return pageStep_; }
  const std::string& scopeKey() const { return scopeKey_; }

  // The ask the shell now holds. The first one sets what later ones are compared with.
  void askChanged(const EditorAsk& ask);
  // How many of the answer's rows the list shows.
  std::int64_t shownCount(const EditorAnswer& answer) const;
  // The card of shown row `index` came into view: the last one pages in more rows.
  void cardAppeared(std::int64_t index, const EditorAnswer& answer);
  // End pressed: the list shows every row the answer counts (read in pages), so End
  // reaches the last memory at once rather than a step further each press.
  void toEnd(const EditorAnswer& answer);
  // Rows filed above the cards shown: the count shown grows by as many, so the cards the
  // user is among stay in the list rather than falling off its end.
  void grewAbove(std::int64_t added);

  MemoriesChipBar bar(const EditorAnswer& answer) const;
  // A chip pressed: its panel opens, or closes when it was the open one.
  void pressChip(const std::string& key);
  // The open panel went away (a click outside it).
  void dismissPanel() { openPanel_.reset(); }
  // A row of the scope panel pressed: that scope is picked or unpicked.
  void toggleScope(const std::string& scope);
  // A row of a filter key's panel pressed: the pick takes the members the answer now
  // counts under that label; unpicking compares names only.
  void toggleFilter(const std::string& key, const std::string& label, const EditorAnswer& answer);
  // The panels' own "clear": the scope picks, or one key's picks.
  void clearScopes();
  void clearFilter(const std::string& key);
  // The bar's "clear": every filter pick, then every scope pick.
  void clearAll();

 private:
  void setVisibleCount(std::int64_t n);
  AskWriter writeAsk_;
  std::string scopeKey_;
  std::int64_t pageStep_;
  EditorAsk ask_;
  bool seen_ = false;
  std::optional<std::string> openPanel_;
  std::int64_t visibleCount_ = startCount;
};

}  // namespace quorvan::editor
