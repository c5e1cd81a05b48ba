// Recognizer: the speech-recognition seam of quorvan-transcribe. One recogniser per
// process; recognize() turns a 16 kHz mono WAV file into the recognised text and, when
// the engine has them, word timings in seconds from the start of the file. The file
// is read in bounded stretches as the recogniser goes: a recording's length must never
// decide the tool's memory. Given a journal, the recogniser takes the stretches an
// earlier run finished from it and records each one it finishes, so a run stopped
// part-way is continued, not repeated. The live one is PocketSphinxRecognizer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::speech {

class StretchJournal;
class WavFile;

struct RecognizedWord {
  std::string text;
  double start = 0;
  double end = 0;
  friend bool operator==(const RecognizedWord&, const RecognizedWord&) = default;
};

struct Recognition {
  std::string text;
  std::optional<std::vector<RecognizedWord>> words;  // none: the engine gave no timings
};

// The models cannot be found or loaded.
class ModelNotReady : public Error {
 public:
  using Error::Error;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Throws Error when the file cannot be read whole or the engine fails.
  virtual Recognition recognize(const WavFile& audio, StretchJournal* journal) = 0;
  Recognition recognize(const WavFile& audio) { return recognize(audio, nullptr); }
};

}  // namespace quorvan::speech
