// TextTrim: the one Unicode-aware trim every module uses, so that a day typed with a
// no-break space, a title ending in an ideographic space or a wire field with a line
// separator are all read the same way. Thread-safe, no state.
#pragma once

#include <string_view>

namespace quorvan::engine::text {

// Removes Unicode white space and line breaks from both ends (the separators of
// categories Zs, Zl, Zp, tab, line feed to carriage return and next line); without
// `lineBreaks`, only tab and the space separators (Zs, the no-break space among
// them). A byte sequence that is not valid UTF-8 is never trimmed.
std::string_view trimmed(std::string_view s, bool lineBreaks = true);

}  // namespace quorvan::engine::text
