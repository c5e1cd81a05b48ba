// Deletes one spoken line of a meeting against its witness, and when the store refuses
// (the line was renumbered, changed or removed while on screen) re-reads the transcript
// once, retries once with the line's current row id and witness, and otherwise says why
// nothing was deleted. At most two deletions and one read, strictly in turn; never
// loops. Main thread; no state between calls.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

struct EditorLineEraseResult {
  enum class Case { erased, unchanged, changed, stuck, failed };
  Case kind = Case::failed;
  std::optional<EditorTranscript> transcript;  // erased (may be absent), unchanged, changed, stuck
  std::string message;                         // failed
  friend bool operator==(const EditorLineEraseResult&, const EditorLineEraseResult&) = default;
};

namespace EditorLineEraser {
void erase(const EditorTranscript::Line& shown, const std::string& meeting, EditorStore& store,
           std::function<void(EditorLineEraseResult)> done);
}

}  // namespace quorvan::editor
