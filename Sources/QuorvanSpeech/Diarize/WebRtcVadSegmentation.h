// WebRtcVadSegmentation: the built-in SegmentationModel. It runs the voice-activity
// detector of libwebrtc-audio-processing (Gaussian mixture models over six sub-band
// energies, with its own hangover) on 10-ms frames, fresh for every 10-s piece so a
// piece's answer depends on that piece alone, and scores a model frame as "one
// speaker" by the share of its audio the detector called voiced (else "no speaker").
// Frames quieter than an energy floor are never speech. Deterministic.
#pragma once

#include "QuorvanSpeech/Diarize/SegmentationModel.h"

namespace quorvan::speech {

class WebRtcVadSegmentation final : public SegmentationModel {
 public:
  // mode: the detector's aggressiveness, 0 (least) to 3 (most).
  explicit WebRtcVadSegmentation(int mode = 2);
  ~WebRtcVadSegmentation() override;
  WebRtcVadSegmentation(const WebRtcVadSegmentation&) = delete;
  WebRtcVadSegmentation& operator=(const WebRtcVadSegmentation&) = delete;

  std::vector<float> predict(const float* audio) override;
  std::size_t frames() const override { return 592; }

 private:
  void* vad_;
  int mode_;
};

}  // namespace quorvan::speech
