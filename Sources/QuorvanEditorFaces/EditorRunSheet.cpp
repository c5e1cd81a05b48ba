#include "QuorvanEditorFaces/EditorRunSheet.h"

#include "QuorvanEditorFaces/EditorModsModel.h"

namespace quorvan::editor {

std::string RunSheetText::unreadable(std::string_view error) {
  return "The whole report could not be read, so this is its start: " + std::string(error);
}

void EditorRunSheet::open(const EditorModRun& run) {
  run_ = run;
  whole_.reset();
  error_.reset();
  const std::uint64_t opening = ++opening_;
  // A preview that is whole is the report; a run without a number (an older daemon)
  // cannot be asked for.
  loading_ = EditorMods::reportTruncated(run) && run.id.has_value();
  changed();
  if (!loading_) return;
  std::weak_ptr<bool> alive = alive_;
  store_.modRunReport(*run.id, [this, alive, opening](EditorRunReport answer) {
    if (alive.expired() || opening != opening_ || !run_) return;
    loading_ = false;
    if (answer.report) {
      whole_ = std::move(answer.report);
    } else {
      error_ = answer.error.value_or(std::string());
    }
    changed();
  });
}

void EditorRunSheet::close() {
  ++opening_;
  run_.reset();
  whole_.reset();
  error_.reset();
  loading_ = false;
  changed();
}

std::string EditorRunSheet::body() const {
  if (!run_) return {};
  if (!whole_) return EditorMods::story(*run_);
  auto shown = *run_;
  shown.report = whole_;
  return EditorMods::story(shown);
}

std::optional<std::string> EditorRunSheet::stateLine() const {
  if (loading_) return std::string(RunSheetText::reading);
  if (error_) return RunSheetText::unreadable(*error_);
  return std::nullopt;
}

bool EditorRunSheet::shownInPart() const { return run_ && !whole_ && EditorMods::reportTruncated(*run_); }

}  // namespace quorvan::editor
