// DaemonLogScrub: removes everything but the plain "quorvan: " lines from the daemon's
// log, so that no diagnostic detail ("quorvan [" trace lines may name URLs, window
// titles and paths) survives once the user has switched diagnostics off.
//
// The file is rewritten in place (truncated and written through the same inode), so a
// process holding it open for appending keeps writing into it. Nothing is reported or
// retried; runs on the caller's thread without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::engine::DaemonLogScrub {

inline constexpr std::string_view traceStem = "quorvan [";
inline constexpr std::string_view keptStem = "quorvan: ";
// A log whose file name begins with this is never scrubbed.
inline constexpr std::string_view devLogPrefix = "quorvan-dev";

// The number of lines removed; 0 means the file was left untouched (missing,
// unreadable, a development log, no trace bytes, or nothing to remove).
int64_t run(const std::string& path);

}  // namespace quorvan::engine::DaemonLogScrub
