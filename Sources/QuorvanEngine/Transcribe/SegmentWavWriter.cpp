#include "QuorvanFoundations/Error.h"
#include "QuorvanEngine/Transcribe/SegmentWavWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace quorvan::engine {

namespace {

// Writes as much as it can; answers the bytes written and, when short, the error.
std::size_t writeAll(int fd, const std::uint8_t* p, std::size_t n, int& error) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return done;
    }
    if (w == 0) {
      error = EIO;
      return done;
    }
    done += static_cast<std::size_t>(w);
  }
  return done;
}

bool patch32(int fd, off_t at, std::uint32_t v, int& error) {
  if (::lseek(fd, at, SEEK_SET) != at) {
    error = errno;
    return false;
  }
  const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  return writeAll(fd, b, 4, error) == 4;
}

}  // namespace

SegmentWavWriter::SegmentWavWriter(std::string url) : url_(std::move(url)) {
  handle_ = ::open(url_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (handle_ < 0) throw quorvan::SystemError(errno, "cannot open " + url_);
  // An existing file keeps its old mode through O_TRUNC: make it owner-only again.
  const Bytes header = WavCodec::header(0);
  int err = 0;
  if (::fchmod(handle_, 0600) != 0 || writeAll(handle_, header.data(), header.size(), err) != header.size() ||
      ::lseek(handle_, 0, SEEK_END) < 0) {
    if (err == 0) err = errno;
    ::close(handle_);
    handle_ = -1;
    throw quorvan::SystemError(err, "cannot prepare " + url_);
  }
}

SegmentWavWriter::~SegmentWavWriter() { close(); }

bool SegmentWavWriter::append(const std::vector<std::int16_t>& samples) {
  if (closed_ || failure_) return false;
  if (samples.empty()) return true;
  // Past the header's limit the size fields could not describe the file: drop.
  if (samples_ + static_cast<std::int64_t>(samples.size()) > maxSamples) return false;
  // The file holds 16-bit little-endian samples: on a little-endian machine those are the
  // samples' own bytes, copied in one go into a buffer kept between calls (a segment's
  // batches come a few a second, each written with one call).
  const std::size_t n = samples.size();
  bytes_.resize(n * 2);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes_.data(), samples.data(), n * 2);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = static_cast<std::uint16_t>(samples[i]);
      bytes_[2 * i] = static_cast<std::uint8_t>(u);
      bytes_[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
  }
  int error = 0;
  const std::size_t wrote = writeAll(handle_, bytes_.data(), bytes_.size(), error);
  const std::size_t whole = wrote / 2;
  const std::int16_t* p = samples.data();
  std::int32_t peak = maxAbs_;
  for (std::size_t i = 0; i < whole; ++i) {
    const std::int32_t v = p[i] < 0 ? -std::int32_t(p[i]) : std::int32_t(p[i]);
    if (v > peak) peak = v;
  }
  maxAbs_ = peak;
  samples_ += static_cast<std::int64_t>(whole);
  if (wrote == bytes_.size()) return true;
  // Keep only whole samples, so that the file holds exactly what the header will say.
  failure_ = error;
  const auto keep = static_cast<off_t>(WavCodec::header(0).size()) + static_cast<off_t>(samples_ * 2);
  if (::ftruncate(handle_, keep) == 0) (void)::lseek(handle_, keep, SEEK_SET);
  return false;
}

std::int64_t SegmentWavWriter::close() {
  if (closed_) return samples_;
  closed_ = true;
  const auto dataSize = static_cast<std::uint32_t>(samples_ * 2);
  int error = 0;
  if (!patch32(handle_, 4, dataSize + 36, error) || !patch32(handle_, 40, dataSize, error)) {
    if (!failure_) failure_ = error;
  }
  if (::close(handle_) != 0 && !failure_) failure_ = errno;
  handle_ = -1;
  return samples_;
}

}  // namespace quorvan::engine
