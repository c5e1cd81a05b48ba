// Listener: the serving end of the gateway transport.
//
// Binds a Unix-domain stream socket at a path and accepts connections on its own
// thread, which only takes each connection with its peer's credentials (the kernel's,
// as of connect) and hands it on. A small fixed pool of admission threads asks the
// admission function about each peer before anything is read from it (a refused peer is
// closed at once) and starts each admitted connection with the message handler. While
// the admission queue is full the next peers wait in the kernel's backlog. The bounds are
// per peer process, never per program, so many copies of one program cannot crowd out
// another process running it: a process holds at most its share of the queue (a
// connection past it is held back, unread, until one of its own is admitted) and of the
// table; and the last slots of the table are kept for processes that hold only a few, so
// processes that each hold their whole share cannot fill it; and the very last slots are
// kept for programs (told apart by the executable /proc names) holding only a few, so
// many processes of one program, each holding a few, cannot fill it either: the user's
// own other clients still get in. A connection refused for
// room is told so (through `tooMany`) and closed unread. A process whose connections
// admission refused kRefusalsToCondemn times within kCondemnedFor is refused at once on
// the accepting thread, unread and unjudged, until kCondemnedFor has passed: a program
// dialling in a loop costs one admission now and then, not one per connection, and the
// peers behind it in the kernel's backlog are not kept waiting on its admissions.
// Every connection's large incoming frames share one byte budget (see ByteBudget): a
// frame that would take the total past it is read past unkept and its sender refused,
// so many peers sending large frames at once cannot grow the process without end.
// When the process is out of descriptors the acceptor closes a spare one, accepts and
// closes the waiting connection and takes the spare back, so it never spins.
// A stale socket left by a dead process is replaced; a live one makes start() fail, so
// two daemons never serve the same path. The path names the socket only while it
// listens: it appears once listening has begun and goes before listening ends, so a
// client that finds the name is never refused by a socket not yet (or no longer) there.
//
// Lifetime: stop() (or the destructor) closes the listening socket and every connection
// and joins every thread it started.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanTransport/Connection.h"

namespace quorvan::transport {

class Listener {
 public:
  static constexpr std::size_t kBufferedBytesCap = 64 * 1024 * 1024;
  // What one peer process may hold of them: connections in the admission queue (past
  // it the next are held back until one of its own is admitted), and connections
  // waiting, held back or open (past it the next is refused), so one process can neither
  // fill the queue nor the table.
  static constexpr std::size_t kWaitingPerProcess = 4;
  static constexpr std::size_t kConnectionsPerProcess = 32;
  // Slots of the table kept for processes holding fewer than kFewConnections: once only
  // these are left, a process that holds more gets no further one.
  static constexpr std::size_t kReservedForFew = 64;
  static constexpr std::size_t kFewConnections = 4;
  // Slots of the table kept, past those, for programs whose processes together hold
  // fewer than kFewConnections.
  static constexpr std::size_t kReservedForFewPrograms = 16;
  static constexpr int kRefusalsToCondemn = 3;
  static constexpr std::chrono::milliseconds kCondemnedFor{1000};

  struct Options {
    std::string path;
    // Decides on a new peer from the kernel's facts; nullptr admits every peer.
    std::function<bool(const PeerCredentials&)> admit;
    Connection::MessageHandler onMessage;
    Connection::CloseHandler onClose;
    // Decides on a new peer from its connection (nothing is read from it yet) and gives
    // the handler of that connection's messages, or nothing to refuse it. When set, it
    // takes the place of `admit` and `onMessage`, so a handler can hold what admission
    // learnt of its peer.
    std::function<std::optional<Connection::MessageHandler>(const std::shared_ptr<Connection>&)> accept;
    // Decides at once, on the accepting thread, from the path of the peer's executable
    // (as /proc/<pid>/exe names it), whether the peer may be admitted at all: a peer it
    // refuses is closed before anything else is read of it, and costs no admission.
    // Empty: every peer goes on to admission.
    std::function<bool(const std::string& executable)> prescreen;
    // The byte budget shared by every connection's large frames.
    std::size_t bufferedBytesCap = kBufferedBytesCap;
    // One peer process's share of the admission queue and of the table.
    std::size_t waitingPerProcess = kWaitingPerProcess;
    std::size_t connectionsPerProcess = kConnectionsPerProcess;
    std::size_t reservedForFew = kReservedForFew;
    std::size_t reservedForFewPrograms = kReservedForFewPrograms;
    // Called on the accepting thread with a connection refused for room (its process at
    // its share, or the table full), just before it is closed unread: what tells the
    // peer why. Empty: closed without a word.
    std::function<void(Connection&)> tooMany;
  };

  explicit Listener(Options options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and starts accepting. Throws TransportError (alreadyServed, system).
  void start();
  void stop();
  const std::string& path() const { return options_.path; }
  // Connections currently open (for tests and diagnostics).
  std::size_t openConnections() const;

  // Admission threads, the queue of connections waiting for them, and the table.
  static constexpr std::size_t kAdmitters = 2;
  static constexpr std::size_t kAdmitQueue = 64;
  static constexpr std::size_t kMaxConnections = 256;

 private:
  void acceptLoop();
  void reap();
  void admitLoop();
  void admit(const std::shared_ptr<Connection>& connection);
  void acceptWhenOutOfDescriptors();
  enum class Room { queue, holdBack, refuse };
  // Where a new connection goes under its process's bounds and the table's; the caller
  // holds lock_.
  Room roomFor(const Connection& connection) const;
  // The executable /proc names for a process; "" when it cannot be read.
  static std::string programOf(pid_t pid);
  // The prescreen's verdict on a just accepted socket's peer.
  bool prescreened(int fd) const;
  // Whether the peer of a just accepted socket is a process admission keeps refusing.
  bool condemned(int fd);
  // Admission refused a connection of this peer.
  void noteRefusal(const PeerCredentials& peer);

  Options options_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int spareFd_ = -1;
  std::shared_ptr<ByteBudget> budget_;
  std::thread acceptor_;
  std::vector<std::thread> admitters_;
  mutable std::mutex lock_;  // guards connections_, waiting_, judging_, heldBack_, refusals_ and stopping_
  std::condition_variable admitWork_, roomToAdmit_;
  std::deque<std::shared_ptr<Connection>> waiting_;
  // Connections an admission thread has taken off the queue and is judging: still a
  // slot of the table, of their process and of their program until admission has said.
  std::vector<std::shared_ptr<Connection>> judging_;
  // Connections past their process's share of the queue, oldest first.
  std::deque<std::shared_ptr<Connection>> heldBack_;
  struct Refusals {
    std::uint64_t startTicks = 0;
    int count = 0;
    std::chrono::steady_clock::time_point since, condemnedUntil;
  };
  std::map<pid_t, Refusals> refusals_;  // guarded by lock_
  // The program of each connection waiting, being judged, held back or open, as /proc named its
  // peer's executable when it was taken ("" when it could not be read).
  std::map<const Connection*, std::string> programs_;  // guarded by lock_
  bool stopping_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;
};

// Creates `folder` with mode 0700 if needed and refuses one that another user owns or
// that others can enter. Throws TransportError (system).
void preparePrivateSocketFolder(const std::string& folder);

}  // namespace quorvan::transport
