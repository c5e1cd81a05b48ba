// SetupLog: the plain-text log of what happened during setup, shared by the onboarding
// journey and the menu-bar app: "quorvan-journey.log" in the product's logs folder.
// Each line is "<ISO 8601 UTC time of the call> <text>\n", appended by one owned
// background thread per process in the order of the calls; the file is opened in
// append mode for each line, so several processes can share it. A line that cannot
// be written is dropped silently; the log is never truncated or rotated.
// Thread-safe.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quorvan::kit::SetupLog {

inline constexpr std::string_view fileSuffix = "-journey.log";

// <logs folder>/quorvan-journey.log for the user folders in force, computed each use.
std::string path();
// Queues one line stamped with the time of the call.
void line(std::string text);
// Waits until every line queued so far has been written (tests, and before exit).
void flush();
// The line written for a text at a moment.
std::string format(std::time_t at, std::string_view text);
// Appends bytes to a file (created 0600), retrying interrupted writes; false on failure.
bool append(const std::string& path, std::string_view bytes);

}  // namespace quorvan::kit::SetupLog
