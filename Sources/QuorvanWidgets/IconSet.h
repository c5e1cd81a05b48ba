// IconSet: the drawings of the fetched icon set (Tabler Icons, MIT) that stand for the
// apps' symbol names, compiled in from Sources/QuorvanWidgets/IconSet.names. Each is a
// 24-unit SVG drawn in "currentColor"; SymbolIcons fills in the ink. Constant data, safe
// from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::widgets::IconSet {

// Symbol name and SVG text, in the order of the names file.
const std::vector<std::pair<std::string_view, std::string_view>>& drawings();
// The SVG text for a symbol name, or nothing when the set does not stand for it.
std::optional<std::string_view> drawing(std::string_view symbol);

}  // namespace quorvan::widgets::IconSet
