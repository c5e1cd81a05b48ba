// The transport's frame decoder takes bytes from any local process that can reach the
// socket: it must refuse or decode, never crash or over-read.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "QuorvanTransport/TransportError.h"
#include "QuorvanTransport/internal/FrameCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::transport;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::deque<std::shared_ptr<OwnedFd>> fds;
  try {
    if (in.size() >= internal::kHeaderBytes) internal::bodyLength(in.substr(0, internal::kHeaderBytes));
    internal::Frame f = internal::decodeBody(in, fds);
    auto again = internal::encodeFrame(f);
    (void)again;
  } catch (const TransportError&) {
  }
  return 0;
}
