// TransportError: why the gateway transport could not carry a message.
#pragma once

#include <string>

#include "QuorvanFoundations/Error.h"

namespace quorvan::transport {

class TransportError : public quorvan::Error {
 public:
  enum class Kind {
    noService,     // nothing listens at the socket path
    refused,       // the socket exists but the connection was refused or reset
    timedOut,      // the listener's backlog stayed full until the dialler's deadline
    closed,        // the connection is closed
    malformed,     // a frame broke the framing rules
    tooLarge,      // a frame over the size limit
    system,        // an operating-system call failed
    alreadyServed  // another process already listens at the path
  };
  TransportError(Kind kind, const std::string& what) : Error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace quorvan::transport
