// What every editor write ends in: a sentence (or a file path) saying what was written,
// or one full sentence saying why nothing was. Writers never throw. Plain value.
#pragma once

#include <string>
#include <utility>

namespace quorvan::editor {

struct EditorWriteOutcome {
  enum class Case { wrote, refused };
  Case kind = Case::wrote;
  std::string text;

  static EditorWriteOutcome wrote(std::string t) { return {Case::wrote, std::move(t)}; }
  static EditorWriteOutcome refused(std::string t) { return {Case::refused, std::move(t)}; }
  bool isWrote() const { return kind == Case::wrote; }
  friend bool operator==(const EditorWriteOutcome&, const EditorWriteOutcome&) = default;
};

}  // namespace quorvan::editor
