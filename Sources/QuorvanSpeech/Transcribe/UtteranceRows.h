// UtteranceRows: groups recognised words into the transcription report's rows. A row
// closes after its last word when the next word starts more than 0.8 s after it ends
// or when it holds 30 words; its text is the words joined by single blanks. Without
// word timings the whole text is one row at offset 0 that runs to the end of the file
// (end = +infinity), so the speech floor always keeps it. Pure.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcribe/TranscribeReport.h"
#include "QuorvanSpeech/Transcribe/Recognizer.h"

namespace quorvan::speech {

struct TimedRow {
  double offset = 0;
  double end = 0;
  std::string text;
  std::vector<engine::TranscribeWord> words;
  friend bool operator==(const TimedRow&, const TimedRow&) = default;
};

inline constexpr double rowPauseSeconds = 0.8;
inline constexpr std::size_t rowMaxWords = 30;

std::vector<TimedRow> timedUtteranceRows(const Recognition& result);
// A reported row: the end dropped, no "words" member when there are none.
engine::TranscribeRow reportRow(const TimedRow& row);

}  // namespace quorvan::speech
