// VadProcessor: finds the stretches of speech in 16 kHz mono audio. The audio goes
// to the segmentation model (SegmentationModel) in 10-s pieces; a frame is speech
// unless its best powerset class is "no speaker" (ties to the lowest class); speech
// frames join into segments, pauses of at most minDurationOff are bridged and
// segments shorter than minDurationOn dropped, once over all pieces. A file is read
// a minute at a time, so its length never decides the memory it takes. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanSpeech/Diarize/SegmentationModel.h"

namespace quorvan::speech {

class WavFile;

struct VADSegment {
  double start = 0;
  double end = 0;
  friend bool operator==(const VADSegment&, const VADSegment&) = default;
};

class VADModelNotLoaded : public Error {
 public:
  VADModelNotLoaded() : Error("modelNotLoaded") {}
};

class VadProcessor {
 public:
  double minDurationOn = 0.25;
  double minDurationOff = 0.1;

  // Loads the segmentation model described by the file at `path` (a JSON descriptor
  // naming a built-in backend, {"backend": "webrtc-vad", "mode": 0-3}); false when it
  // is missing, unreadable or names no backend we have. A failure keeps an earlier model.
  bool loadModel(const std::string& path);
  // The built-in backend with its default settings.
  void useBuiltIn();
  // Any backend (tests).
  void setModel(std::unique_ptr<SegmentationModel> model) { model_ = std::move(model); }

  // Throws VADModelNotLoaded, or WavParseError for a file that is not 16 kHz 16-bit mono PCM.
  std::vector<VADSegment> processFileThrowing(const std::string& path);
  // The same over a file already open; throws VADModelNotLoaded.
  std::vector<VADSegment> processWav(const WavFile& wav);
  // Throws VADModelNotLoaded; no samples give no segments.
  std::vector<VADSegment> processSamples(const float* samples, std::int64_t count);

  // The steps, exposed for their tests.
  static std::vector<VADSegment> powerset(const std::vector<float>& scores, std::size_t frames, double offset);
  std::vector<VADSegment> mergeSegments(std::vector<VADSegment> segments) const;

 private:
  std::vector<VADSegment> piece(const float* samples, std::size_t count, double offset);

  std::unique_ptr<SegmentationModel> model_;
};

}  // namespace quorvan::speech
