// ShortcutLookup: which shortcut note answers a name, and the listing of shortcuts.
// Only notes at the root scope with a text "name" filter count; the caller passes only
// notes of kind "shortcut". Pure and total: nothing here throws or touches a store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"

namespace quorvan::rules {

struct ShortcutListing {
  std::string name;
  std::string when;
  std::int64_t copies = 0;
  bool operator==(const ShortcutListing&) const = default;
};

namespace ShortcutLookup {
inline constexpr std::string_view nameKey = "name";

std::optional<std::string> name(const engine::Note& note);
// The newest root note carrying exactly this (already cleaned) name.
std::optional<engine::Note> winner(const std::vector<engine::Note>& notes, const std::string& name);
// One row per name of the root notes, sorted by name.
std::vector<ShortcutListing> listing(const std::vector<engine::Note>& notes);
// Latest edit, else creation; the first of equal times wins.
std::optional<engine::Note> newest(const std::vector<engine::Note>& notes);
// The note's title on one line, else the fallback title of its text.
std::string whenLabel(const engine::Note& note);
}  // namespace ShortcutLookup

}  // namespace quorvan::rules
