// Memory types as rows with counts: the type shelf of the memories face, the rules count
// beside the rail's Rules entry, the types with faces of their own, and plural words.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEditor/EditorQuery.h"

namespace quorvan::editor {

struct TypeShelfRow {
  std::string name;
  std::int64_t count = 0;
  bool matchedNothing = false;
  friend bool operator==(const TypeShelfRow&, const TypeShelfRow&) = default;
};

namespace TypeShelf {
// One row per standing count, in standing order; a narrowed answer's counts replace them.
std::vector<TypeShelfRow> rows(const std::vector<EditorCount>& standing, const EditorAnswer& answer);
}  // namespace TypeShelf

namespace RailCounts {
// "rule" and "mod": types the editor shows on faces of their own.
const std::set<std::string>& governedTypes();
inline bool isGoverned(std::string_view type) { return type == "rule" || type == "mod"; }
std::int64_t rules(const std::vector<EditorCount>& standing);
}  // namespace RailCounts

namespace TypeWords {
std::string pluralized(std::string_view word);
}  // namespace TypeWords

}  // namespace quorvan::editor
