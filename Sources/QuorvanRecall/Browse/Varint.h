// Varint: unsigned LEB128, seven bits a byte, lowest group first, bit 7 set on every
// byte but the last. The codec of the browse index's packed posting lists. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvan::recall {

using Bytes = std::vector<std::uint8_t>;

namespace Varint {

// `value` must be 0 or more; a negative value is a programming error.
void encode(std::int64_t value, Bytes& into);
Bytes encoded(std::int64_t value);
// One value at `position`; none (position unchanged) at the end, inside a cut value,
// on an eleventh byte or above 2^63 - 1.
std::optional<std::int64_t> decode(std::span<const std::uint8_t> bytes, std::ptrdiff_t& position);
std::optional<std::vector<std::int64_t>> decodeAll(std::span<const std::uint8_t> bytes);

}  // namespace Varint
}  // namespace quorvan::recall
