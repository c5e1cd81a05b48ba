// MicSpeechFloor: drops transcribed microphone rows under which the voice-activity
// detector heard too little speech. parseMicFloor reads "--mic-floor <minSpeech>
// <vadOn> <vadOff>" (the first occurrence; three C-locale numbers that fill their
// text); speechOverlap measures a row against the speech spans (spans are not merged;
// an open-ended row overlaps everything; a zero-length row counts as inside when its
// instant falls in a span). apply() runs the floor and fails open. Pure but apply.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanSpeech/Transcribe/UtteranceRows.h"

namespace quorvan::speech {

struct MicFloorArgs {
  double minSpeech = 0;
  double vadOn = 0;
  double vadOff = 0;
  friend bool operator==(const MicFloorArgs&, const MicFloorArgs&) = default;
};

using Spans = std::vector<std::pair<double, double>>;

std::optional<MicFloorArgs> parseMicFloor(const std::vector<std::string>& args);

namespace MicSpeechFloor {
double speechOverlap(double rowStart, double rowEnd, const Spans& spans);
bool keep(double rowStart, double rowEnd, const Spans& spans, double minSpeechSeconds);
}  // namespace MicSpeechFloor

struct FloorResult {
  std::vector<engine::TranscribeRow> rows;
  std::optional<double> droppedSeconds;  // absent when no floor ran
};

// The whole floor of the transcription path: args are the tool's arguments. Warnings
// go to standard error prefixed "quorvan-transcribe: ".
FloorResult applyMicFloor(const std::vector<std::string>& args, const std::string& wavPath,
                          const std::vector<TimedRow>& rows);

}  // namespace quorvan::speech
