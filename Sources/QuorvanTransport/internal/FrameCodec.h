// FrameCodec: the byte form of one transport frame.
//
//   u32 body length (little-endian; the 4 bytes themselves not included)
//   body: u64 id, u64 replyTo (0 = not a reply), u8 flags (bit 0: wants a reply),
//         u32 entry count, then per entry: u16 key length, key bytes, u8 kind, payload
//   payloads: text and bytes = u32 length + bytes; int64 and uint64 = 8 bytes LE;
//             bool = 1 byte (0 or 1); fd array = u32 count (the descriptors travel as
//             SCM_RIGHTS ancillary data, in entry order)
//
// Decoding is strict: a frame that does not account for every byte, repeats a key,
// holds more entries than the cap, or names more descriptors than arrived (or than
// the cap) is malformed. The dictionary is flat: no value nests another. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanTransport/Message.h"

namespace quorvan::transport::internal {

inline constexpr std::uint32_t kMaxFrameBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxFdsPerFrame = 64;
// Messages hold a handful of keys; a cap keeps a frame of millions of tiny entries from
// costing far more to hold decoded than it took to send.
inline constexpr std::uint32_t kMaxEntriesPerFrame = 256;
inline constexpr std::size_t kHeaderBytes = 4;

struct Frame {
  std::uint64_t id = 0;
  std::uint64_t replyTo = 0;
  bool wantsReply = false;
  Message message;
};

struct EncodedFrame {
  std::string bytes;      // header and body
  std::vector<int> fds;   // descriptors to send with the first byte, in entry order
};

// Throws TransportError (tooLarge) when the frame would pass the size or descriptor limit.
EncodedFrame encodeFrame(const Frame& frame);

// The body length a header announces; throws TransportError (tooLarge) past the limit.
std::uint32_t bodyLength(std::string_view header);

// The fixed start of a body: id, replyTo and flags.
inline constexpr std::size_t kLeadBytes = 17;
struct Lead {
  std::uint64_t id = 0;
  std::uint64_t replyTo = 0;
  bool wantsReply = false;
};
// The lead of a body from its first kLeadBytes; throws TransportError (malformed) when
// fewer arrived or the flags are unknown.
Lead decodeLead(std::string_view firstBytes);

// Throws TransportError (malformed) when the first bytes of a body already show it
// malformed (unknown flags, more entries than the cap), so the rest of it is never read;
// does nothing while fewer than kLeadBytes + 4 bytes are given.
void refuseEarly(std::string_view firstBytes);

// Decodes one body, taking the descriptors it names from the front of `fds`.
// Throws TransportError (malformed) on any framing fault.
Frame decodeBody(std::string_view body, std::deque<std::shared_ptr<OwnedFd>>& fds);
// Decodes `whole`, which holds one frame, header and body, and nothing more. Its first
// large bytes entry keeps the storage of `whole` instead of being copied out of it (a
// large frame is then held once, not twice, while it is decoded); `whole` is left empty
// when that happens, and as it was otherwise. Throws as decodeBody does.
Frame decodeTaking(std::string& whole, std::deque<std::shared_ptr<OwnedFd>>& fds);

}  // namespace quorvan::transport::internal
