// LinkStages: the time one gateway request took as a client saw it, split into
// stages, and rendered as one diagnostic line. A client measures the stages on a
// monotonic clock around each request; the line shows at a glance whether a slow
// request was slow in the client's queue, the transport, the daemon or the drawing.
// An immutable value; nothing is checked on construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanWire/Duration.h"

namespace quorvan::wire {

struct LinkStages {
  Duration queued{};                // waited in the client before it was sent
  Duration wire{};                  // sent to answered, the daemon's own time included
  std::optional<Duration> daemon;   // what the daemon says it spent; absent when not said
  std::optional<Duration> render;   // the client's rendering; absent when nothing was rendered
  Duration total{};                 // the whole request

  bool operator==(const LinkStages&) const = default;

  // Whole milliseconds, the fraction dropped; zero and negative spans give 0.
  static std::int64_t wholeMillis(Duration d);

  // "slow link <verb>: total=Tms queued=Qms ipc=Ims[ daemon=Dms][ render=Rms] residual=Xms".
  // Each stage is fitted into what the earlier ones left of the total (queued,
  // render, wire, daemon), so no part is negative and the parts never exceed it.
  std::string line(std::string_view verb) const;
};

}  // namespace quorvan::wire
