// MeetingPresence: a recorded call's time in a day's presence by app. On a call the user
// often touches nothing for minutes (listening, talking), so the screen's samples leave
// most of the call as no one's time: the day's total would say less than the call, and
// the call's app a minute of it. Folding the calls in credits each call's time that no
// app was attended in to the app that hosted it (the app of people the call's span saw
// most of; any app seen in it when none of those was; a row of its own when none was), as
// attended time, so that the call is counted once, and in the day's total, the app's and
// the time with humans alike.
//
// Pure; any thread.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

struct MeetingPresence {
  // The row that takes a call's time when no app's samples fall in it.
  static constexpr std::string_view callRow = "Meeting";
  static void fold(std::vector<AppPresence>& rows, const std::vector<std::pair<Instant, Instant>>& calls);
};

}  // namespace quorvan::engine
