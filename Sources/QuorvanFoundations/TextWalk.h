// Walks over a text's user-perceived characters that stop as soon as they have their
// answer, for texts that can be megabytes long (one captured line of a log). Pure; safe
// from any thread. Defined beside the other text helpers, in Text.cpp.
#pragma once

#include <string_view>

namespace quorvan::text {

// Whether the first scalar of some user-perceived character passes `test`; the walk stops
// at the first that does, so a long text is read once at most.
bool someCharacterStartsWith(std::string_view text, bool (*test)(char32_t));

}  // namespace quorvan::text
