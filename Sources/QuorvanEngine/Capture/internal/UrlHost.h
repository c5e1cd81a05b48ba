// The host part of an address, as a URL-components parser reads it: the authority
// after "<scheme>://", without user information, port or IPv6 brackets, letters as
// written. Absent without a scheme, without an authority, or with an empty host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine::internal {

std::optional<std::string> urlHost(std::string_view url);

}  // namespace quorvan::engine::internal
