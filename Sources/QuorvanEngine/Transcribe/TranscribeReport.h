// TranscribeReport: the transcription tool's answer for one WAV file, printed as one
// JSON object on its standard output:
//   {"rows": [{"offset": n, "text": s, "words"?: [{"offset": n, "end": n, "word": s}]}],
//    "processed_seconds": n, "mic_floor_dropped_seconds"?: n}
// Reading is all or nothing: a missing required key or a value of the wrong type
// anywhere makes the whole report unreadable. Unknown keys are ignored; an optional
// key holding null is absent; "words": [] is an empty, present list. The output is
// outside input, so numbers must also be finite. Values; pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

struct TranscribeWord {
  double offset = 0;  // seconds from the start of the WAV file
  double end = 0;
  std::string word;
  friend bool operator==(const TranscribeWord&, const TranscribeWord&) = default;
};

struct TranscribeRow {
  double offset = 0;
  std::string text;
  std::optional<std::vector<TranscribeWord>> words;
  friend bool operator==(const TranscribeRow&, const TranscribeRow&) = default;
};

struct TranscribeReport {
  std::vector<TranscribeRow> rows;
  double processedSeconds = 0;
  std::optional<double> micFloorDroppedSeconds;
  friend bool operator==(const TranscribeReport&, const TranscribeReport&) = default;

  // Nothing when the text is not exactly one readable report.
  static std::optional<TranscribeReport> decode(std::string_view json);
  // Absent optionals are left out.
  std::string encode() const;
};

}  // namespace quorvan::engine
