// PocketSphinxRecognizer: the live Recognizer over pocketsphinx with the US English
// model (/usr/share/pocketsphinx/model/en-us by default). The audio is decoded in
// stretches cut at the pauses the voice-activity scorer finds (each an utterance of
// its own, which keeps the search small and the word times local), and word times
// come from the segment iterator at 100 frames per second. Where the decoder's 10-ms
// frames fall on the sound changes what it hears in a sentence's weak words: the same
// "printer numbers to you" placed a few milliseconds later reads "printer numbers
// tail" or "now i'm rusty of", at about one placement in two. So each stretch is first
// decoded at two starts half a frame apart; when both read the same words that reading
// stands (most stretches: a reading that survives the largest shift of the frames is
// not one the placement made). When they differ, a third start between them decides
// when it agrees with either; only when all three differ is the fourth read and the
// reading most of them agree on kept (the best-scored of those that tie). The sentence
// reads the same wherever it falls, at two decodings of a stretch where the placement
// does not matter and three or `phases` where it does.
// The decoder's search carries a little from one utterance to the next, so a stretch
// read after others can come back timed a frame or two apart from one read first (as
// in a run resumed from a journal), its words so far always the same.
// Sentence marks, silences, fillers and the "(2)" pronunciation-variant suffixes are
// dropped. The decoder's own log goes nowhere; it must never reach the tool's wire.
// One thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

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

  using Recognizer::recognize;
  Recognition recognize(const WavFile& audio, StretchJournal* journal) override;

  // How many phases of the decoder's 10-ms frame a stretch is decoded at, at most.
  static constexpr int phases = 4;

  // Decodings made since construction (each one a pass of the decoder over a stretch).
  std::size_t decodings() const { return decodings_; }

 private:
  struct Decoder;
  // One decoding of a stretch: its words (times from `at`, the stretch's first sample)
  // and the decoder's path score (higher is likelier).
  struct Reading {
    std::int32_t score = std::numeric_limits<std::int32_t>::min();
    std::vector<RecognizedWord> words;
  };
  Reading decode(const std::vector<std::int16_t>& pcm, double at);
  std::unique_ptr<Decoder> decoder_;
  std::size_t decodings_ = 0;
};

// The word as reported: "<s>", "</s>", "<sil>", "[NOISE]"-style fillers and "++X++"
// give nothing; "word(2)" gives "word".
std::optional<std::string> cleanRecognizedWord(const std::string& raw);

}  // namespace quorvan::speech
