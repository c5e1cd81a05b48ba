// TextKey and TextKind: the vocabulary in which the stores tell the text index what
// changed. A kind is one of the three kinds of searchable text (memories, moments,
// meetings); a key names one note, moment or meeting. Both are plain values, safe to
// share between threads. They live in the engine so that the stores can announce
// changes without knowing the recall module that indexes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvan::engine {

enum class TextKind { memory, moment, meeting };

namespace TextKinds {

// Every loop over all kinds follows this order.
inline constexpr std::array<TextKind, 3> allCases{TextKind::memory, TextKind::moment, TextKind::meeting};

inline std::string_view rawValue(TextKind k) {
  switch (k) {
    case TextKind::memory: return "memory";
    case TextKind::moment: return "moment";
    case TextKind::meeting: return "meeting";
  }
  return "";
}

// Exact spelling only: "Memory" or "" is no kind.
inline std::optional<TextKind> fromRawValue(std::string_view raw) {
  for (auto k : allCases) {
    if (rawValue(k) == raw) return k;
  }
  return std::nullopt;
}

}  // namespace TextKinds

struct TextKey {
  struct Memory {
    static constexpr std::string_view caseName = "memory";
    std::int64_t id = 0;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  struct MomentKey {
    static constexpr std::string_view caseName = "moment";
    std::int64_t id = 0;
    friend bool operator==(const MomentKey&, const MomentKey&) = default;
  };
  struct Meeting {
    static constexpr std::string_view caseName = "meeting";
    std::string key;
    friend bool operator==(const Meeting&, const Meeting&) = default;
  };
  std::variant<Memory, MomentKey, Meeting> value;

  static TextKey memory(std::int64_t id) { return {Memory{id}}; }
  static TextKey moment(std::int64_t id) { return {MomentKey{id}}; }
  static TextKey meeting(std::string key) { return {Meeting{std::move(key)}}; }

  TextKind kind() const { return static_cast<TextKind>(value.index()); }
  // The number of a memory or moment key; none for a meeting.
  std::optional<std::int64_t> number() const {
    if (const auto* m = std::get_if<Memory>(&value)) return m->id;
    if (const auto* m = std::get_if<MomentKey>(&value)) return m->id;
    return std::nullopt;
  }
  // The textual form used in messages: moment(42), meeting("zoom:1").
  std::string description() const {
    if (const auto* m = std::get_if<Meeting>(&value)) return "meeting(\"" + m->key + "\")";
    return std::string(TextKinds::rawValue(kind())) + "(" + std::to_string(*number()) + ")";
  }

  friend bool operator==(const TextKey&, const TextKey&) = default;
  // Case first, then payload: the order of ordered sets and maps of keys.
  friend bool operator<(const TextKey& a, const TextKey& b) {
    if (a.value.index() != b.value.index()) return a.value.index() < b.value.index();
    if (const auto* m = std::get_if<Meeting>(&a.value)) return m->key < std::get<Meeting>(b.value).key;
    return *a.number() < *b.number();
  }
};

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::TextKey> {
  std::size_t operator()(const quorvan::engine::TextKey& k) const noexcept {
    std::size_t h = k.value.index();
    const std::size_t p = k.number() ? std::hash<std::int64_t>{}(*k.number())
                                     : std::hash<std::string>{}(std::get<quorvan::engine::TextKey::Meeting>(k.value).key);
    return h * 1000003u ^ p;
  }
};
