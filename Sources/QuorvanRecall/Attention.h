// Attention: folds moments into one line per window and subject, with the title of
// its earliest moment and the attended seconds of all of them; a live moment counts
// up to the given present. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Moment/Moment.h"

namespace quorvan::recall {

struct AttentionGroup {
  engine::WindowID window;
  std::optional<engine::Sub> sub;
  std::string title;
  std::int64_t seconds = 0;
  friend bool operator==(const AttentionGroup&, const AttentionGroup&) = default;
};

namespace Attention {
// Groups by (window, subject); ordered by seconds descending, then first moment id.
std::vector<AttentionGroup> rollup(const std::vector<engine::Moment>& moments,
                                   std::optional<engine::Instant> now = std::nullopt);
}  // namespace Attention

}  // namespace quorvan::recall
