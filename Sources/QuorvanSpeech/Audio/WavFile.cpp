#include "QuorvanSpeech/Audio/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quorvan::speech {

namespace {

std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads exactly n bytes at offset, or fewer at end of file or on an error.
std::size_t preadAll(int fd, void* out, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(out) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// A chunk header at `at`: four printable characters and a size that fits the file.
bool chunkAt(int fd, std::uint64_t at, std::uint64_t size) {
  unsigned char chunk[8];
  if (at + 8 > size || preadAll(fd, chunk, 8, at) < 8) return false;
  for (int i = 0; i < 4; ++i)
    if (chunk[i] < 0x20 || chunk[i] > 0x7e) return false;
  return at + 8 + u32(chunk + 4) <= size;
}

}  // namespace

WavInfo WavFile::parseHeader(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw WavParseError("Failed to stat WAV file");
  if (!S_ISREG(st.st_mode)) throw WavParseError(S_ISDIR(st.st_mode) ? "a folder, not a WAV file" : "not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 12) throw WavParseError("Invalid WAV file (too small)");
  unsigned char head[12];
  if (preadAll(fd, head, 12, 0) < 12) throw WavParseError("Failed to read WAV header");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    throw WavParseError("Invalid WAV header (missing RIFF/WAVE)");
  WavInfo info;
  bool fmt = false, data = false;
  std::uint64_t at = 12;
  while (at + 8 <= size && !(fmt && data)) {
    unsigned char chunk[8];
    if (preadAll(fd, chunk, 8, at) < 8) throw WavParseError("Failed to read WAV header");
    const std::uint32_t chunkSize = u32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunkSize < 16) throw WavParseError("Invalid WAV fmt chunk (shorter than 16 bytes)");
      unsigned char f[16];
      if (preadAll(fd, f, 16, at + 8) < 16) throw WavParseError("Failed to read WAV header");
      info.audioFormat = u16(f);
      info.channels = u16(f + 2);
      info.sampleRate = u32(f + 4);
      info.bitsPerSample = u16(f + 14);
      fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      info.dataOffset = at + 8;
      info.dataSize = chunkSize;
      data = true;
    }
    at += 8 + std::uint64_t(chunkSize) + (chunkSize & 1u);
  }
  if (!fmt || !data) throw WavParseError("Invalid WAV file (missing fmt or data chunk)");
  const std::uint64_t rest = size - info.dataOffset;
  // A recording cut short (a crash mid-write) keeps what precedes the cut; a writer that
  // never came back to patch its header (size 0, or the streaming 0xFFFFFFFF) left its
  // samples running to the end of the file, unless another chunk follows the empty one.
  const bool unpatched =
      info.dataSize == 0xFFFFFFFFu || (info.dataSize == 0 && rest > 0 && !chunkAt(fd, info.dataOffset, size));
  if (unpatched || info.dataSize > rest) info.dataSize = rest;
  return info;
}

WavFile::WavFile(const std::string& path) {
  // Opened without blocking and checked before anything is read: opening a named pipe
  // for reading waits for a writer that may never come, and a device or a pipe is no
  // recording. Reads of a regular file never block, so the flag changes nothing after.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) throw WavParseError("Failed to open audio file at " + path + ": " + std::strerror(errno));
  try {
    info_ = parseHeader(fd_);
    if (info_.sampleRate != rate)
      throw WavParseError("Unsupported WAV sample rate " + std::to_string(info_.sampleRate) + "Hz; expected 16000Hz");
    if (info_.channels != 1 || info_.bitsPerSample != 16 || info_.audioFormat != 1)
      throw WavParseError("Unsupported WAV format: require 16-bit PCM mono");
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

WavFile::~WavFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<float> WavFile::read(std::uint64_t start, std::uint64_t count) const {
  const std::uint64_t total = sampleCount();
  if (start >= total) return {};
  count = std::min(count, total - start);
  std::vector<unsigned char> bytes(count * 2);
  const std::size_t got = preadAll(fd_, bytes.data(), bytes.size(), info_.dataOffset + 2 * start);
  std::vector<float> out(got / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<std::int16_t>(u16(&bytes[2 * i]))) * (1.0f / 32768.0f);
  return out;
}

void writeWav16k(const std::string& path, const std::vector<std::int16_t>& samples) {
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  unsigned char h[44];
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put16 = [&](int at, std::uint16_t v) {
    h[at] = static_cast<unsigned char>(v);
    h[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(h, "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, 16000);
  put32(28, 32000);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(40, data);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(h), 44);
  for (auto s : samples) {
    const char b[2] = {static_cast<char>(s & 0xff), static_cast<char>((s >> 8) & 0xff)};
    out.write(b, 2);
  }
  if (!out) throw Error("cannot write " + path);
}

}  // namespace quorvan::speech
