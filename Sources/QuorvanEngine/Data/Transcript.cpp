#include "QuorvanEngine/Data/Transcript.h"

#include <algorithm>

namespace quorvan::engine {

const std::set<std::string, std::less<>>& Transcript::streams() {
  static const std::set<std::string, std::less<>> names{std::string(meStream), std::string(themStream),
                                                         std::string(cleanedMicStream)};
  return names;
}

Instant Transcript::deleteWindowEnd(Instant from, std::optional<Instant> spokenEnd,
                                    std::optional<Instant> nextSameStream) {
  if (!spokenEnd) return nextSameStream ? *nextSameStream : Instant(from.seconds + untimedLineWindowSeconds);
  // A spoken end at or before the start is no end at all: fall back to one second.
  Instant end = *spokenEnd > from ? *spokenEnd : Instant(from.seconds + untimedLineWindowSeconds);
  if (nextSameStream && *nextSameStream < end) end = *nextSameStream;
  return end;
}

bool meetingComplete(const std::vector<RecordingState>& states) {
  return !states.empty() && std::all_of(states.begin(), states.end(), isTerminal) &&
         std::any_of(states.begin(), states.end(), [](RecordingState s) { return s == RecordingState::verified; });
}

bool meetingClosed(const std::vector<RecordingState>& states) {
  return !states.empty() &&
         std::all_of(states.begin(), states.end(), [](RecordingState s) { return s == RecordingState::failedPermanent; });
}

bool meetingEnded(const std::vector<RecordingState>& states) {
  return !states.empty() && std::all_of(states.begin(), states.end(), isTerminal);
}

}  // namespace quorvan::engine
