#include "QuorvanKit/XPCClient.h"

#include <mutex>
#include <thread>

#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanKit/XPCEndpoint.h"
#include "QuorvanKit/internal/GatewayLink.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"

namespace quorvan::kit {

namespace gw = transport::GatewayWire;
using wire::GatewayResponse;
using wire::TimedResponse;

struct XPCClient::State {
  mutable std::mutex lock;  // guards every field below
  std::shared_ptr<internal::GatewayLink> link;
  std::shared_ptr<transport::Connection> sub;
  EventHandler onEvent;
  std::optional<DoorFault> fault;
  bool skewAnnounced = false;
  int knocks = 0;
  // Why the socket's place could not be found (a temporary folder that is not ours),
  // said in place of "isn't running" while it lasts.
  std::string unlocated;
};

struct XPCClient::Reply {
  std::optional<std::string> payload;
  std::optional<std::int64_t> wire;
  std::optional<std::chrono::milliseconds> served;
};

struct XPCClient::Attempt {
  Outcome outcome = Outcome::error;
  TimedResponse answer;
  std::optional<std::int64_t> wire;
};

namespace {

std::chrono::milliseconds waitOf(std::chrono::nanoseconds deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline);
  return ms.count() < 1 ? std::chrono::milliseconds(1) : ms;
}

}  // namespace

XPCClient::XPCClient(std::string machServiceName) : XPCClient(std::move(machServiceName), Options()) {}

XPCClient::XPCClient(std::string machServiceName, Options options)
    : machServiceName_(std::move(machServiceName)), options_(std::move(options)), state_(std::make_shared<State>()) {
  if (!options_.locate) options_.locate = [](const std::string& name) { return XPCEndpoint::socketPath(name); };
  if (!options_.serviceRegistered) {
    // "Registered" on this transport: the socket exists and accepts a connection.
    options_.serviceRegistered = [this] {
      try {
        auto probe = transport::Connection::dial(options_.locate(machServiceName_), std::chrono::seconds(1));
        probe->close();
        return true;
      } catch (const transport::TransportError& e) {
        // A backlog that stays full has a live listener behind it.
        return e.kind() == transport::TransportError::Kind::timedOut;
      } catch (const std::exception&) {
        return false;
      }
    };
  }
  if (!options_.clientLineage)
    options_.clientLineage = [] { return ClientLineage::probe(engine::InstallLayout::currentExecutable()); };
  state_->link = makeLink();
}

XPCClient::~XPCClient() {
  std::shared_ptr<transport::Connection> sub;
  std::shared_ptr<internal::GatewayLink> link;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    sub = std::move(state_->sub);
    link = std::move(state_->link);
  }
  if (sub) sub->close();
  if (link) link->cancel();
}

std::shared_ptr<internal::GatewayLink> XPCClient::makeLink() const {
  // Called with the state's lock held, or from the constructor.
  std::string path;
  state_->unlocated.clear();
  try {
    path = options_.locate(machServiceName_);
  } catch (const std::exception& e) {
    // No usable folder for the socket: a link that fails like an absent daemon, and the
    // reason said to the caller.
    state_->unlocated = e.what();
  }
  return std::make_shared<internal::GatewayLink>(std::move(path));
}

GatewayResponse XPCClient::send(const wire::GatewayRequest& request) { return sendTimed(request).response; }

TimedResponse XPCClient::sendTimed(const wire::GatewayRequest& request) {
  std::string bytes;
  try {
    bytes = json::encodeText(request);
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->fault.reset();
    return {GatewayResponse::failure("encode failed"), std::nullopt};
  }

  std::shared_ptr<internal::GatewayLink> first;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    if (!state_->unlocated.empty()) state_->link = makeLink();
    if (!state_->unlocated.empty())
      return {GatewayResponse::failure(DoorFaults::unlocatedMessage(state_->unlocated)), std::nullopt};
    first = state_->link;
  }
  Attempt a1 = roundTrip(bytes, *first, options_.firstAttemptLimit);
  if (a1.outcome == Outcome::answered) return finish(std::move(a1.answer), a1.wire);
  if (a1.outcome == Outcome::silence) {
    // A daemon that stays connected and never answers: no resend, it would not help.
    std::lock_guard<std::mutex> g(state_->lock);
    state_->fault = DoorFault::silent;
    return {GatewayResponse::failure(DoorFaults::silentMessage(options_.firstAttemptLimit)), std::nullopt};
  }

  // Redial once; simultaneous failures of one link dial only one new link.
  std::shared_ptr<internal::GatewayLink> stale;
  std::shared_ptr<internal::GatewayLink> second;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->link == first) {
      stale = state_->link;
      state_->link = makeLink();
    }
    second = state_->link;
  }
  if (stale) stale->cancel();

  if (connected_.load()) knock(*second);

  Attempt a2 = roundTrip(bytes, *second, options_.redial.budget);
  switch (a2.outcome) {
    case Outcome::answered:
      return finish(std::move(a2.answer), a2.wire);
    case Outcome::silence: {
      std::lock_guard<std::mutex> g(state_->lock);
      state_->fault = DoorFault::silent;
      return {GatewayResponse::failure(DoorFaults::silentMessage(
                  std::chrono::duration_cast<std::chrono::milliseconds>(options_.redial.budget))),
              std::nullopt};
    }
    case Outcome::error:
      break;
  }
  if (second->turnedAwayBusy()) {
    // Turned away for room on the redial: the daemon said so. It passes as the daemon's
    // connections free up, so it counts as a passing fault, never as this binary refused.
    std::lock_guard<std::mutex> g(state_->lock);
    state_->fault = DoorFault::silent;
    return {GatewayResponse::failure(DoorFaults::busyMessage()), std::nullopt};
  }
  const bool registered = options_.serviceRegistered();
  const DoorFault fault = DoorFaults::forDoubleFailure(registered);
  {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->fault = fault;
  }
  if (registered) {
    ClientLineage lineage = options_.clientLineage();
    if (lineage.kind == ClientLineage::Kind::stale)
      return {GatewayResponse::failure(DoorFaults::staleRefusalMessage(lineage.installedVersion)), std::nullopt};
  }
  // The daemon said why it refused this program: that cause, never a guessed one.
  if (const auto why = second->refusal(); !why.empty())
    return {GatewayResponse::failure(DoorFaults::refusedMessage(why)), std::nullopt};
  return {GatewayResponse::failure(DoorFaults::message(fault)), std::nullopt};
}

XPCClient::Attempt XPCClient::roundTrip(const std::string& bytes, internal::GatewayLink& link,
                                        std::chrono::nanoseconds deadline) {
  Attempt attempt;
  auto result = link.call(gw::request(bytes, wire::WireContract::version), waitOf(deadline));
  switch (result.outcome) {
    case transport::CallResult::Outcome::closed:
      attempt.outcome = Outcome::error;
      return attempt;
    case transport::CallResult::Outcome::timedOut:
      attempt.outcome = Outcome::silence;
      return attempt;
    case transport::CallResult::Outcome::replied:
      break;
  }
  attempt.outcome = Outcome::answered;
  attempt.wire = gw::wireVersion(result.reply);
  auto payload = gw::data(result.reply, gw::payloadKey);
  if (!payload) {
    attempt.answer = {GatewayResponse::failure(std::string(GatewayResponse::badReply)), std::nullopt};
    return attempt;
  }
  GatewayResponse response = GatewayResponse::fromPayload(*payload);
  const auto* failure = response.as<wire::reply::Failure>();
  const bool bad = failure && failure->message == GatewayResponse::badReply;
  std::optional<wire::Duration> daemon;
  if (!bad)
    if (auto served = gw::servedDuration(result.reply)) daemon = std::chrono::duration_cast<wire::Duration>(*served);
  attempt.answer = {std::move(response), daemon};
  return attempt;
}

void XPCClient::knock(internal::GatewayLink& link) {
  {
    std::lock_guard<std::mutex> g(state_->lock);
    ++state_->knocks;
  }
  std::this_thread::sleep_for(options_.redial.pause);
  auto result = link.call(gw::knock(wire::WireContract::version), waitOf(options_.redial.budget));
  if (result.outcome != transport::CallResult::Outcome::replied) return;
  auto version = gw::wireVersion(result.reply);
  if (version && *version != wire::WireContract::version) announceSkew();
}

void XPCClient::announceSkew() {
  bool announced;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    announced = state_->skewAnnounced;
    state_->skewAnnounced = true;
  }
  if (!announced && options_.onWireMismatch) options_.onWireMismatch();
}

TimedResponse XPCClient::finish(TimedResponse answer, std::optional<std::int64_t> wireVersion) {
  connected_.store(true);
  if (wire::WireContract::verdict(wire::WireContract::version, wireVersion) == wire::WireContract::Verdict::admitted) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->fault.reset();
    return answer;
  }
  announceSkew();
  {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->fault = DoorFault::skew;
  }
  return {GatewayResponse::failure(std::string(wire::WireContract::mismatchMessage)), std::nullopt};
}

std::optional<DoorFault> XPCClient::lastDoorFault() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->fault;
}

int XPCClient::knocks() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->knocks;
}

bool XPCClient::hasSubscription() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->sub != nullptr;
}

void XPCClient::subscribe(EventHandler onEvent) {
  {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->onEvent = std::move(onEvent);
  }
  openSubscription();
}

void XPCClient::ensureSubscribed() {
  bool open;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    open = SubscriptionGate::shouldReopen(static_cast<bool>(state_->onEvent), state_->sub != nullptr);
  }
  if (open) openSubscription();
}

void XPCClient::openSubscription() {
  std::shared_ptr<transport::Connection> connection;
  try {
    connection = transport::Connection::dial(options_.locate(machServiceName_),
                                             std::chrono::duration_cast<std::chrono::milliseconds>(options_.firstAttemptLimit));
  } catch (const std::exception&) {
    return;  // no daemon: the subscription stays dropped until the next ensureSubscribed()
  }
  std::weak_ptr<State> weak = state_;
  connection->start(
      [weak](const std::shared_ptr<transport::Connection>&, transport::Incoming in) {
        auto state = weak.lock();
        if (!state) return;
        auto bytes = gw::data(in.message, gw::eventKey);
        if (!bytes) return;
        wire::GatewayEvent event;
        try {
          event = json::decodeText<wire::GatewayEvent>(*bytes);
        } catch (const std::exception&) {
          return;  // an event we cannot read is dropped; the subscription stays
        }
        EventHandler handler;
        {
          std::lock_guard<std::mutex> g(state->lock);
          handler = state->onEvent;
        }
        if (handler) handler(event);
      },
      [weak](const std::shared_ptr<transport::Connection>& closed) {
        auto state = weak.lock();
        if (!state) return;
        std::shared_ptr<transport::Connection> dropped;
        std::lock_guard<std::mutex> g(state->lock);
        // A newer subscription is left alone.
        if (state->sub == closed) dropped = std::move(state->sub);
      });
  std::shared_ptr<transport::Connection> previous;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    previous = std::exchange(state_->sub, connection);
  }
  if (previous) previous->close();
  connection->post(gw::subscription());
  // A connection that ended before it was stored (a daemon that refused it) left its
  // close notice unheard: drop it here, or ensureSubscribed() would never reopen.
  if (!connection->isOpen()) {
    std::shared_ptr<transport::Connection> dropped;
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->sub == connection) dropped = std::move(state_->sub);
  }
}

}  // namespace quorvan::kit
