// ReadFormat: short texts the gateway's reads write for agents: a count of seconds as
// a short duration ("59s", "50m", "1h", "2h 2m"). Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace quorvan::daemon::ReadFormat {

std::string duration(std::int64_t seconds);

}  // namespace quorvan::daemon::ReadFormat
