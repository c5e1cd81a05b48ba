// SegmentWavWriter: streams one segment's samples into a WAV file (0600) without
// holding them in memory. The header says data size 0 until close() patches both size
// fields in place, so a file whose writer never closed reads as empty audio plus
// trailing bytes. Opening throws; a write that fails later (disk full, file too large,
// an I/O error) is answered by append() and kept in failure(): the writer then takes
// no more samples, cuts the file back to the whole samples it holds, and close()
// patches a header that describes exactly those. Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <optional>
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

  // False when the samples are not all in the file: the writer is closed, failed now or
  // before, or the header's limit would be passed (those samples are dropped).
  bool append(const std::vector<std::int16_t>& samples);
  // Patches the header and closes; answers the samples written. Later calls only answer.
  // A failed patch is kept in failure() like a failed write.
  std::int64_t close();
  // The error number of the first failed write, if any.
  std::optional<int> failure() const { return failure_; }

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
  std::optional<int> failure_;
  std::vector<std::uint8_t> bytes_;  // one batch as the file holds it, reused
};

}  // namespace quorvan::engine
