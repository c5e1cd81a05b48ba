// UtteranceWitness: the fingerprint of a transcript line's text that a client hands
// back to delete exactly that line: SHA-256 of the UTF-8 bytes as 64 lower-case hex
// digits. A stale witness means the line changed since the client saw it. Pure.
#pragma once

#include <string>
#include <string_view>

namespace quorvan::engine {

struct UtteranceWitness {
  static std::string of(std::string_view text);
};

}  // namespace quorvan::engine
