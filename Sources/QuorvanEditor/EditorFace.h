// The editor's six faces (the kinds of page the Memories window shows) with their
// titles, icons and where the rail draws a hairline, plus the type sizes and stage
// margins every editor view shares. Constants; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quorvan::editor {

enum class EditorFace { memory, meetings, moments, rules, mods, scopes };
inline constexpr EditorFace kAllEditorFaces[] = {EditorFace::memory, EditorFace::meetings, EditorFace::moments,
                                                 EditorFace::rules,  EditorFace::mods,     EditorFace::scopes};

std::string_view rawValue(EditorFace f);
std::optional<EditorFace> editorFaceFrom(std::string_view raw);
std::string_view title(EditorFace f);
std::string_view symbol(EditorFace f);
bool dividerAfter(EditorFace f);
inline bool takesScopeFilter(EditorFace f) { return f != EditorFace::scopes; }

// Font sizes in points.
namespace EditorType {
inline constexpr double title = 15;
inline constexpr double body = 15;
inline constexpr double sectionTitle = 15;
inline constexpr double toolbarGlyph = 14;
inline constexpr double door = 13;
inline constexpr double meta = 12;
inline constexpr double sectionHeader = 11;
inline constexpr double chip = 11;
}  // namespace EditorType
inline constexpr double editorTypeMultiplier = 1.0;

namespace EditorGrid {
inline constexpr double stageLeading = 35;
inline constexpr double stageTrailing = 35;
inline constexpr double stageTop = 35;
}  // namespace EditorGrid

}  // namespace quorvan::editor
