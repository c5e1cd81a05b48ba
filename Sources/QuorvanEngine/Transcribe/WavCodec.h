// WavCodec: builds and reads segment WAV files. Readers walk the RIFF chunks from
// byte 12 and take the "data" chunk's range (cut at the end of the bytes when its
// declared size runs past them); the "fmt " chunk is not read, every file is taken to
// be 16 kHz mono 16-bit. Files come from disk and from the tools, so a short,
// truncated or foreign file answers nothing or a cut range, never a crash. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"

namespace quorvan::engine {

struct WavCodec {
  // The 44-byte header for a data size; dataBytes must lie in 0...Wav::maxDataBytes
  // (std::invalid_argument otherwise: no header describes such a file).
  static Bytes header(long long dataBytes);
  static Bytes encode(const std::vector<std::int16_t>& samples);
  static Bytes wrap(const Bytes& pcm);
  // Seconds of the "data" chunk's bytes; nothing below 44 bytes or without "data".
  static std::optional<double> durationSeconds(const Bytes& wav);
  static std::optional<Bytes> pcmBytes(const Bytes& wav);
};

}  // namespace quorvan::engine
