#include "QuorvanEditor/EditorFace.h"

namespace quorvan::editor {

namespace {
struct FaceRow {
  std::string_view raw, title, symbol;
  bool dividerAfter;
};
const FaceRow& row(EditorFace f) {
  static const FaceRow rows[] = {
      {"memory", "Memories", "doc.text.fill", true},
      {"meetings", "Meetings", "person.2.fill", false},
      {"moments", "Moments", "square.stack.3d.down.right", true},
      {"rules", "Rules", "scroll.fill", false},
      {"mods", "Mods", "square.grid.2x2.fill", true},
      {"scopes", "Scopes", "network", false},
  };
  return rows[static_cast<int>(f)];
}
}  // namespace

std::string_view rawValue(EditorFace f) { return row(f).raw; }
std::string_view title(EditorFace f) { return row(f).title; }
std::string_view symbol(EditorFace f) { return row(f).symbol; }
bool dividerAfter(EditorFace f) { return row(f).dividerAfter; }

std::optional<EditorFace> editorFaceFrom(std::string_view raw) {
  for (EditorFace f : kAllEditorFaces) {
    if (rawValue(f) == raw) return f;
  }
  return std::nullopt;
}

}  // namespace quorvan::editor
