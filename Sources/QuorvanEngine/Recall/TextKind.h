// TextKind: the three kinds of text the text index holds (memories, moments,
// meetings), and the kind of a text key.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "QuorvanEngine/Recall/TextIndexSeam.h"

namespace quorvan::engine {

enum class TextKind { memory, moment, meeting };

namespace TextKinds {

inline constexpr std::array<TextKind, 3> allCases{TextKind::memory, TextKind::moment, TextKind::meeting};

inline std::string_view rawValue(TextKind k) {
  switch (k) {
    case TextKind::memory: return "memory";
    case TextKind::moment: return "moment";
    case TextKind::meeting: return "meeting";
  }
  return "";
}

inline std::optional<TextKind> fromRawValue(std::string_view raw) {
  for (auto k : allCases) {
    if (rawValue(k) == raw) return k;
  }
  return std::nullopt;
}

inline TextKind of(const TextKey& key) {
  if (std::holds_alternative<TextKey::Memory>(key.value)) return TextKind::memory;
  if (std::holds_alternative<TextKey::MomentKey>(key.value)) return TextKind::moment;
  return TextKind::meeting;
}

}  // namespace TextKinds

// A strict order over keys (case first, then payload), for ordered sets.
struct TextKeyLess {
  bool operator()(const TextKey& a, const TextKey& b) const {
    if (a.value.index() != b.value.index()) return a.value.index() < b.value.index();
    if (const auto* m = std::get_if<TextKey::Memory>(&a.value)) return m->id < std::get<TextKey::Memory>(b.value).id;
    if (const auto* m = std::get_if<TextKey::MomentKey>(&a.value)) return m->id < std::get<TextKey::MomentKey>(b.value).id;
    return std::get<TextKey::Meeting>(a.value).key < std::get<TextKey::Meeting>(b.value).key;
  }
};

}  // namespace quorvan::engine
