// MeetingPresence: a recorded call's time in a day's presence by app. On a call the user
// often touches nothing for minutes (listening, talking), so the screen's samples leave
// most of the call as no one's time: the day's total would say less than the call, and
// the call's app a minute of it. Folding the calls in credits each call's time that no
// app was attended in to the app that hosted it (the app of people the call's span saw
// most of; any app seen in it when none of those was; a row of its own when none was), as
// attended time, so that the call is counted once, and in the day's total, the app's and
// the time with humans alike. A call is listed by the day it began: the calls of a span
// are looked up from a day before it, so that one still on inside it (a call over
// midnight) counts there too, its part inside the span.
//
// fold is pure; callsIn reads through the reader it is given. Any thread.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

class DataReader;

struct MeetingPresence {
  // The row that takes a call's time when no app's samples fall in it.
  static constexpr std::string_view callRow = "Meeting";
  // How long before a span its calls are looked up from: no call lasts a day.
  static constexpr double lookBack = 24 * 3600;
  static void fold(std::vector<AppPresence>& rows, const std::vector<std::pair<Instant, Instant>>& calls);
  // The recorded calls that ran inside [start, end], each clipped to it, in the order
  // they began. Throws what the reader throws.
  static std::vector<std::pair<Instant, Instant>> callsIn(DataReader& reader, Instant start, Instant end);
};

}  // namespace quorvan::engine
