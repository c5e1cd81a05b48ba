// UserDateText: a point in time as the user reads it in their own language: the
// abbreviated date and the short time of the current locale and zone ("Jul 25, 2026,
// 9:41 AM" in American English). For display only; never parse it back. Any thread.
#pragma once

#include <string>

namespace quorvan::text {

// "" when the instant cannot be formatted.
std::string userDateTime(double seconds);

}  // namespace quorvan::text
