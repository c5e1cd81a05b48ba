// Recognizer: the speech-recognition seam of quorvan-transcribe. One recogniser per
// process; recognize() turns 16 kHz mono samples into the recognised text and, when
// the engine has them, word timings in seconds from the start of the samples. The
// live one is PocketSphinxRecognizer; tests give fixed results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::speech {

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
  virtual Recognition recognize(const std::vector<float>& samples) = 0;
};

}  // namespace quorvan::speech
