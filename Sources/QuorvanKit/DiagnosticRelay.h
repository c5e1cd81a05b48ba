// DiagnosticRelay: sends one line of a client's diagnostics to the gateway, which
// writes it into the daemon log under the client's name. A note is fire-and-forget:
// the caller returns at once and never learns whether the line arrived. The lines go
// out one at a time on the relay's own thread, drained and joined when it is destroyed.
// Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QuorvanKit/LineSender.h"
#include "QuorvanWire/DiagnosticRequest.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::kit {

class DiagnosticRelay {
 public:
  using Ask = std::function<wire::GatewayResponse(const wire::GatewayRequest&)>;

  DiagnosticRelay(wire::DiagnosticSource source, std::shared_ptr<wire::QuorvanClient> client);
  DiagnosticRelay(wire::DiagnosticSource source, Ask ask);

  void note(std::string line) { sender_.give(std::move(line)); }
  // Waits until every line noted so far was handed to the gateway (tests, shutdown).
  void flush() { sender_.flush(); }

 private:
  LineSender sender_;
};

}  // namespace quorvan::kit
