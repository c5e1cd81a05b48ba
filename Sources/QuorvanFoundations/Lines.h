// Splitting stored texts into lines, the one way every store and reader counts them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

// Splits at every "\n": a text without line feeds is one line, "" gives one empty
// line, and a trailing "\n" gives a last empty line.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace quorvan::engine
