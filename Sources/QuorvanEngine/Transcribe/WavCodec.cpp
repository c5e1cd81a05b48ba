#include "QuorvanEngine/Transcribe/WavCodec.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "QuorvanEngine/Transcribe/Wav.h"

namespace quorvan::engine {

namespace {

void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putCode(Bytes& b, const char* code) { b.insert(b.end(), code, code + 4); }

std::uint32_t read32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The byte range [first, second) of the first chunk with the code.
std::optional<std::pair<std::size_t, std::size_t>> findChunk(const Bytes& wav, const char* code) {
  std::size_t pos = 12;
  while (pos <= wav.size() && wav.size() - pos >= 8) {
    const std::uint32_t size = read32(wav, pos + 4);
    const std::size_t body = pos + 8;
    const std::size_t left = wav.size() - body;
    if (std::memcmp(&wav[pos], code, 4) == 0) return std::make_pair(body, body + std::min<std::size_t>(size, left));
    if (size > left) return std::nullopt;  // the next chunk would lie past the end
    pos = body + size + (size % 2);
  }
  return std::nullopt;
}

}  // namespace

Bytes WavCodec::header(long long dataBytes) {
  if (dataBytes < 0 || dataBytes > Wav::maxDataBytes) throw std::invalid_argument("WAV data size out of range");
  const auto size = static_cast<std::uint32_t>(dataBytes);
  Bytes h;
  h.reserve(Wav::headerBytes);
  putCode(h, "RIFF");
  put32(h, size + 36);
  putCode(h, "WAVE");
  putCode(h, "fmt ");
  put32(h, 16);
  put16(h, 1);
  put16(h, Wav::channels);
  put32(h, Wav::sampleRate);
  put32(h, Wav::byteRate);
  put16(h, Wav::bytesPerFrame);
  put16(h, Wav::bitsPerSample);
  putCode(h, "data");
  put32(h, size);
  return h;
}

Bytes WavCodec::encode(const std::vector<std::int16_t>& samples) {
  Bytes out = header(static_cast<long long>(samples.size()) * 2);
  out.reserve(out.size() + samples.size() * 2);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

Bytes WavCodec::wrap(const Bytes& pcm) {
  Bytes out = header(static_cast<long long>(pcm.size()));
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

std::optional<double> WavCodec::durationSeconds(const Bytes& wav) {
  if (wav.size() < static_cast<std::size_t>(Wav::headerBytes)) return std::nullopt;
  const auto range = findChunk(wav, "data");
  if (!range) return std::nullopt;
  return double(range->second - range->first) / double(Wav::byteRate);
}

std::optional<Bytes> WavCodec::pcmBytes(const Bytes& wav) {
  const auto range = findChunk(wav, "data");
  if (!range) return std::nullopt;
  return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(range->first),
               wav.begin() + static_cast<std::ptrdiff_t>(range->second));
}

}  // namespace quorvan::engine
