#include "QuorvanRecall/Browse/Varint.h"

#include <cstdlib>

namespace quorvan::recall::Varint {

void encode(std::int64_t value, Bytes& into) {
  if (value < 0) std::abort();
  auto v = static_cast<std::uint64_t>(value);
  while (v >= 128) {
    into.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  into.push_back(static_cast<std::uint8_t>(v));
}

Bytes encoded(std::int64_t value) {
  Bytes out;
  encode(value, out);
  return out;
}

std::optional<std::int64_t> decode(std::span<const std::uint8_t> bytes, std::ptrdiff_t& position) {
  if (position < 0) std::abort();
  auto p = static_cast<std::size_t>(position);
  std::uint64_t value = 0;
  for (int shift = 0, count = 0;; shift += 7, ++count) {
    if (count == 10 || p >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[p++];
    const std::uint64_t group = b & 0x7F;
    if (count == 9) {
      // The tenth byte may only carry a zero group: anything else passes 2^63 - 1.
      if (group != 0) return std::nullopt;
    } else {
      value |= group << shift;
    }
    if (!(b & 0x80)) break;
  }
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  position = static_cast<std::ptrdiff_t>(p);
  return static_cast<std::int64_t>(value);
}

std::optional<std::vector<std::int64_t>> decodeAll(std::span<const std::uint8_t> bytes) {
  std::vector<std::int64_t> out;
  std::ptrdiff_t at = 0;
  while (static_cast<std::size_t>(at) < bytes.size()) {
    auto v = decode(bytes, at);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

}  // namespace quorvan::recall::Varint
