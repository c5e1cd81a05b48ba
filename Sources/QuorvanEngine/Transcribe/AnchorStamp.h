// AnchorStamp: when a segment began, on the wall clock (seconds since 1970) and on a
// monotonic clock that keeps counting through sleep (seconds).
#pragma once

namespace quorvan::engine {

struct AnchorStamp {
  double epoch = 0;
  double mono = 0;
  friend bool operator==(const AnchorStamp&, const AnchorStamp&) = default;
};

}  // namespace quorvan::engine
