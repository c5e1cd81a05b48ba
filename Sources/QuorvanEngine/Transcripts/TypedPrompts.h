// TypedPrompts: what an agent's transcript says about the prompts the user typed so
// far: how many, and the conversation they belong to (the "uuid" of the record of
// the first typed prompt, shared by sessions that resume one conversation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::engine {

struct TypedPrompts {
  std::int64_t count = 0;
  std::optional<std::string> conversation;
  friend bool operator==(const TypedPrompts&, const TypedPrompts&) = default;
};

}  // namespace quorvan::engine
