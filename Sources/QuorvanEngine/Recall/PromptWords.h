// PromptIDs and PromptWords: what an agent's prompt gives the priming lanes: the
// memory ids it names ("m:" and digits) and a handful of distinctive words. Pure.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

struct PromptIDs {
  // The memory ids named, without repeats, in order of first appearance.
  static std::vector<std::int64_t> ids(std::string_view text);
};

struct PromptWords {
  static constexpr std::size_t minWordLength = 3;
  static constexpr std::size_t maxWords = 8;
  static const std::set<std::string>& stop();
  // At most maxWords distinctive words, in order of first appearance.
  static std::vector<std::string> words(std::string_view text);
  // The words joined with single spaces.
  static std::string query(std::string_view text);
};

}  // namespace quorvan::engine
