// Character counting for the capture trace lines: user-perceived characters, so a
// title cut at 40 never splits an accented letter or an emoji.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::engine::internal {

std::size_t characters(std::string_view text);
std::string prefixCharacters(std::string_view text, std::size_t count);

}  // namespace quorvan::engine::internal
