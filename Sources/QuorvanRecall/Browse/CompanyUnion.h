// CompanyUnion: groups company values that name one company under different
// spellings ("company:larkfield" and "company:larkfield.example"). Pure.
#pragma once

#include <string>
#include <vector>

namespace quorvan::recall::CompanyUnion {

// The text that identifies the company: the value itself without a second piece,
// the name before the first dot of a two-piece value, or the last piece.
std::string slug(const std::string& value);
// The values grouped by slug; each group sorted, groups sorted by first value.
std::vector<std::vector<std::string>> union_(const std::vector<std::string>& values);

}  // namespace quorvan::recall::CompanyUnion
