// SegmentWavWriter: streams one segment's samples into a WAV file (0600) without
// holding them in memory. The header says data size 0 until close() patches both size
// fields in place, so a file whose writer never closed reads as empty audio plus
// trailing bytes. append() and close() report nothing (the recorder has nowhere to
// send an error mid-call); only opening throws. Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::engine {

class SegmentWavWriter final {
 public:
  static constexpr double silencePeakFloor = 1e-4;
  // The header's size limit, in samples.
  static constexpr std::int64_t maxSamples = 2147483629;

  // Creates (or replaces) the file with a header for size 0. Throws quorvan::SystemError.
  explicit SegmentWavWriter(std::string url);
  ~SegmentWavWriter();
  SegmentWavWriter(const SegmentWavWriter&) = delete;
  SegmentWavWriter& operator=(const SegmentWavWriter&) = delete;

  void append(const std::vector<std::int16_t>& samples);
  // Patches the header and closes; answers the samples written. Later calls only answer.
  std::int64_t close();

  double peakLinear() const { return double(maxAbs_) / 32768; }
  bool isNearSilent() const { return peakLinear() <= silencePeakFloor; }
  std::int64_t written() const { return samples_; }
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  int handle_ = -1;
  std::int64_t samples_ = 0;
  std::int32_t maxAbs_ = 0;
  bool closed_ = false;
};

}  // namespace quorvan::engine
