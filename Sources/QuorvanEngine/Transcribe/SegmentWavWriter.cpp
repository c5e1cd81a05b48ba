#include "QuorvanFoundations/Error.h"
#include "QuorvanEngine/Transcribe/SegmentWavWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace quorvan::engine {

namespace {

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void patch32(int fd, off_t at, std::uint32_t v) {
  if (::lseek(fd, at, SEEK_SET) != at) return;  // a failed move writes nothing
  const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  (void)writeAll(fd, b, 4);
}

}  // namespace

SegmentWavWriter::SegmentWavWriter(std::string url) : url_(std::move(url)) {
  handle_ = ::open(url_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (handle_ < 0) throw quorvan::SystemError(errno, "cannot open " + url_);
  // An existing file keeps its old mode through O_TRUNC: make it owner-only again.
  const Bytes header = WavCodec::header(0);
  if (::fchmod(handle_, 0600) != 0 || !writeAll(handle_, header.data(), header.size()) ||
      ::lseek(handle_, 0, SEEK_END) < 0) {
    const int err = errno;
    ::close(handle_);
    handle_ = -1;
    throw quorvan::SystemError(err, "cannot prepare " + url_);
  }
}

SegmentWavWriter::~SegmentWavWriter() { close(); }

void SegmentWavWriter::append(const std::vector<std::int16_t>& samples) {
  if (closed_ || samples.empty()) return;
  // Past the header's limit the size fields could not describe the file: drop.
  if (samples_ + static_cast<std::int64_t>(samples.size()) > maxSamples) return;
  Bytes bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s)));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    maxAbs_ = std::max(maxAbs_, std::abs(static_cast<std::int32_t>(s)));
  }
  (void)writeAll(handle_, bytes.data(), bytes.size());
  samples_ += static_cast<std::int64_t>(samples.size());
}

std::int64_t SegmentWavWriter::close() {
  if (closed_) return samples_;
  closed_ = true;
  const auto dataSize = static_cast<std::uint32_t>(samples_ * 2);
  patch32(handle_, 4, dataSize + 36);
  patch32(handle_, 40, dataSize);
  ::close(handle_);
  handle_ = -1;
  return samples_;
}

}  // namespace quorvan::engine
