// WavFile: reads the speech tools' input, a RIFF/WAVE file of 16-bit PCM mono at
// 16 kHz, with positioned reads on one descriptor. open() walks the chunks ("fmt "
// and "data" in any order, odd sizes padded, others skipped) and refuses, with a
// WavParseError naming why, anything that is not exactly that format: a tool must
// never take an unreadable file for silence. A data chunk cut short by the end of the
// file, or left unpatched (size 0 or 0xFFFFFFFF) by a writer that stopped, is read up
// to the end of the file: what was recorded before a crash is still audio. Reads of the
// data are bounded by the chunk. One object per thread; reads are positioned, so several threads may share
// one read-only object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::speech {

class WavParseError : public Error {
 public:
  using Error::Error;
};

struct WavInfo {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t audioFormat = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataSize = 0;
};

class WavFile {
 public:
  static constexpr std::uint32_t rate = 16000;

  // Opens and checks the file; throws WavParseError.
  explicit WavFile(const std::string& path);
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // The header alone, from an open descriptor (any format); throws WavParseError.
  static WavInfo parseHeader(int fd);

  const WavInfo& info() const { return info_; }
  std::uint64_t sampleCount() const { return info_.dataSize / 2; }
  double durationSeconds() const { return double(sampleCount()) / rate; }
  // Samples [start, start + count) clipped to the data, as floats in [-1, 1) (x/32768).
  // Answers fewer on a read error or a file cut short under it.
  std::vector<float> read(std::uint64_t start, std::uint64_t count) const;
  std::vector<float> readAll() const { return read(0, sampleCount()); }

 private:
  int fd_ = -1;
  WavInfo info_;
};

// Writes 16-bit mono 16 kHz samples (tests, developer modes, the benchmarks' inputs).
void writeWav16k(const std::string& path, const std::vector<std::int16_t>& samples);

}  // namespace quorvan::speech
