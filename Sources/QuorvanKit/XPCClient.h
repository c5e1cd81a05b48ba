// XPCClient: the gateway client of every client process (menu-bar app, settings app,
// MCP server), over the transport's Unix socket named after the service.
//
// A call sends one request and returns one response; it never throws. Whatever goes
// wrong comes back as a `failure` whose message is a sentence for the user, and the
// kind of trouble is kept as the last DoorFault. After a transport error the client
// redials once, knocks first when the daemon had ever answered it, and resends the
// same bytes once under the redial budget. The first attempt is bounded by what an agent
// waits for a tool call (Codex gives one 60 s), above the daemon's own longest bounded
// work (a 30 s model call), so that a daemon that hangs answers the agent in time and
// the calls queued behind it are not held for minutes. A silence is reported with the
// wait the client really gave.
//
// The same object carries the event subscription: a second connection used only to
// receive pushed events, reopened by ensureSubscribed() after it fails.
//
// Thread-safety: calls may come from any thread at once. The client's lock is never
// held across a wait, a send or a callback. Events and close notices run on the
// subscription connection's reader thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanKit/ClientLineage.h"
#include "QuorvanKit/DoorFault.h"
#include "QuorvanKit/DoorRedial.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::kit {

namespace internal {
class GatewayLink;
}

// Reopen a subscription only when events are wanted and no connection is live.
namespace SubscriptionGate {
inline bool shouldReopen(bool wantEvents, bool hasLiveConnection) { return wantEvents && !hasLiveConnection; }
}  // namespace SubscriptionGate

class XPCClient final : public wire::QuorvanClient {
 public:
  using EventHandler = std::function<void(const wire::GatewayEvent&)>;
  static constexpr std::chrono::milliseconds kFirstAttemptLimit{std::chrono::seconds(45)};

  struct Options {
    // The socket of a service name; by default in the per-user runtime folder.
    std::function<std::string(const std::string&)> locate;
    // Called at most once in the client's life, when a wire skew is first seen.
    std::function<void()> onWireMismatch;
    // Whether the service is there (its socket accepts); by default asked of the socket.
    std::function<bool()> serviceRegistered;
    // Whether this binary was replaced by a newer install; by default probed.
    std::function<ClientLineage()> clientLineage;
    DoorRedial redial = DoorRedial::standard();
    // The bound of a first attempt on a daemon that stays connected but never answers.
    std::chrono::milliseconds firstAttemptLimit{kFirstAttemptLimit};
  };

  explicit XPCClient(std::string machServiceName);
  XPCClient(std::string machServiceName, Options options);
  ~XPCClient() override;
  XPCClient(const XPCClient&) = delete;
  XPCClient& operator=(const XPCClient&) = delete;

  wire::GatewayResponse send(const wire::GatewayRequest& request) override;
  wire::TimedResponse sendTimed(const wire::GatewayRequest& request) override;

  std::optional<DoorFault> lastDoorFault() const;
  int knocks() const;

  // Stores the handler (replacing any earlier one) and opens a subscription, also
  // when one is live.
  void subscribe(EventHandler onEvent);
  // Opens a subscription when a handler is set and none is live.
  void ensureSubscribed();
  bool hasSubscription() const;

  const std::string& machServiceName() const { return machServiceName_; }

 private:
  struct State;
  struct Reply;
  enum class Outcome { answered, error, silence };
  struct Attempt;

  Attempt roundTrip(const std::string& bytes, internal::GatewayLink& link, std::chrono::nanoseconds deadline);
  void knock(internal::GatewayLink& link);
  wire::TimedResponse finish(wire::TimedResponse answer, std::optional<std::int64_t> wire);
  void announceSkew();
  std::shared_ptr<internal::GatewayLink> makeLink() const;
  void openSubscription();

  const std::string machServiceName_;
  Options options_;
  std::shared_ptr<State> state_;
  std::atomic<bool> connected_{false};  // the door history: ever answered
};

}  // namespace quorvan::kit
