// Segment WAV files come back from disk and from the speech tools: any bytes must give
// a duration and a data range inside the buffer, or nothing, never a crash.
#include <cstddef>
#include <cstdint>

#include "QuorvanEngine/Transcribe/WavCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::engine;
  const Bytes wav(data, data + size);
  const auto duration = WavCodec::durationSeconds(wav);
  const auto pcm = WavCodec::pcmBytes(wav);
  if (pcm && pcm->size() > size) __builtin_trap();
  if (duration && (*duration < 0 || *duration * 32000 > double(size))) __builtin_trap();
  return 0;
}
