// Bytes: an opaque byte string (frames, thumbnails, line boxes, audio, favicons, reel
// pictures). The store contract never looks inside.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvan::engine {

using Bytes = std::vector<std::uint8_t>;

}  // namespace quorvan::engine
