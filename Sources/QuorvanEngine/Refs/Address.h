#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine::Address {

std::optional<std::string> canonical(std::string_view text);

}  // namespace quorvan::engine::Address
