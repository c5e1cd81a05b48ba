// The moments face's state without its pixels: the moments loaded so far for the
// current query, the window of them the grid shows, paging that keeps the query one
// step ahead of the window, grouping by local day, the heading and state texts, and the
// tiles on screen that decide which thumbnails are asked for. Also the words of an
// agent-session text card. The view forwards appearances and answers to it. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

// The moments whose grid tiles are on screen, and the thumbnail keys that follow.
struct MomentViewport {
  std::set<std::string> onScreen;
  void appeared(const std::string& id) { onScreen.insert(id); }
  void disappeared(const std::string& id) { onScreen.erase(id); }
  // Keys of the on-screen moments that have a frame and are no agent session, in order.
  std::vector<std::int64_t> keys(const std::vector<EditorMoment>& moments) const;
  friend bool operator==(const MomentViewport&, const MomentViewport&) = default;
};

struct MomentDay {
  engine::Instant day;  // local midnight
  std::vector<EditorMoment> moments;
};

class MomentsFaceModel {
 public:
  static constexpr std::int64_t step = 48;

  using AskWriter = std::function<void(const std::function<void(EditorAsk&)>&)>;
  MomentsFaceModel(EditorStore& store, AskWriter writeAsk) : store_(store), writeAsk_(std::move(writeAsk)) {}

  static std::string subheadingText(std::optional<std::int64_t> count);
  static std::vector<EditorMoment> folded(std::vector<EditorMoment> loaded, const std::vector<EditorMoment>& incoming);
  static std::vector<MomentDay> byDay(const std::vector<EditorMoment>& moments);

  std::optional<std::int64_t> count() const;
  std::string heading(engine::Instant now) const;
  std::optional<std::string> emptyLine() const;
  // The groups the grid shows: by day in the real world, one group in a seeded one.
  // Worked out again only after the loaded moments or the window changed.
  const std::vector<MomentDay>& days() const;
  const std::vector<EditorMoment>& loaded() const { return loaded_; }
  std::int64_t visibleCount() const { return visibleCount_; }
  const EditorAnswer& answer() const { return answer_; }
  const MomentViewport& viewport() const { return viewport_; }
  std::optional<EditorTile> tile(const EditorMoment& m) const;

  void appeared(const EditorAnswer& answer);
  void answerChanged(const EditorAnswer& answer);
  void generationChanged();
  // A grid item came on screen or left it.
  void itemAppeared(const std::string& id);
  void itemDisappeared(const std::string& id);

 private:
  void setVisibleCount(std::int64_t n);
  void askTiles();
  void setLoaded(std::vector<EditorMoment> moments);
  // A further page of the same query: new moments appended, known ones dropped.
  void append(const std::vector<EditorMoment>& incoming);
  std::size_t shownCount() const;

  EditorStore& store_;
  AskWriter writeAsk_;
  EditorAnswer answer_;
  std::vector<EditorMoment> loaded_;
  std::int64_t visibleCount_ = step;
  MomentViewport viewport_;
  // Where each loaded moment sits, so a tile's appearance costs no walk of the list.
  std::unordered_map<std::string, std::size_t> position_;
  // The day groups of the first `grouped_` loaded moments, extended as the window grows,
  // so each moment's local day is worked out once.
  mutable std::optional<std::vector<MomentDay>> days_;
  mutable std::size_t grouped_ = 0;
  mutable std::map<double, std::size_t> dayIndex_;
  // A store write emptied the grid; the next settled answer fills it even when its ask
  // equals the one before (the re-run of an unchanged first page).
  bool reloadOwed_ = false;
};

// The words of an agent-session moment's text card and lightbox.
namespace MomentText {
std::string toolName(std::string_view word);
bool isSessionID(std::string_view s);
std::string title(const EditorMoment& m);
std::optional<std::string> abstract(const EditorMoment& m);
std::vector<std::string> displayNames(const std::vector<std::string>& paths);
std::optional<std::string> filesLine(const EditorMoment& m);
std::string filesTooltip(const EditorMoment& m);
std::string lightboxBody(const EditorMoment& m);
}  // namespace MomentText

}  // namespace quorvan::editor
