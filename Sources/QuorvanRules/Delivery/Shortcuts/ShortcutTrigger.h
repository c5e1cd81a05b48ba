// ShortcutTrigger: what an agent prompt asks of the user's shortcuts, read only from
// the prompt's head: "\name argument" fires a shortcut, "\" alone lists them, "?" or
// "\?" alone asks for the memory card, "\? name" asks about one shortcut. Names are
// capped at 64 characters as the user sees them (grapheme clusters).
// Pure and total: nothing here throws or touches a store.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

}  // namespace quorvan::rules
