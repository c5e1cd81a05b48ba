// The pure decisions inside the runner's callbacks: which lines of a meeting frame's
// text are looked at for names, whether the housekeeping chores may run now, and
// whether the focused window may be filmed for the meeting reel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/FocusReading.h"
#include "QuorvanEngine/Capture/MeetingLatch.h"
#include "QuorvanEngine/Distil/Meeting/MeetingQuiet.h"
#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::live::LiveRunnerCallbacks {

// The text split on every line break (line feed, vertical tab, form feed, carriage
// return, next line, line and paragraph separators), empty lines dropped, then the
// speaker as a last line when there is one.
std::vector<std::string> reelTextLines(const std::string& text, const std::optional<std::string>& speaker);

// Paused while capture is halted (even in a call); stale without a fresh reading of the
// meeting; otherwise in a call, or quiet.
engine::MeetingQuiet meetingQuiet(bool halted, const engine::MeetingBox::Snapshot& snapshot);

// Only a window that is not private and that the identity policy keeps in full.
bool reelPermit(const engine::FocusReading& reading, const engine::IdentityPolicy& identity);

}  // namespace quorvan::live::LiveRunnerCallbacks
