// Small text helpers the wire module's rules share (trimming and case folding as
// the clients and the daemon must agree on them). Thread-safe, no state.
#pragma once

#include <string>
#include <string_view>

namespace quorvan::wire::text {

// Removes Unicode white space and line breaks from both ends (the separators of
// categories Zs, Zl, Zp, tab, line feed to carriage return and next line): the
// Foundations trim (engine::text::trimmed), under the wire's name.
std::string_view trimmed(std::string_view s);
// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view s);
// Unicode lower case, locale-independent.
std::string lowercased(std::string_view s);

}  // namespace quorvan::wire::text
