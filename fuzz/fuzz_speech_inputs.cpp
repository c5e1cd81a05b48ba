// The speech tools' readers of outside input: any bytes as a WAV header (through a
// memory file) either parse to a data range inside the file or throw WavParseError;
// any bytes as an NPY header parse or throw NpyError. Never a crash, never a read past
// the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/Npy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::speech;
  const int fd = ::memfd_create("wav", 0);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == ssize_t(size)) {
    try {
      const WavInfo info = WavFile::parseHeader(fd);
      if (info.dataOffset + info.dataSize > size) __builtin_trap();
    } catch (const WavParseError&) {
    }
  }
  ::close(fd);
  try {
    const auto h = Npy::parseHeader(std::string(reinterpret_cast<const char*>(data), size));
    if (h.dataOffset < 10 || std::size_t(h.dataOffset) > size) __builtin_trap();
  } catch (const NpyError&) {
  }
  return 0;
}
