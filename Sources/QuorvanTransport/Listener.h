// Listener: the serving end of the gateway transport.
//
// Binds a Unix-domain stream socket at a path, accepts connections on its own thread,
// asks the admission function about each peer before reading anything from it (a refused
// peer is closed at once) and starts each admitted connection with the message handler.
// A stale socket left by a dead process is replaced; a live one makes start() fail, so
// two daemons never serve the same path.
//
// Lifetime: stop() (or the destructor) closes the listening socket and every connection
// and joins every thread it started.
#pragma once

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

 private:
  void acceptLoop();
  void reap();

  Options options_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread acceptor_;
  mutable std::mutex lock_;  // guards connections_
  std::vector<std::shared_ptr<Connection>> connections_;
};

// Creates `folder` with mode 0700 if needed and refuses one that another user owns or
// that others can enter. Throws TransportError (system).
void preparePrivateSocketFolder(const std::string& folder);

}  // namespace quorvan::transport
