// Connection: one end of a gateway transport connection over a Unix-domain socket.
//
// Messages are delivered in the order they arrive, one at a time, on the connection's
// own reader thread, to the handler given to start(). A message that answers an earlier
// call() is handed to that caller instead. Sending is safe from any thread; a peer that
// stops reading for longer than the send timeout is disconnected rather than allowed to
// block its sender for ever.
//
// Lifetime: the reader thread is owned by the connection and joined by close() or the
// destructor. Handlers must not block for long: they run on the reader thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  bool operator==(const PeerCredentials&) const = default;
};

// One message that arrived and is not a reply to a call of ours.
struct Incoming {
  std::uint64_t id = 0;
  bool wantsReply = false;
  Message message;
};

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

  // Connects to the socket at `path`. Throws TransportError: noService when nothing
  // is there, refused when the socket refuses, system on other failures.
  static std::shared_ptr<Connection> dial(const std::string& path);
  // Takes ownership of a connected socket.
  static std::shared_ptr<Connection> adopt(int fd);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the reader thread. Called once.
  void start(MessageHandler onMessage, CloseHandler onClose = {});

  // Sends a message that wants no reply. False when the connection is closed or the
  // message cannot be sent (it then closes).
  bool post(const Message& message);
  // Sends a message that wants a reply and waits for it until the deadline.
  CallResult call(const Message& message, std::chrono::milliseconds deadline);
  // Answers the incoming message `to`.
  bool reply(std::uint64_t to, const Message& message);

  // Shuts the socket down, fails pending calls and joins the reader (unless called
  // from the reader itself). Idempotent.
  void close();
  bool isOpen() const { return open_.load(); }
  const PeerCredentials& peer() const { return peer_; }

  // How long a send may block on a peer that does not read.
  static constexpr std::chrono::seconds kSendTimeout{10};

 private:
  explicit Connection(int fd);
  bool sendFrame(std::uint64_t id, std::uint64_t replyTo, bool wantsReply, const Message& message);
  void readLoop();
  void shutdownAndFail();

  struct Pending {
    bool done = false;
    CallResult result;
  };

  int fd_;
  PeerCredentials peer_;
  std::atomic<bool> open_{true};
  std::atomic<std::uint64_t> nextId_{1};
  std::mutex writeLock_;  // guards writes to fd_, so frames never interleave
  std::mutex pendingLock_;  // guards pending_
  std::condition_variable pendingChanged_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  MessageHandler onMessage_;
  CloseHandler onClose_;
  std::thread reader_;
};

}  // namespace quorvan::transport
