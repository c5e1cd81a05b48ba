#include "QuorvanTransport/Connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <linux/nsfs.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanTransport/TransportError.h"
#include "QuorvanTransport/internal/FrameCodec.h"

namespace quorvan::transport {

namespace {

[[noreturn]] void systemFailure(const std::string& what) {
  throw TransportError(TransportError::Kind::system, what + ": " + std::strerror(errno));
}

// SO_PEERPIDFD, from Linux 6.5; older kernels answer ENOPROTOOPT and the start time pins the peer alone.
#ifdef SO_PEERPIDFD
constexpr int kPeerPidfdOption = SO_PEERPIDFD;
#else
constexpr int kPeerPidfdOption = 77;
#endif

// The inode of the socket at the other end of `fd`, asked of the kernel's socket
// diagnostics of this process's network namespace (the inode /proc/<pid>/fd shows as
// "socket:[N]"); 0 when it cannot say.
std::uint64_t askedPeerEndInode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
  int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return 0;
  struct {
    nlmsghdr header;
    unix_diag_req body;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.body.sdiag_family = AF_UNIX;
  ask.body.udiag_ino = static_cast<std::uint32_t>(st.st_ino);
  ask.body.udiag_show = UDIAG_SHOW_PEER;
  ask.body.udiag_cookie[0] = ask.body.udiag_cookie[1] = ~0u;  // any cookie: looked up by inode alone
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  timeval patience{1, 0};
  ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::uint64_t peer = 0;
  alignas(nlmsghdr) char answer[8192];
  if (::sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    ssize_t n = ::recv(diag, answer, sizeof answer, 0);
    int left = n > 0 ? static_cast<int>(n) : 0;
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); peer == 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) break;
      const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
      if (msg->udiag_ino != st.st_ino) break;
      int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
      for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(msg) + 1); RTA_OK(a, attributes);
           a = RTA_NEXT(a, attributes)) {
        if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
          std::uint32_t inode = 0;
          std::memcpy(&inode, RTA_DATA(a), sizeof inode);
          peer = inode;
        }
      }
    }
  }
  ::close(diag);
  return peer;
}

// The same, for a connection from a program in a network namespace of its own (a mod
// run's sandbox): the accepted end lives in the dialler's namespace, whose diagnostics
// only a process inside it can ask. A child made for it joins that namespace (through
// the user namespace that owns it, which a program of the same user may enter), asks,
// and says the answer on a pipe; bounded to two seconds.
std::uint64_t peerEndInode(int fd) {
  if (const auto inode = askedPeerEndInode(fd)) return inode;
  const int net = ::ioctl(fd, SIOCGSKNS);
  if (net < 0) return 0;
  struct stat theirs {}, ours {};
  if (::fstat(net, &theirs) != 0 || ::stat("/proc/self/ns/net", &ours) != 0 || theirs.st_ino == ours.st_ino) {
    ::close(net);
    return 0;
  }
  const int owner = ::ioctl(net, NS_GET_USERNS);
  int answer[2];
  if (owner < 0 || ::pipe2(answer, O_CLOEXEC) != 0) {
    ::close(net);
    if (owner >= 0) ::close(owner);
    return 0;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    std::uint64_t inode = 0;
    if (::setns(owner, CLONE_NEWUSER) == 0 && ::setns(net, CLONE_NEWNET) == 0) inode = askedPeerEndInode(fd);
    [[maybe_unused]] const auto n = ::write(answer[1], &inode, sizeof inode);
    ::_exit(0);
  }
  ::close(answer[1]);
  ::close(net);
  ::close(owner);
  std::uint64_t inode = 0;
  if (child > 0) {
    pollfd p{answer[0], POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1 || ::read(answer[0], &inode, sizeof inode) != static_cast<ssize_t>(sizeof inode))
      inode = 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(answer[0]);
  return inode;
}

}  // namespace

std::shared_ptr<Connection> Connection::dial(const std::string& path, std::chrono::milliseconds within) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) {
    throw TransportError(TransportError::Kind::system, "socket path too long: " + path);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) systemFailure("socket");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A stream connect to a listener whose backlog is full sleeps until room is made; the
  // send timeout is what bounds that sleep (the kernel wakes the dialler as soon as room
  // comes, and answers EAGAIN once the timeout has passed). The connection sets its own
  // send timeout once connected.
  const auto until = std::chrono::steady_clock::now() + within;
  int result = -1;
  int err = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      err = EAGAIN;
      break;
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    err = result == 0 ? 0 : errno;
    if (err != EINTR) break;
  }
  if (result != 0) {
    ::close(fd);
    if (err == ENOENT || err == ENOTDIR) {
      throw TransportError(TransportError::Kind::noService, "no service listens at " + path);
    }
    if (err == EAGAIN || err == EINPROGRESS) {
      throw TransportError(TransportError::Kind::timedOut,
                           "the service at " + path + " took no new connection in " +
                               std::to_string(within.count()) + " ms");
    }
    if (err == ECONNREFUSED || err == ECONNRESET) {
      throw TransportError(TransportError::Kind::refused, "the service at " + path + " refused the connection");
    }
    errno = err;
    systemFailure("connect to " + path);
  }
  return adopt(fd);
}

std::shared_ptr<const void> ByteBudget::take(std::size_t bytes) {
  std::size_t now = used_.load();
  do {
    // A frame larger than the whole budget (the frame size limit may pass it) is taken
    // only while nothing else is held, so every frame the codec allows can be read.
    bool fits = bytes <= cap_ && now <= cap_ - bytes;
    if (!fits && now != 0) return nullptr;
  } while (!used_.compare_exchange_weak(now, now + bytes));
  // Made in place and never copied: each hold gives its bytes back exactly once.
  struct Hold {
    Hold(std::shared_ptr<ByteBudget> owner, std::size_t held) : budget(std::move(owner)), bytes(held) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { budget->used_.fetch_sub(bytes); }
    std::shared_ptr<ByteBudget> budget;
    std::size_t bytes;
  };
  return std::make_shared<Hold>(shared_from_this(), bytes);
}

std::shared_ptr<Connection> Connection::adopt(int fd, bool queuedSends, std::shared_ptr<ByteBudget> budget) {
  return std::shared_ptr<Connection>(new Connection(fd, queuedSends, std::move(budget)));
}

Connection::Connection(int fd, bool queuedSends, std::shared_ptr<ByteBudget> budget)
    : fd_(fd), queuedSends_(queuedSends), budget_(std::move(budget)) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    peer_ = PeerCredentials{cred.pid, cred.uid, cred.gid, 0};
    peer_.startTicks = engine::processStartTicks(cred.pid).value_or(0);
  }
  // The kernel's own handle on the process that connected: unlike the pid it can never
  // come to name another process.
  int pidfd = -1;
  len = sizeof(pidfd);
  if (::getsockopt(fd_, SOL_SOCKET, kPeerPidfdOption, &pidfd, &len) == 0 && pidfd >= 0) {
    pidfd_ = pidfd;
  } else if (peer_.pid > 0 && peer_.startTicks != 0) {
    // No handle from the kernel at connect: one taken now names the process that connected
    // only if that process still started when the one read above did.
    long opened = ::syscall(SYS_pidfd_open, peer_.pid, 0);
    if (opened >= 0) {
      if (engine::processStartTicks(peer_.pid).value_or(0) == peer_.startTicks) {
        pidfd_ = static_cast<int>(opened);
      } else {
        ::close(static_cast<int>(opened));
        peer_.startTicks = 0;  // the pid names another process already: nothing is pinned
      }
    }
  }
  if (queuedSends) peerEnd_ = peerEndInode(fd_);
  timeval tv{};
  tv.tv_sec = kSendTimeout.count();
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  lastProgress_ = std::chrono::steady_clock::now();
}

Connection::~Connection() {
  shutdownAndFail();
  if (reader_.joinable()) {
    // The last owner can be the reader itself, as it finishes its final message. The
    // reader is then past every use of this object (it only returns from readLoop), so
    // it is left to end on its own; every other owner joins it.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  ::close(fd_);
  if (pidfd_ >= 0) ::close(pidfd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Connection::start(MessageHandler onMessage, CloseHandler onClose) {
  onMessage_ = std::move(onMessage);
  onClose_ = std::move(onClose);
  readerRunning_ = true;
  reader_ = std::thread([this] { readLoop(); });
}

void Connection::wake() {
  if (wakeFd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(wakeFd_, &one, sizeof(one));
}

bool Connection::peerHungUpSilently() const {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLRDHUP | POLLHUP))) return false;
  char byte = 0;
  // Nothing left to read: the end came before any message.
  return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool Connection::post(const Message& message) { return sendFrame(nextId_++, 0, false, message) == Sent::sent; }

Sent Connection::reply(std::uint64_t to, const Message& message) {
  const Sent sent = sendFrame(nextId_++, to, false, message);
  // A peer that has stopped sending is served until nothing it asked is owed: the reader
  // looks again once this reply is on its way.
  for (auto owed = owed_.load(); owed > 0 && !owed_.compare_exchange_weak(owed, owed - 1);) {
  }
  if (peerDoneSending_) wake();
  return sent;
}

CallResult Connection::call(const Message& message, std::chrono::milliseconds deadline) {
  std::uint64_t id = nextId_++;
  auto slot = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (!open_) return CallResult{CallResult::Outcome::closed, {}};
    pending_[id] = slot;
  }
  if (sendFrame(id, 0, true, message) != Sent::sent) {
    // A send that finds the peer gone leaves the call to the reader, when one runs: it
    // reads what the peer wrote before it went (a daemon's notice of why it turned the
    // connection away) and only then fails the call, so the caller returns after the
    // handler has seen that last word, never before it.
    if (!peerDropped_ || !readerRunning_ || readerThread_.load() == std::this_thread::get_id()) {
      std::lock_guard<std::mutex> lock(pendingLock_);
      pending_.erase(id);
      return CallResult{CallResult::Outcome::closed, {}};
    }
  }
  std::unique_lock<std::mutex> lock(pendingLock_);
  bool done = pendingChanged_.wait_for(lock, deadline, [&] { return slot->done; });
  pending_.erase(id);
  if (!done) return CallResult{CallResult::Outcome::timedOut, {}};
  return std::move(slot->result);
}

Sent Connection::sendFrame(std::uint64_t id, std::uint64_t replyTo, bool wantsReply, const Message& message) {
  if (!open_) return Sent::closed;
  internal::Frame frame{id, replyTo, wantsReply, message};
  internal::EncodedFrame encoded;
  try {
    encoded = internal::encodeFrame(frame);
  } catch (const TransportError&) {
    return Sent::closed;
  }
  if (queuedSends_ && readerRunning_ && wakeFd_ >= 0) {
    FdArray held;
    for (const auto& [key, value] : message.entries())
      if (const auto* array = std::get_if<FdArray>(&value)) held.insert(held.end(), array->begin(), array->end());
    return queueFrame(std::move(encoded.bytes), std::move(held));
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
      dropPeerLocked();
      return Sent::closed;
    }
    first = false;
    sent += static_cast<std::size_t>(n);
  }
  return Sent::sent;
}

void Connection::dropPeerLocked() {
  peerDropped_ = true;
  open_ = false;
  ::shutdown(fd_, SHUT_RDWR);
}

Sent Connection::queueFrame(std::string bytes, FdArray fds) {
  {
    std::lock_guard<std::mutex> lock(writeLock_);
    if (!open_) return Sent::closed;
    if (outboxBytes_ > kOutboxCap) {
      // The peer has not taken what it was sent and asks for more: dropped, never buffered without end.
      dropPeerLocked();
      return Sent::closed;
    }
    // What waits past the high water is held for a peer that is not keeping up, so it
    // counts against the budget every connection shares: the outboxes of many such peers
    // together stay within it.
    std::shared_ptr<const void> held;
    const std::size_t after = outboxBytes_ + bytes.size();
    if (budget_ && after > kOutboxHighWater) {
      held = budget_->take(after - std::max(outboxBytes_, kOutboxHighWater));
      if (!held) {
        // A large frame is simply not queued: its sender may answer with something short.
        if (bytes.size() > ByteBudget::kUncountedFrameBytes) return Sent::overBudget;
        // A short one is refused only to a peer that leaves a high water's worth untaken
        // while every budget byte is held: it is not reading, and is dropped.
        dropPeerLocked();
        return Sent::closed;
      }
    }
    Queued frame{std::move(bytes), 0, std::move(fds), std::move(held)};
    if (outbox_.empty()) {
      // Nothing waits ahead of it: written from this thread as far as the socket takes it,
      // so a reader that keeps up gets its reply without a hop through the reader thread.
      ssize_t n;
      do {
        n = sendWithoutWaiting(frame);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        dropPeerLocked();
        return Sent::closed;
      }
      lastProgress_ = std::chrono::steady_clock::now();
      if (n > 0) {
        frame.sent = static_cast<std::size_t>(n);
        frame.fds.clear();
      }
      if (frame.sent == frame.bytes.size()) return Sent::sent;
    }
    outboxBytes_ += frame.bytes.size();
    outbox_.push_back(std::move(frame));
  }
  wake();
  return Sent::sent;
}

ssize_t Connection::sendWithoutWaiting(const Queued& frame) {
  iovec iov{const_cast<char*>(frame.bytes.data()) + frame.sent, frame.bytes.size() - frame.sent};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::string control;
  if (frame.sent == 0 && !frame.fds.empty()) {
    control.assign(CMSG_SPACE(sizeof(int) * frame.fds.size()), '\0');
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * frame.fds.size());
    for (std::size_t i = 0; i < frame.fds.size(); ++i) {
      int fd = frame.fds[i]->get();
      std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof(int));
    }
  }
  return ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool Connection::flushOutbox() {
  std::lock_guard<std::mutex> lock(writeLock_);
  while (!outbox_.empty()) {
    Queued& head = outbox_.front();
    ssize_t n = sendWithoutWaiting(head);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Nothing taken: a peer that takes nothing for the send timeout is dropped.
        return std::chrono::steady_clock::now() - lastProgress_ < kSendTimeout;
      }
      return false;
    }
    lastProgress_ = std::chrono::steady_clock::now();
    head.sent += static_cast<std::size_t>(n);
    if (head.sent > 0) head.fds.clear();
    if (head.sent == head.bytes.size()) {
      outboxBytes_ -= head.bytes.size();
      outbox_.pop_front();
    }
  }
  return true;
}

bool Connection::receive(std::string& buffer, std::deque<std::shared_ptr<OwnedFd>>& fds,
                         std::shared_ptr<Connection>& lastOwner) {
  std::string control(CMSG_SPACE(sizeof(int) * 253), '\0');
  char chunk[65536];
  // While a counted frame arrives, read no further than its end: bytes of the next frame
  // in the same read would outgrow the room reserved for this one, and the string would
  // double its capacity (and copy the frame) just before the frame is decoded and freed.
  std::size_t room = sizeof(chunk);
  if (headHeld_ && buffer.size() >= internal::kHeaderBytes) {
    const std::size_t whole =
        internal::kHeaderBytes + internal::bodyLength(std::string_view(buffer).substr(0, internal::kHeaderBytes));
    if (whole > buffer.size()) room = std::min(room, whole - buffer.size());
  }
  iovec iov{chunk, room};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        fds.push_back(std::make_shared<OwnedFd>(fd));  // owned at once, so closed on every path
      }
    }
  }
  if (n == 0 && buffer.empty() && !skipping_) {
    // The peer's end of stream between frames: it may still be waiting for replies.
    peerDoneSending_ = true;
    return true;
  }
  if (n <= 0) return false;
  if (msg.msg_flags & MSG_CTRUNC) return false;  // descriptors were lost: the stream is unusable
  // Descriptors travel with the first byte of their frame, so more than one frame's
  // worth waiting here means the peer sends descriptors it does not name.
  if (fds.size() > internal::kMaxFdsPerFrame) return false;
  std::string_view data(chunk, static_cast<std::size_t>(n));
  if (skipping_) {
    // The rest of a refused frame is read past, never kept; its descriptors go with it.
    std::size_t part = std::min(data.size(), skipLeft_);
    if (skippedHead_.size() < internal::kLeadBytes)
      skippedHead_.append(data.substr(0, std::min(part, internal::kLeadBytes - skippedHead_.size())));
    data.remove_prefix(part);
    skipLeft_ -= part;
    fds.clear();
    if (skipLeft_ > 0) return true;
    skipping_ = false;
    if (!refuseSkipped(lastOwner)) return false;
  }
  buffer.append(data);
  while (buffer.size() >= internal::kHeaderBytes) {
    std::uint32_t len = internal::bodyLength(std::string_view(buffer).substr(0, internal::kHeaderBytes));
    const std::size_t whole = internal::kHeaderBytes + len;
    if (budget_ && len > ByteBudget::kUncountedFrameBytes && !headHeld_) {
      headHeld_ = budget_->take(whole);
      if (!headHeld_) {
        // No room for it among every peer's large frames: read past it, keep nothing, and
        // tell its sender, who loses nothing but the time to send it again.
        std::size_t here = std::min(buffer.size(), whole);
        skippedHead_ = buffer.substr(internal::kHeaderBytes, std::min(here - internal::kHeaderBytes, internal::kLeadBytes));
        skipLeft_ = whole - here;
        buffer.erase(0, here);
        fds.clear();
        if (skipLeft_ > 0) {
          skipping_ = true;
          return true;
        }
        if (!refuseSkipped(lastOwner)) return false;
        continue;
      }
      buffer.reserve(whole);  // held at what was counted, never doubled past it while it arrives
    }
    if (buffer.size() < whole) {
      // A frame its first bytes already show malformed ends the connection before the
      // rest of it is read and held.
      internal::refuseEarly(std::string_view(buffer).substr(internal::kHeaderBytes));
      break;
    }
    internal::Frame frame;
    if (headHeld_ && buffer.size() == whole) {
      // A counted frame is read no further than its end, so the buffer holds it alone: its
      // large entry keeps the buffer's storage rather than being held a second time.
      frame = internal::decodeTaking(buffer, fds);
      buffer.clear();
    } else {
      frame = internal::decodeBody(std::string_view(buffer).substr(internal::kHeaderBytes, len), fds);
      buffer.erase(0, whole);
    }
    auto held = std::move(headHeld_);
    headHeld_.reset();
    // The room a large frame took goes before it is handled: a connection between frames
    // keeps no more than a small frame's worth, which the budget does not count.
    if (buffer.capacity() > 2 * ByteBudget::kUncountedFrameBytes) std::string(buffer).swap(buffer);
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
    if (!deliver(Incoming{frame.id, frame.wantsReply, std::move(frame.message), false, std::move(held)}, lastOwner))
      return false;
  }
  // With no frame begun, a descriptor still here was named by none: closed now rather
  // than kept for the life of the connection.
  if (buffer.empty()) fds.clear();
  return true;
}

bool Connection::deliver(Incoming incoming, std::shared_ptr<Connection>& lastOwner) {
  if (!onMessage_) return true;
  if (incoming.wantsReply) ++owed_;
  auto self = shared_from_this();
  onMessage_(self, std::move(incoming));
  if (self.use_count() == 1) {
    // Everyone else let go while the handler ran: nobody can send or read here any
    // more. The reader ends, holding the last reference until its very last step.
    lastOwner = std::move(self);
    return false;
  }
  return true;
}

bool Connection::refuseSkipped(std::shared_ptr<Connection>& lastOwner) {
  internal::Lead lead;
  try {
    lead = internal::decodeLead(skippedHead_);
  } catch (const TransportError&) {
    return false;
  }
  skippedHead_.clear();
  if (lead.replyTo != 0) return true;  // a late reply to a call of ours: nobody is owed anything
  Incoming refused;
  refused.id = lead.id;
  refused.wantsReply = lead.wantsReply;
  refused.overBudget = true;
  return deliver(std::move(refused), lastOwner);
}

void Connection::readLoop() {
  readerThread_ = std::this_thread::get_id();
  std::shared_ptr<Connection> lastOwner;
  std::string buffer;
  std::deque<std::shared_ptr<OwnedFd>> fds;
  bool healthy = true;
  std::optional<std::chrono::steady_clock::time_point> endCame;
  while (healthy && open_) {
    bool sending, paused;
    {
      std::lock_guard<std::mutex> lock(writeLock_);
      sending = !outbox_.empty();
      paused = outboxBytes_ > kOutboxHighWater;
    }
    const bool doneSending = peerDoneSending_.load();
    if (doneSending) {
      // Nothing more comes in: stay only while a reply is owed or still on its way.
      if (!endCame) endCame = std::chrono::steady_clock::now();
      if ((owed_.load() <= 0 && !sending) || std::chrono::steady_clock::now() - *endCame >= kHalfClosedWait) break;
    }
    pollfd polled[2] = {{fd_, static_cast<short>((paused || doneSending ? 0 : POLLIN) | (sending ? POLLOUT : 0)), 0},
                        {wakeFd_, POLLIN, 0}};
    int n = ::poll(polled, wakeFd_ >= 0 ? 2 : 1, sending ? 1000 : doneSending ? 250 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wakeFd_ >= 0 && (polled[1].revents & POLLIN)) {
      std::uint64_t count;
      [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
    }
    if (sending && !flushOutbox()) break;
    if (polled[0].revents & POLLNVAL) break;
    if (doneSending) {
      if (polled[0].revents & (POLLHUP | POLLERR)) break;  // gone altogether: nobody to answer
      continue;
    }
    // A peer that closed with bytes of ours unread resets the socket (POLLERR), but what
    // it sent before closing is still queued, and is read first: its last word (a
    // daemon's notice of why it turned the connection away) arrives before the end.
    if (!paused && (polled[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      try {
        healthy = receive(buffer, fds, lastOwner);
      } catch (const std::exception&) {
        healthy = false;  // a malformed or oversized frame ends the connection
      }
    } else if (paused && (polled[0].revents & (POLLHUP | POLLERR))) {
      break;
    }
  }
  if (healthy && peerDropped_) {
    // A send found the peer gone and stopped the loop: what it sent before it went is
    // still queued and is read to its end (the socket is shut, so the end comes).
    try {
      for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) &&
                                     (p.revents & POLLNVAL) == 0 && receive(buffer, fds, lastOwner) &&
                                     !peerDoneSending_;
           p.revents = 0) {
      }
    } catch (const std::exception&) {
      // a malformed frame ends the reading as it would have ended the connection
    }
  }
  shutdownAndFail();
  {
    // Nothing more is written: what waited for the peer, and the budget it held, goes now
    // rather than with the last reference to the connection.
    std::lock_guard<std::mutex> lock(writeLock_);
    outbox_.clear();
    outboxBytes_ = 0;
  }
  if (!lastOwner) lastOwner = weak_from_this().lock();
  if (onClose_ && lastOwner) onClose_(lastOwner);
  // With `lastOwner` the final reference, the destructor runs here, on this thread, and
  // this function returns without touching the object again.
  buffer.clear();
  fds.clear();
  lastOwner.reset();
}

void Connection::shutdownAndFail() {
  open_ = false;
  ::shutdown(fd_, SHUT_RDWR);
  wake();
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
