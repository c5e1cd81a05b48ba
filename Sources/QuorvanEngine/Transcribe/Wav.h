// Wav: the one audio file format the system keeps and hands to its tools: PCM,
// one channel, 16 000 samples per second, 16-bit signed little-endian samples,
// behind the plain 44-byte RIFF header.
#pragma once

namespace quorvan::engine {

struct Wav {
  static constexpr int sampleRate = 16000;
  static constexpr int channels = 1;
  static constexpr int bitsPerSample = 16;
  static constexpr int bytesPerFrame = 2;
  static constexpr int byteRate = 32000;
  static constexpr int headerBytes = 44;
  // data size + 36 must fit the RIFF size field.
  static constexpr long long maxDataBytes = 4294967259LL;
};

}  // namespace quorvan::engine
