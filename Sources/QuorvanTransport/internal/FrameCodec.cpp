#include "QuorvanTransport/internal/FrameCodec.h"

#include <cstring>
#include <set>

#include "QuorvanTransport/TransportError.h"

namespace quorvan::transport::internal {

namespace {

enum Kind : std::uint8_t { kText = 1, kBytes = 2, kInt64 = 3, kUInt64 = 4, kBool = 5, kFds = 6 };

void putInt(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putBlob(std::string& out, std::string_view s) {
  putInt(out, s.size(), 4);
  out.append(s);
}

struct Reader {
  std::string_view in;
  std::size_t at = 0;

  [[noreturn]] static void fail(const char* what) {
    throw TransportError(TransportError::Kind::malformed, std::string("malformed transport frame: ") + what);
  }
  std::uint64_t integer(int width) {
    if (in.size() - at < static_cast<std::size_t>(width)) fail("truncated number");
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += width;
    return v;
  }
  std::string_view blob(std::size_t n) {
    if (in.size() - at < n) fail("truncated text");
    std::string_view s = in.substr(at, n);
    at += n;
    return s;
  }
};

}  // namespace

EncodedFrame encodeFrame(const Frame& frame) {
  EncodedFrame out;
  std::string& b = out.bytes;
  b.resize(kHeaderBytes);
  putInt(b, frame.id, 8);
  putInt(b, frame.replyTo, 8);
  b.push_back(frame.wantsReply ? 1 : 0);
  if (frame.message.size() > kMaxEntriesPerFrame)
    throw TransportError(TransportError::Kind::tooLarge, "transport frame holds too many entries");
  putInt(b, frame.message.size(), 4);
  for (const auto& [key, value] : frame.message.entries()) {
    if (key.size() > 0xffff) throw TransportError(TransportError::Kind::tooLarge, "transport key over 65535 bytes");
    putInt(b, key.size(), 2);
    b.append(key);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            b.push_back(kText);
            putBlob(b, v);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            b.push_back(kBytes);
            putBlob(b, v.data);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            b.push_back(kInt64);
            putInt(b, static_cast<std::uint64_t>(v), 8);
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            b.push_back(kUInt64);
            putInt(b, v, 8);
          } else if constexpr (std::is_same_v<T, bool>) {
            b.push_back(kBool);
            b.push_back(v ? 1 : 0);
          } else {
            b.push_back(kFds);
            putInt(b, v.size(), 4);
            for (const auto& fd : v) out.fds.push_back(fd ? fd->get() : -1);
          }
        },
        value);
    if (b.size() - kHeaderBytes > kMaxFrameBytes) {
      throw TransportError(TransportError::Kind::tooLarge, "transport frame over the size limit");
    }
  }
  if (out.fds.size() > kMaxFdsPerFrame) {
    throw TransportError(TransportError::Kind::tooLarge, "transport frame carries too many descriptors");
  }
  for (int fd : out.fds) {
    if (fd < 0) throw TransportError(TransportError::Kind::malformed, "transport frame holds a closed descriptor");
  }
  std::uint32_t len = static_cast<std::uint32_t>(b.size() - kHeaderBytes);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((len >> (8 * i)) & 0xff);
  return out;
}

std::uint32_t bodyLength(std::string_view header) {
  std::uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  if (len > kMaxFrameBytes) throw TransportError(TransportError::Kind::tooLarge, "transport frame over the size limit");
  return len;
}

Lead decodeLead(std::string_view firstBytes) {
  if (firstBytes.size() < kLeadBytes) Reader::fail("truncated lead");
  Reader r{firstBytes.substr(0, kLeadBytes)};
  Lead lead;
  lead.id = r.integer(8);
  lead.replyTo = r.integer(8);
  std::uint64_t flags = r.integer(1);
  if (flags > 1) Reader::fail("unknown flags");
  lead.wantsReply = flags == 1;
  return lead;
}

void refuseEarly(std::string_view firstBytes) {
  if (firstBytes.size() < kLeadBytes + 4) return;
  decodeLead(firstBytes);
  Reader r{firstBytes.substr(kLeadBytes, 4)};
  if (r.integer(4) > kMaxEntriesPerFrame) Reader::fail("too many entries");
}

namespace {

// Decodes `body`; with `whole` (the string holding the header and this body, nothing
// more), the first bytes entry of at least kTakenBlobBytes is not copied: once every
// entry has decoded, it is slid to the front of `whole` and takes its storage.
Frame decodeBodyInto(std::string_view body, std::deque<std::shared_ptr<OwnedFd>>& fds, std::string* whole) {
  constexpr std::size_t kTakenBlobBytes = 64 * 1024;
  std::string takenKey;
  std::size_t takenAt = 0, takenSize = 0;
  bool taking = false;
  Reader r{body};
  Frame f;
  f.id = r.integer(8);
  f.replyTo = r.integer(8);
  std::uint64_t flags = r.integer(1);
  if (flags > 1) Reader::fail("unknown flags");
  f.wantsReply = flags == 1;
  std::uint64_t count = r.integer(4);
  if (count > kMaxEntriesPerFrame) Reader::fail("too many entries");
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string key(r.blob(r.integer(2)));
    if (f.message.has(key)) Reader::fail("repeated key");
    auto kind = static_cast<std::uint8_t>(r.integer(1));
    switch (kind) {
      case kText:
        f.message.set(key, std::string(r.blob(r.integer(4))));
        break;
      case kBytes: {
        std::string_view blob = r.blob(r.integer(4));
        if (whole != nullptr && !taking && blob.size() >= kTakenBlobBytes) {
          taking = true;
          takenKey = key;
          takenAt = kHeaderBytes + static_cast<std::size_t>(blob.data() - body.data());
          takenSize = blob.size();
          f.message.set(key, Bytes{});  // a place held, so a repeated key is still refused
        } else {
          f.message.set(key, Bytes{std::string(blob)});
        }
        break;
      }
      case kInt64:
        f.message.set(key, static_cast<std::int64_t>(r.integer(8)));
        break;
      case kUInt64:
        f.message.set(key, r.integer(8));
        break;
      case kBool: {
        std::uint64_t v = r.integer(1);
        if (v > 1) Reader::fail("bad Boolean");
        f.message.set(key, v == 1);
        break;
      }
      case kFds: {
        std::uint64_t n = r.integer(4);
        if (n > fds.size() || n > kMaxFdsPerFrame) Reader::fail("names descriptors that did not arrive");
        FdArray array;
        for (std::uint64_t k = 0; k < n; ++k) {
          array.push_back(std::move(fds.front()));
          fds.pop_front();
        }
        f.message.set(key, std::move(array));
        break;
      }
      default:
        Reader::fail("unknown value kind");
    }
  }
  if (r.at != body.size()) Reader::fail("trailing bytes");
  if (taking) {
    whole->erase(0, takenAt);
    whole->resize(takenSize);
    f.message.set(std::move(takenKey), Bytes{std::move(*whole)});
    whole->clear();
  }
  return f;
}

}  // namespace

Frame decodeBody(std::string_view body, std::deque<std::shared_ptr<OwnedFd>>& fds) {
  return decodeBodyInto(body, fds, nullptr);
}

Frame decodeTaking(std::string& whole, std::deque<std::shared_ptr<OwnedFd>>& fds) {
  if (whole.size() < kHeaderBytes || bodyLength(whole) != whole.size() - kHeaderBytes)
    Reader::fail("not one whole frame");
  return decodeBodyInto(std::string_view(whole).substr(kHeaderBytes), fds, &whole);
}

}  // namespace quorvan::transport::internal
