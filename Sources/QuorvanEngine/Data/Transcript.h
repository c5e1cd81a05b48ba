// The records and rules of meeting transcripts that the meeting pipeline, both
// stores and the gateway share: the stream names and pipeline constants, the life
// of one recorded segment (RecordingState, RecordingRow) with the predicates that
// decide when a meeting's recording has ended, and the outcomes of deleting a line.
// Everything here is a constant, a plain value or a pure function.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

struct Transcript {
  static constexpr std::string_view meStream = "me";
  static constexpr std::string_view themStream = "them";
  static constexpr std::string_view cleanedMicStream = "mic-cleaned";
  // The only stream names a segment or a line may carry.
  static const std::set<std::string, std::less<>>& streams();
  static bool isStream(std::string_view name) { return name == meStream || name == themStream || name == cleanedMicStream; }

  static constexpr double reelCadence = 2;
  static constexpr std::int64_t attemptsCap = 5;
  static constexpr std::int64_t diarizeAttemptsCap = 5;
  static constexpr double meetingFloorSeconds = 300;
  static constexpr std::int64_t meetingFloorSpeakers = 2;
  static constexpr std::int64_t meetingFloorUnnamedFarLines = 5;
  static constexpr double speakerJoinWindow = 2;
  static constexpr double glowLagCompensation = 0.5;
  static constexpr double badgeLagCompensation = 0;
  static constexpr std::string_view scrapNameRepairMarker = "m1547_scrap_name_repair_done";
  static constexpr double micFloorMinSpeechSeconds = 0.2;
  static constexpr double micFloorVadMinDurationOn = 0.25;
  static constexpr double micFloorVadMinDurationOff = 0.1;
  static constexpr double asrMinimumInputSeconds = 0.3;
  static constexpr double micTranscribableFloorSeconds = micFloorVadMinDurationOn;
  static constexpr double emptyAudioMaxSeconds = 0.05;
  static constexpr bool muteUnreadableRecords = true;
  static constexpr double muteUnreadableGraceSeconds = 10;
  static constexpr double untimedLineWindowSeconds = 1;

  // A line's absolute time: its segment's epoch anchor plus its offset in the segment.
  static Instant resolveAt(double anchorEpoch, double offset) { return Instant(anchorEpoch + offset); }

  // End of the window [from, end) that deleting a line erases, from the line's
  // start, its spoken end (end of its last timed word) if known, and the start of
  // the next line of the same stream in the same meeting if any.
  static Instant deleteWindowEnd(Instant from, std::optional<Instant> spokenEnd, std::optional<Instant> nextSameStream);
};

enum class RecordingState { recorded, transcribing, verified, failed, failedPermanent };

// `verified` and `failedPermanent` end a segment's life.
constexpr bool isTerminal(RecordingState s) {
  return s == RecordingState::verified || s == RecordingState::failedPermanent;
}
// Over the states of every segment of one meeting (all streams):
// complete = not empty, all terminal, at least one verified;
// closed = not empty, all failedPermanent; ended = complete or closed.
bool meetingComplete(const std::vector<RecordingState>& states);
bool meetingClosed(const std::vector<RecordingState>& states);
bool meetingEnded(const std::vector<RecordingState>& states);

struct RecordingRow {
  RecordingState state = RecordingState::recorded;
  double anchorEpoch = 0;  // wall-clock seconds of the segment's first sample
  double anchorMono = 0;   // monotonic clock at the same sample
  std::int64_t attempts = 0;

  Instant at(double offset) const { return Transcript::resolveAt(anchorEpoch, offset); }
  friend bool operator==(const RecordingRow&, const RecordingRow&) = default;
};

enum class UtteranceDeleteResult { deleted, staleWitness, notFound };

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::RecordingState> {
  using E = quorvan::engine::RecordingState;
  static constexpr std::string_view typeName = "RecordingState";
  static constexpr std::array<std::pair<E, std::string_view>, 5> table{{{E::recorded, "recorded"},
                                                                        {E::transcribing, "transcribing"},
                                                                        {E::verified, "verified"},
                                                                        {E::failed, "failed"},
                                                                        {E::failedPermanent, "failed_permanent"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::engine::UtteranceDeleteResult> {
  using E = quorvan::engine::UtteranceDeleteResult;
  static constexpr std::string_view typeName = "UtteranceDeleteResult";
  static constexpr std::array<std::pair<E, std::string_view>, 3> table{
      {{E::deleted, "deleted"}, {E::staleWitness, "staleWitness"}, {E::notFound, "notFound"}}};
};
