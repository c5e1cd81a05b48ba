// Connection: one end of a gateway transport connection over a Unix-domain socket.
//
// Messages are delivered in the order they arrive, one at a time, on the connection's
// own reader thread, to the handler given to start(). A message that answers an earlier
// call() is handed to that caller instead. Sending is safe from any thread; a peer that
// stops reading for longer than the send timeout is disconnected rather than allowed to
// block its sender for ever.
//
// A connection accepted by a Listener never blocks its senders: what the socket does
// not take at once waits in a bounded outbox that the reader thread writes out. While
// the outbox holds more than its high water the reader stops reading the peer's
// requests (the peer is slowed), and what it holds past the high water counts against
// the listener's byte budget, beside the large frames read in. A large frame the budget
// cannot hold is not queued (the sender learns so and may send a short answer instead);
// a small one is refused only to a peer that already leaves a high water's worth
// untaken, and that peer is dropped. A peer that lets the outbox pass its cap, or takes
// nothing for the send timeout, is dropped too, and a dropped peer's outbox goes at once.
// Descriptors that no frame names are closed as soon as that is known, and a peer that
// holds more than one frame's worth of them is dropped.
//
// Lifetime: the reader thread is owned by the connection and joined by close() or the
// destructor. When the reader itself holds the last reference, the destructor runs as
// the reader's final step and lets the thread end on its own: nothing of the object is
// touched after that. Handlers must not block for long: they run on the reader thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

#include "QuorvanTransport/Message.h"

namespace quorvan::transport {

// What the kernel says about the process at the other end (SO_PEERCRED).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // The peer process's start, in clock ticks after boot (field 22 of /proc/<pid>/stat),
  // read when the connection was taken; 0 when it could not be read. With the pid it
  // names one process, so a later reading can tell whether the pid was reused.
  std::uint64_t startTicks = 0;
  bool operator==(const PeerCredentials&) const = default;
};

// Bytes that the serving end may hold at once for all its peers' unanswered large
// frames. A frame past kUncountedFrameBytes is read only when the budget holds it
// whole; its bytes stay counted until the last copy of its Incoming's `held` goes, so a
// request waiting for a worker still counts. Thread-safe.
class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
 public:
  // Frames up to this size are never refused: a connection reads one chunk of this size
  // at a time anyway, and the small requests of well-behaved clients always get through.
  static constexpr std::size_t kUncountedFrameBytes = 64 * 1024;

  static std::shared_ptr<ByteBudget> make(std::size_t cap) { return std::shared_ptr<ByteBudget>(new ByteBudget(cap)); }
  // A hold on `bytes`, given back when its last copy goes; null when they do not fit.
  std::shared_ptr<const void> take(std::size_t bytes);
  std::size_t used() const { return used_.load(); }
  std::size_t cap() const { return cap_; }

 private:
  explicit ByteBudget(std::size_t cap) : cap_(cap) {}
  const std::size_t cap_;
  std::atomic<std::size_t> used_{0};
};

// One message that arrived and is not a reply to a call of ours.
struct Incoming {
  std::uint64_t id = 0;
  bool wantsReply = false;
  Message message;
  // The frame was larger than the serving end's byte budget could hold just then: it was
  // read past and dropped unread, and `message` is empty. Its sender is owed a refusal.
  bool overBudget = false;
  // The frame's bytes as counted against the byte budget; null when not counted.
  std::shared_ptr<const void> held;
};

// What became of a frame handed to post() or reply(): queued or sent; not sent because
// the connection is closed (or was dropped for it); or not queued because the byte
// budget could not hold it just then, with the connection left open.
enum class Sent { sent, closed, overBudget };

// The outcome of call(): a reply, the deadline passing first, or the connection ending.
struct CallResult {
  enum class Outcome { replied, timedOut, closed };
  Outcome outcome = Outcome::closed;
  Message reply;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using MessageHandler = std::function<void(const std::shared_ptr<Connection>&, Incoming)>;
  using CloseHandler = std::function<void(const std::shared_ptr<Connection>&)>;

  // Connects to the socket at `path` within `within`: a listener whose backlog is full
  // makes the dialler wait for room, never longer than that. Throws TransportError:
  // noService when nothing is there, refused when the socket refuses, timedOut when no
  // room came in time, system on other failures.
  static std::shared_ptr<Connection> dial(const std::string& path, std::chrono::milliseconds within = kDialPatience);
  // Takes ownership of a connected socket. `queuedSends`: the serving end's mode, where
  // senders never block (see above). `budget`: what large incoming frames are counted
  // against, shared by every connection of one listener (none: not counted).
  static std::shared_ptr<Connection> adopt(int fd, bool queuedSends = false, std::shared_ptr<ByteBudget> budget = nullptr);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the reader thread. Called once.
  void start(MessageHandler onMessage, CloseHandler onClose = {});

  // Sends a message that wants no reply. False when the connection is closed, the
  // message cannot be sent (it then closes) or the byte budget could not hold it.
  bool post(const Message& message);
  // Sends a message that wants a reply and waits for it until the deadline.
  CallResult call(const Message& message, std::chrono::milliseconds deadline);
  // Answers the incoming message `to`.
  Sent reply(std::uint64_t to, const Message& message);

  // Shuts the socket down, fails pending calls and joins the reader (unless called
  // from the reader itself). Idempotent.
  void close();
  bool isOpen() const { return open_.load(); }
  // Whether the peer has closed its end and sent nothing first (a dialler that only
  // looked whether the socket accepts); asks the socket without waiting.
  bool peerHungUpSilently() const;
  const PeerCredentials& peer() const { return peer_; }
  // A pidfd of the peer process taken by the kernel at connect (SO_PEERPIDFD), owned by
  // the connection; -1 where the kernel gives none.
  int peerPidfd() const { return pidfd_; }
  // The inode of the peer's own end of the socket, as /proc/<pid>/fd names it
  // ("socket:[N]"), read when an accepted connection was taken; 0 when the kernel could
  // not say, and on a dialled connection.
  std::uint64_t peerSocketInode() const { return peerEnd_; }

  // How long a send may block on a peer that does not read.
  static constexpr std::chrono::seconds kSendTimeout{10};
  // How long dial() waits for room in a full backlog unless told otherwise.
  static constexpr std::chrono::milliseconds kDialPatience{10000};
  // A peer that has shut its sending side (shutdown(SHUT_WR)) is still answered: the
  // connection stays until every request it sent wanting a reply has had one, or this
  // long after the end came, whichever is first.
  static constexpr std::chrono::seconds kHalfClosedWait{30};
  // An accepted connection's outbox: past the high water the peer's requests are no
  // longer read and the bytes past it are counted against the byte budget; a frame
  // queued while it holds more than the cap drops the peer.
  static constexpr std::size_t kOutboxHighWater = 256 * 1024;
  static constexpr std::size_t kOutboxCap = 16 * 1024 * 1024;

 private:
  Connection(int fd, bool queuedSends, std::shared_ptr<ByteBudget> budget);
  Sent sendFrame(std::uint64_t id, std::uint64_t replyTo, bool wantsReply, const Message& message);
  Sent queueFrame(std::string bytes, FdArray fds);
  // Closes the socket from a sender; the caller holds writeLock_.
  void dropPeerLocked();
  struct Queued;
  // One sendmsg of what is left of `frame` (its descriptors with its first byte) that
  // never blocks; the caller holds writeLock_.
  ssize_t sendWithoutWaiting(const Queued& frame);
  // Writes what the socket takes of the outbox without blocking; false when the peer is gone.
  bool flushOutbox();
  void readLoop();
  bool receive(std::string& buffer, std::deque<std::shared_ptr<OwnedFd>>& fds, std::shared_ptr<Connection>& lastOwner);
  // Hands `incoming` to the handler; false when the reader must end (see receive).
  bool deliver(Incoming incoming, std::shared_ptr<Connection>& lastOwner);
  // Owes the refusal of the frame skipped over; false when the reader must end.
  bool refuseSkipped(std::shared_ptr<Connection>& lastOwner);
  void shutdownAndFail();
  void wake();

  struct Queued {
    std::string bytes;
    std::size_t sent = 0;
    FdArray fds;  // sent with the first byte, held until then
    std::shared_ptr<const void> held;  // its bytes past the high water, as the budget counts them
  };

  struct Pending {
    bool done = false;
    CallResult result;
  };

  int fd_;
  int pidfd_ = -1;
  std::uint64_t peerEnd_ = 0;
  int wakeFd_ = -1;
  const bool queuedSends_;
  const std::shared_ptr<ByteBudget> budget_;
  // Reader thread only: the budget's hold on the frame at the head of the read buffer,
  // and a refused frame being read past (what is left of it, and its first body bytes).
  std::shared_ptr<const void> headHeld_;
  std::size_t skipLeft_ = 0;
  bool skipping_ = false;
  std::string skippedHead_;
  PeerCredentials peer_;
  std::atomic<bool> open_{true};
  std::atomic<bool> readerRunning_{false};
  // A send found the peer gone (the reader still reads what the peer sent before it).
  std::atomic<bool> peerDropped_{false};
  // The peer sent its end of stream; requests of its that want a reply and have none yet.
  std::atomic<bool> peerDoneSending_{false};
  std::atomic<std::int64_t> owed_{0};
  std::atomic<std::thread::id> readerThread_{};
  std::atomic<std::uint64_t> nextId_{1};
  std::mutex writeLock_;  // guards writes to fd_ (so frames never interleave), outbox_, outboxBytes_, lastProgress_
  std::deque<Queued> outbox_;
  std::size_t outboxBytes_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;
  std::mutex pendingLock_;  // guards pending_
  std::condition_variable pendingChanged_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  MessageHandler onMessage_;
  CloseHandler onClose_;
  std::thread reader_;
};

}  // namespace quorvan::transport
