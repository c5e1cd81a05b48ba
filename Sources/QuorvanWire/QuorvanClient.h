// The client contract: how every piece of client code talks to the daemon.
//
// Client code holds a QuorvanClient and never the transport, so a fake or a
// recording client can stand in for the real one. The contract has no error
// channel: every request yields a GatewayResponse, and anything that goes wrong on
// the way (no daemon, a refused connection, a silent daemon, an encoding failure,
// a wire-version mismatch) comes back as a `failure` reply with a message for the
// user. The daemon's side is Gateway, which its request router implements.
//
// Calls block the calling thread until the reply is there; call them from a worker
// thread, never from a UI thread. Any thread may call, also many at once; the
// contract promises nothing about the order in which concurrent requests are served.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"
#include "QuorvanWire/Duration.h"

namespace quorvan::wire {

struct TimedResponse {
  GatewayResponse response;
  // The time the daemon reports it spent serving the request, when known.
  std::optional<Duration> daemon;
};

class QuorvanClient {
 public:
  virtual ~QuorvanClient() = default;
  virtual GatewayResponse send(const GatewayRequest& request) = 0;
  // By default the reply of `send` without a daemon time; a client that can
  // measure the daemon's time provides its own.
  virtual TimedResponse sendTimed(const GatewayRequest& request) { return {send(request), std::nullopt}; }
};

// The daemon's side of the same contract.
class Gateway {
 public:
  virtual ~Gateway() = default;
  virtual GatewayResponse handle(const GatewayRequest& request) = 0;
};

// Hands requests straight to a gateway living in the same process: no encoding,
// no wire version, no deadline, no timing. As safe to share as its gateway.
class InProcessClient final : public QuorvanClient {
 public:
  explicit InProcessClient(std::shared_ptr<Gateway> gateway) : gateway_(std::move(gateway)) {}

  // The gateway's reply. A gateway that throws breaks its own contract; its error
  // still comes back as a `failure` reply so that callers never see an exception.
  GatewayResponse send(const GatewayRequest& request) override;
  TimedResponse sendTimed(const GatewayRequest& request) override { return {send(request), std::nullopt}; }

  const std::shared_ptr<Gateway>& gateway() const { return gateway_; }

 private:
  std::shared_ptr<Gateway> gateway_;
};

// What a transport does with every reply it receives: a reply whose "wire" value is
// present and differs from ours is thrown away and replaced by the `failure` reply
// carrying WireContract::mismatchMessage; any other reply passes unchanged.
GatewayResponse judgeReply(GatewayResponse reply, std::optional<std::int64_t> daemonWire);

// True for the one failure that means the daemon is older than the client (it
// could not read the request), told apart from every other failure text.
bool isMalformedRequestFailure(const GatewayResponse& reply);

}  // namespace quorvan::wire
