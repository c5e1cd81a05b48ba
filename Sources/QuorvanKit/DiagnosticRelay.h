// DiagnosticRelay: sends one line of a client's diagnostics to the gateway, which
// writes it into the daemon log under the client's name. A note is fire-and-forget:
// the caller returns at once and never learns whether the line arrived. The lines go
// out one at a time on the relay's own thread, drained and joined when it is destroyed.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QuorvanWire/DiagnosticRequest.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::kit {

class DiagnosticRelay {
 public:
  using Ask = std::function<wire::GatewayResponse(const wire::GatewayRequest&)>;

  DiagnosticRelay(wire::DiagnosticSource source, std::shared_ptr<wire::QuorvanClient> client);
  DiagnosticRelay(wire::DiagnosticSource source, Ask ask);
  ~DiagnosticRelay();
  DiagnosticRelay(const DiagnosticRelay&) = delete;
  DiagnosticRelay& operator=(const DiagnosticRelay&) = delete;

  void note(std::string line);
  // Waits until every line noted so far was handed to the gateway (tests, shutdown).
  void flush();

 private:
  void run();

  wire::DiagnosticSource source_;
  Ask ask_;
  std::mutex lock_;  // guards queue_, sent_, queued_, stopping_
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t sent_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace quorvan::kit
