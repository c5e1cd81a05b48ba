// Fbank: 80-dimensional log-mel filterbank features of time windows of a 16 kHz WAV
// file or a float buffer, as the speaker-embedding stage reads them: 25-ms frames
// every 10 ms that lie wholly inside the window, DC removal, pre-emphasis 0.97, the
// "povey" window, a 512-point power spectrum (FFTW, single precision), 80 triangular
// mel filters from 20 Hz to Nyquist, natural log floored at 1.1920929e-7, and each
// dimension's mean over the window subtracted (that mean, the window's average
// spectrum, is kept beside the frames: the normalisation takes out the line and the
// level, and with them the voice's own spectral shape). A window shorter than 400
// samples is zero-padded to one frame. Windows are shared out among worker threads;
// result entry i is window i whatever order the workers finish in. An unreadable file
// gives no frames (and zero counts); callers that must tell check the file first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvanSpeech/Diarize/Segments.h"

namespace quorvan::speech {

struct FbankResult {
  std::vector<float> flat;              // every window's frames, 80 floats per frame
  std::vector<std::int64_t> framesPerSub;  // one entry per window, in request order
  std::vector<std::int64_t> offsets;       // where window i starts in flat, in floats
  std::vector<float> levels;               // per window, featureDim floats: each band's mean log level
  std::int64_t featureDim = 80;
};

class Fbank {
 public:
  static constexpr int melBins = 80;

  // threads: 0 = one per hardware thread.
  explicit Fbank(unsigned threads = 0) : threads_(threads) {}

  FbankResult extract(const std::string& wavPath, const std::vector<Span>& subsegments) const;
  FbankResult extract(const std::vector<float>& samples, const std::vector<Span>& subsegments) const;

  // The frames of one run of samples (at least 400), mean-normalised: frames × 80;
  // `levels`, when given, receives the 80 means taken out (zeros without frames).
  static std::vector<float> computeFeatures(const std::vector<float>& samples, std::vector<float>* levels = nullptr);

 private:
  unsigned threads_;
};

}  // namespace quorvan::speech
