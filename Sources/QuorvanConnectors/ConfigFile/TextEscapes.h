// TextEscapes: the pieces of string escaping that the JSON and TOML scanners share.
// Each scanner keeps its own grammar (JSON's \/ and surrogate pairs, TOML's \e and \U)
// and its own error texts; only what both formats define alike lives here.
#pragma once

#include <optional>

namespace quorvan::connectors::TextEscapes {

// The value of one hexadecimal digit, or -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character that a backslash followed by `e` stands for, among the escapes both
// formats spell the same (\" \\ \b \f \n \r \t); absent for any other.
inline std::optional<char> shared(char e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

}  // namespace quorvan::connectors::TextEscapes
