// text::concat: one string from a few parts, sized once and appended in order.
//
// Adding strings up (`std::string(a) + " - " + b`) says the same, but g++ 12 at -O2
// warns falsely on it (-Warray-bounds: "forming offset [32, 45] is out of the bounds
// [0, 32]" of the sum's temporary, in char_traits' copy when a short string's buffer is
// moved); appending to one string draws no such warning, and allocates once.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvan::text {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (const auto part : parts) out.append(part.data(), part.size());
  return out;
}

}  // namespace quorvan::text
