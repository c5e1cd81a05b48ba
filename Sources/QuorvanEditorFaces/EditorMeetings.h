// The meetings face's state without its pixels: the list's texts, the open meeting with
// its transcript read, the hovered line, and the one deletion in flight with what the
// user is told when nothing was deleted. Answers that arrive for a meeting no longer
// open are dropped. The view draws `MeetingsFaceModel` and forwards clicks and keys to
// it. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEditorFaces/EditorLineEraser.h"

namespace quorvan::editor {

namespace MeetingsText {
inline constexpr const char* changed =
    "This line changed since you loaded the meeting, so nothing was deleted. The words shown now are the current ones "
    "\xE2\x80\x94 delete again if you still want them gone.";
inline constexpr const char* stuck =
    "That line moved while it was on screen, and it is still moving. Close the meeting and open it again, then try "
    "once more.";
std::string spanLabel(const EditorMeeting& m);
std::string whoLabel(const std::vector<std::string>& speakers);
std::string lineCount(std::int64_t lines);
}  // namespace MeetingsText

class MeetingsFaceModel {
 public:
  explicit MeetingsFaceModel(EditorStore& store) : store_(store) {}

  // The face came on screen: the store decides whether its list needs reading.
  // Entering the face reads the list again, so a meeting recorded meanwhile shows.
  void appeared() { store_.loadMeetings(); }
  // Every few seconds while the face is on screen.
  void watch() { store_.watchMeetings(); }
  std::vector<EditorMeeting> meetings() const { return store_.meetings().value_or(std::vector<EditorMeeting>{}); }
  std::string subheading() const;
  bool showsError() const { return store_.meetingsError().has_value(); }
  // "No meetings recorded yet." when the list is loaded and empty.
  std::optional<std::string> emptyText() const;
  static std::string cardTitle(const EditorMeeting& m);

  const std::optional<EditorMeeting>& open() const { return open_; }
  const std::optional<EditorTranscript>& transcript() const { return transcript_; }
  const std::optional<std::string>& transcriptError() const { return transcriptError_; }
  bool loadingTranscript() const { return loadingTranscript_; }
  const std::optional<std::int64_t>& hoveredLine() const { return hoveredLine_; }
  const std::optional<std::int64_t>& deletingLine() const { return deletingLine_; }
  const std::optional<std::string>& deleteError() const { return deleteError_; }
  // The line the user asked to delete and has not yet confirmed: a deletion cannot be
  // undone, so one click only asks.
  const std::optional<std::int64_t>& confirmingLine() const { return confirmingLine_; }
  std::string overlayTitle() const;
  std::optional<std::string> overlayBadge() const;
  std::string overlayMeta() const;
  // The state text shown instead of lines: none while lines are shown.
  std::optional<std::string> transcriptState() const;

  void openMeeting(const EditorMeeting& m);
  void dismiss();
  // The line under the pointer. Only that row's look changes, which the row draws
  // itself, so neither announces a change (a rebuild would lose the row's hover).
  void hover(std::int64_t rowid) { hoveredLine_ = rowid; }
  void unhover(std::int64_t rowid);
  // The delete control: asks to confirm the line's deletion (nothing while one runs).
  void askToErase(const EditorTranscript::Line& line);
  // The confirmation's answers: delete the line asked about, or keep it.
  void confirmErase();
  void keepLine();
  void erase(const EditorTranscript::Line& line);

  // Runs after every state change.
  void onChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() {
    if (onChange_) onChange_();
  }

  EditorStore& store_;
  std::optional<EditorMeeting> open_;
  std::optional<EditorTranscript> transcript_;
  std::optional<std::string> transcriptError_;
  bool loadingTranscript_ = false;
  std::optional<std::int64_t> hoveredLine_;
  std::optional<std::int64_t> deletingLine_;
  std::optional<std::string> deleteError_;
  std::optional<std::int64_t> confirmingLine_;
  std::function<void()> onChange_;
  // Set while this model lives; answers arriving after it are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvan::editor
