// CompiledStamp: the "·rev N·" stamp on the first line of every compiled file, and
// DeclaredOrder, a note's own position from its "order" filter. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvanEngine/Notes/Note.h"

namespace quorvan::rules {

struct CompiledStamp {
  // Byte range [first, second) of the last well-formed stamp's digits in the first line.
  static std::optional<std::pair<std::size_t, std::size_t>> stampDigits(std::string_view text);
  static std::optional<std::int64_t> rev(std::string_view text);
  // The text without the stamp's digits, so two renderings that differ only in rev compare equal.
  static std::string stampless(std::string_view text);
};

struct DeclaredOrder {
  static constexpr std::string_view key = "order";
  static std::optional<std::int64_t> of(const engine::Note& note);
};

}  // namespace quorvan::rules
