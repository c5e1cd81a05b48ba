// Address: the one spelling under which web page addresses are stored, compared and
// counted. Letter case of scheme and host, a leading "www.", default ports, a
// trailing slash, query order, click-tracking and session parameters and the
// spelling of escapes all fold away; user name and password never survive.
// Pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine::Address {

// The canonical form of an http or https address with a host, or none.
std::optional<std::string> canonical(std::string_view text);

// Percent escapes of unreserved characters decoded, every other escape in upper case,
// malformed escapes kept as written.
std::string normalizeEscapes(std::string_view s);

}  // namespace quorvan::engine::Address
