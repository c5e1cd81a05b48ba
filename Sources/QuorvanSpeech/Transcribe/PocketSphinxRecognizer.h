// PocketSphinxRecognizer: the live Recognizer over pocketsphinx with the US English
// model (/usr/share/pocketsphinx/model/en-us by default). The audio is decoded in
// stretches cut at the pauses the voice-activity scorer finds (each an utterance of
// its own, which keeps the search small and the word times local), and word times
// come from the segment iterator at 100 frames per second. Sentence marks, silences,
// fillers and the "(2)" pronunciation-variant suffixes are dropped. The decoder's
// own log goes nowhere; it must never reach the tool's wire. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "QuorvanSpeech/Transcribe/Recognizer.h"

namespace quorvan::speech {

class PocketSphinxRecognizer final : public Recognizer {
 public:
  static constexpr const char* defaultModelDir = "/usr/share/pocketsphinx/model/en-us";

  // Throws ModelNotReady when the model folder is incomplete or the decoder refuses it.
  explicit PocketSphinxRecognizer(const std::string& modelDir = defaultModelDir);
  ~PocketSphinxRecognizer() override;

  // True when the folder holds the acoustic model, the language model and the dictionary.
  static bool modelsPresent(const std::string& modelDir);

  Recognition recognize(const WavFile& audio) override;

 private:
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
};

// The word as reported: "<s>", "</s>", "<sil>", "[NOISE]"-style fillers and "++X++"
// give nothing; "word(2)" gives "word".
std::optional<std::string> cleanRecognizedWord(const std::string& raw);

}  // namespace quorvan::speech
