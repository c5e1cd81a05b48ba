// The run sheet of the mods face without its pixels: the run opened, what its body says,
// and the line under it. The board carries a preview of each run's report; opening a run
// whose preview was cut short asks the store once for its whole report, and the body
// shows the preview until the report arrives (with a line saying it is being read), then
// the report. A read that fails keeps the preview and says why. An answer for a run no
// longer open (closed, or another opened since) is dropped. The view draws the sheet and
// forwards open and close to it. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

namespace RunSheetText {
inline constexpr std::string_view reading = "Reading the whole report\xE2\x80\xA6";
inline constexpr std::string_view shownInPart =
    "Report shown in part \xE2\x80\x94 the full run is in its banked transcript.";
// The line under a preview whose whole report could not be read.
std::string unreadable(std::string_view error);
}  // namespace RunSheetText

class EditorRunSheet {
 public:
  explicit EditorRunSheet(EditorStore& store) : store_(store) {}

  void open(const EditorModRun& run);
  void close();

  const std::optional<EditorModRun>& run() const { return run_; }
  // The run's story: what happened, then its report (the whole one once read).
  std::string body() const;
  bool loading() const { return loading_; }
  // "Reading the whole report…" while it is read, the reason when it could not be;
  // none otherwise.
  std::optional<std::string> stateLine() const;
  // Whether the body shows a preview cut short, which the sheet says in its foot.
  bool shownInPart() const;

  // Runs after every state change.
  void onChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() {
    if (onChange_) onChange_();
  }

  EditorStore& store_;
  std::optional<EditorModRun> run_;          // as the board gave it, its report the preview
  std::optional<std::string> whole_;         // the whole report, once read
  std::optional<std::string> error_;         // why it could not be read
  bool loading_ = false;
  std::uint64_t opening_ = 0;                // which opening an answer belongs to
  std::function<void()> onChange_;
  // Set while this model lives; answers arriving after it are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvan::editor
