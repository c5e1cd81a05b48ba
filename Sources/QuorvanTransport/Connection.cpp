#include "QuorvanTransport/Connection.h"

#include <cerrno>
#include <cstring>
#include <deque>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "QuorvanTransport/TransportError.h"
#include "QuorvanTransport/internal/FrameCodec.h"

namespace quorvan::transport {

namespace {

[[noreturn]] void systemFailure(const std::string& what) {
  throw TransportError(TransportError::Kind::system, what + ": " + std::strerror(errno));
}

}  // namespace

std::shared_ptr<Connection> Connection::dial(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) {
    throw TransportError(TransportError::Kind::system, "socket path too long: " + path);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) systemFailure("socket");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ENOTDIR) {
      throw TransportError(TransportError::Kind::noService, "no service listens at " + path);
    }
    if (err == ECONNREFUSED || err == ECONNRESET || err == EAGAIN) {
      throw TransportError(TransportError::Kind::refused, "the service at " + path + " refused the connection");
    }
    errno = err;
    systemFailure("connect to " + path);
  }
  return adopt(fd);
}

std::shared_ptr<Connection> Connection::adopt(int fd) { return std::shared_ptr<Connection>(new Connection(fd)); }

Connection::Connection(int fd) : fd_(fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    peer_ = PeerCredentials{cred.pid, cred.uid, cred.gid};
  }
  timeval tv{};
  tv.tv_sec = kSendTimeout.count();
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

Connection::~Connection() {
  shutdownAndFail();
  if (reader_.joinable()) {
    // The last owner can be the reader itself, as it finishes its final message;
    // it is past every use of this object then, so letting it end on its own is safe.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  ::close(fd_);
}

void Connection::start(MessageHandler onMessage, CloseHandler onClose) {
  onMessage_ = std::move(onMessage);
  onClose_ = std::move(onClose);
  reader_ = std::thread([this] { readLoop(); });
}

bool Connection::post(const Message& message) { return sendFrame(nextId_++, 0, false, message); }

bool Connection::reply(std::uint64_t to, const Message& message) { return sendFrame(nextId_++, to, false, message); }

CallResult Connection::call(const Message& message, std::chrono::milliseconds deadline) {
  std::uint64_t id = nextId_++;
  auto slot = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (!open_) return CallResult{CallResult::Outcome::closed, {}};
    pending_[id] = slot;
  }
  if (!sendFrame(id, 0, true, message)) {
    std::lock_guard<std::mutex> lock(pendingLock_);
    pending_.erase(id);
    return CallResult{CallResult::Outcome::closed, {}};
  }
  std::unique_lock<std::mutex> lock(pendingLock_);
  bool done = pendingChanged_.wait_for(lock, deadline, [&] { return slot->done; });
  pending_.erase(id);
  if (!done) return CallResult{CallResult::Outcome::timedOut, {}};
  return std::move(slot->result);
}

bool Connection::sendFrame(std::uint64_t id, std::uint64_t replyTo, bool wantsReply, const Message& message) {
  if (!open_) return false;
  internal::Frame frame{id, replyTo, wantsReply, message};
  internal::EncodedFrame encoded;
  try {
    encoded = internal::encodeFrame(frame);
  } catch (const TransportError&) {
    return false;
  }
  std::lock_guard<std::mutex> lock(writeLock_);
  std::size_t sent = 0;
  bool first = true;
  while (sent < encoded.bytes.size()) {
    iovec iov{encoded.bytes.data() + sent, encoded.bytes.size() - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::string control;
    if (first && !encoded.fds.empty()) {
      control.assign(CMSG_SPACE(sizeof(int) * encoded.fds.size()), '\0');
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * encoded.fds.size());
      std::memcpy(CMSG_DATA(c), encoded.fds.data(), sizeof(int) * encoded.fds.size());
    }
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A peer that vanished, or one that stopped reading past the send timeout: the
      // stream is now out of step, so the connection cannot carry anything more.
      open_ = false;
      ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
    first = false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void Connection::readLoop() {
  std::string buffer;
  std::deque<std::shared_ptr<OwnedFd>> fds;
  std::string control(CMSG_SPACE(sizeof(int) * 253), '\0');
  char chunk[65536];
  bool healthy = true;
  while (healthy && open_) {
    iovec iov{chunk, sizeof(chunk)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          fds.push_back(std::make_shared<OwnedFd>(fd));
        }
      }
    }
    if (n <= 0) break;
    if (msg.msg_flags & MSG_CTRUNC) break;  // descriptors were lost: the stream is unusable
    buffer.append(chunk, static_cast<std::size_t>(n));
    while (healthy && buffer.size() >= internal::kHeaderBytes) {
      try {
        std::uint32_t len = internal::bodyLength(std::string_view(buffer).substr(0, internal::kHeaderBytes));
        if (buffer.size() < internal::kHeaderBytes + len) break;
        internal::Frame frame =
            internal::decodeBody(std::string_view(buffer).substr(internal::kHeaderBytes, len), fds);
        buffer.erase(0, internal::kHeaderBytes + len);
        if (frame.replyTo != 0) {
          std::lock_guard<std::mutex> lock(pendingLock_);
          auto it = pending_.find(frame.replyTo);
          if (it != pending_.end()) {
            it->second->done = true;
            it->second->result = CallResult{CallResult::Outcome::replied, std::move(frame.message)};
            pendingChanged_.notify_all();
          }
          continue;  // a reply nobody waits for any more is dropped
        }
        if (onMessage_) {
          auto self = shared_from_this();
          onMessage_(self, Incoming{frame.id, frame.wantsReply, std::move(frame.message)});
        }
      } catch (const std::exception&) {
        healthy = false;  // a malformed or oversized frame ends the connection
      }
    }
  }
  shutdownAndFail();
  if (onClose_) {
    auto self = weak_from_this().lock();
    if (self) onClose_(self);
  }
}

void Connection::shutdownAndFail() {
  open_ = false;
  ::shutdown(fd_, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(pendingLock_);
  for (auto& [id, slot] : pending_) {
    if (!slot->done) {
      slot->done = true;
      slot->result = CallResult{CallResult::Outcome::closed, {}};
    }
  }
  pendingChanged_.notify_all();
}

void Connection::close() {
  shutdownAndFail();
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

}  // namespace quorvan::transport
