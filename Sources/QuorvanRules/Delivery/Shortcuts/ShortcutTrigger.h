// ShortcutTrigger: what an agent prompt asks of the user's shortcuts, read only from
// the prompt's head: "\name argument" fires a shortcut, "\" alone lists them, "?" or
// "\?" alone asks for the memory card, "\? name" asks about one shortcut.
// ShortcutLookup: which shortcut note answers a name, and the listing of shortcuts.
// Only notes at the root scope with a text "name" filter count.
// Pure and total: nothing here throws or touches a store.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"

namespace quorvan::rules {

struct ShortcutAsk {
  struct Detail {
    std::string name;
    bool operator==(const Detail&) const = default;
  };
  struct Fire {
    std::string name;
    std::optional<std::string> argument;
    bool operator==(const Fire&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Card {
    bool operator==(const Card&) const = default;
  };
  std::variant<Detail, Fire, None, List, Card> value;
  bool operator==(const ShortcutAsk&) const = default;
};

namespace ShortcutTrigger {
inline constexpr char32_t marker = U'\\';
inline constexpr char32_t frontDoor = U'?';
inline constexpr std::size_t nameCeiling = 64;

ShortcutAsk ask(std::string_view prompt);
// Format characters dropped, lower-cased, one leading backslash dropped; not trimmed.
std::string clean(std::string_view name);
}  // namespace ShortcutTrigger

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
