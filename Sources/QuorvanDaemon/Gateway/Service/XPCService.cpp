#include "QuorvanDaemon/Gateway/Service/XPCService.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "QuorvanDaemon/Gateway/Admission/RefusedPeers.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/JsonBounded.h"
#include "QuorvanRules/Runtime/ModMutationMeter.h"
#include "QuorvanTransport/GatewayWire.h"

namespace quorvan::daemon {

namespace gw = transport::GatewayWire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kSlow = std::chrono::milliseconds(50);

std::string ms(Clock::time_point from, Clock::time_point to) {
  auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return std::to_string(whole < 0 ? 0 : whole) + " ms";
}

void doorTrace(const std::function<std::string()>& line) { engine::Trace::log("door", line); }

// The program a peer runs, for the log line of its refusal; empty when it cannot be read.
std::string programOf(pid_t pid) {
  if (pid <= 0) return {};
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The request payload read in place (a large one is never copied to be looked at); null
// where GatewayWire::data finds none.
const std::string* payloadOf(const transport::Message& message) {
  const auto* value = message.find(gw::payloadKey);
  const auto* bytes = value != nullptr ? std::get_if<transport::Bytes>(value) : nullptr;
  return bytes != nullptr && !bytes->data.empty() ? &bytes->data : nullptr;
}

// Past this a request's frame and what reading it built came from fresh heap pages: once
// they are freed the pages go back to the system, so one oversized request does not
// leave the daemon that much larger for the rest of its life.
constexpr std::size_t kGiveBackFrom = 1u << 20;

void giveBackHeap() { ::malloc_trim(0); }

}  // namespace

// The threads that serve requests: a fixed number, started with the service and joined
// by stop(). Each connection has its own queue and the workers take the connections in
// turn, so one client's backlog never stands in front of another client's request.
// run() waits while its connection already has kQueuedPerConnection requests waiting or
// running: that wait is on the connection's reader, which stops reading the client.
class ServeWorkers {
 public:
  void start(std::size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = false;
    while (threads_.size() < count) threads_.emplace_back([this] { loop(); });
  }

  // False when the service is stopping and the task was dropped.
  bool run(const void* connection, std::function<void()> task) {
    std::unique_lock<std::mutex> hold(lock_);
    auto full = [&] {
      auto it = perConnection_.find(connection);
      return !stopping_ && it != perConnection_.end() && it->second.inFlight >= XPCService::kQueuedPerConnection;
    };
    if (full()) {
      // Only this connection's own finished work can make room, so only that wakes this
      // reader: a flood on many connections never wakes every waiting reader at once.
      std::condition_variable roomFreed;
      waiting_[connection] = &roomFreed;
      roomFreed.wait(hold, [&] { return !full(); });
      waiting_.erase(connection);
    }
    if (stopping_) return false;
    auto& queue = perConnection_[connection];
    ++queue.inFlight;
    queue.tasks.push_back(std::move(task));
    if (queue.tasks.size() == 1) turns_.push_back(connection);
    work_.notify_one();
    return true;
  }

  // Serves what is queued, then ends and joins every worker.
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      work_.notify_all();
      for (auto& [connection, roomFreed] : waiting_) roomFreed->notify_one();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  struct Queue {
    std::deque<std::function<void()>> tasks;
    std::size_t inFlight = 0;  // queued and running
  };

  void loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold, [this] { return !turns_.empty() || stopping_; });
      if (turns_.empty()) return;  // stopping, and nothing left to serve
      const void* connection = turns_.front();
      turns_.pop_front();
      auto& queue = perConnection_[connection];
      auto task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
      if (!queue.tasks.empty()) turns_.push_back(connection);
      hold.unlock();
      task();
      task = nullptr;  // what the task held goes before the room is given back
      hold.lock();
      auto it = perConnection_.find(connection);
      if (--it->second.inFlight == 0 && it->second.tasks.empty()) perConnection_.erase(it);
      if (auto waiter = waiting_.find(connection); waiter != waiting_.end()) waiter->second->notify_one();
    }
  }

  std::mutex lock_;  // guards perConnection_, turns_, waiting_, threads_ and stopping_
  std::condition_variable work_;
  // The reader of each connection waiting in run() for room, and what wakes it.
  std::map<const void*, std::condition_variable*> waiting_;
  std::map<const void*, Queue> perConnection_;
  std::deque<const void*> turns_;  // connections with queued tasks, in the order they are served
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

struct XPCService::Core : std::enable_shared_from_this<XPCService::Core> {
  Options options;
  ServeWorkers workers;

  std::optional<transport::Connection::MessageHandler> accept(const std::shared_ptr<transport::Connection>& connection);
  void onMessage(const std::shared_ptr<transport::Connection>& connection, transport::Incoming incoming,
                 const AdmittedPeer& peer, const Options::RequestCheck& check);
  void serve(const std::shared_ptr<transport::Connection>& connection, transport::Incoming incoming,
             const PeerFacts& facts, const Options::RequestCheck& check);
  void handOffStoreKey(const std::shared_ptr<transport::Connection>& connection, std::uint64_t replyTo,
                       std::int64_t legs, const PeerFacts& facts);
  static void send(const wire::GatewayResponse& response, transport::Message reply,
                   const std::shared_ptr<transport::Connection>& connection, std::uint64_t replyTo);
  static void push(const wire::GatewayEvent& event, const std::shared_ptr<transport::Connection>& connection);
};

XPCService::XPCService(Options options) : core_(std::make_shared<Core>()) {
  if (!options.facts) options.facts = [](const transport::PeerCredentials&) { return PeerFacts::unreadable(); };
  if (!options.storeKey) options.storeKey = [] { return HeldStoreKey::notResolved(); };
  core_->options = std::move(options);
  if (!core_->options.admission) {
    auto facts = core_->options.facts;
    core_->options.admission = [facts](const transport::Connection& connection) {
      return AdmittedPeer{facts(connection.peer()), nullptr};
    };
  }
}

XPCService::~XPCService() { stop(); }

void XPCService::start() {
  transport::Listener::Options listen;
  listen.path = core_->options.socketPath;
  listen.bufferedBytesCap = core_->options.bufferedBytesCap;
  listen.prescreen = core_->options.prescreen;
  // A connection turned away for room hears why, so its program says "try again", not
  // that it is not in the manifest.
  listen.tooMany = [](transport::Connection& connection) { connection.post(gw::busyNotice()); };
  std::weak_ptr<Core> weak = core_;
  listen.accept = [weak](const std::shared_ptr<transport::Connection>& connection)
      -> std::optional<transport::Connection::MessageHandler> {
    auto core = weak.lock();
    if (!core) return std::nullopt;
    return core->accept(connection);
  };
  listen.onClose = [weak](const std::shared_ptr<transport::Connection>& connection) {
    auto core = weak.lock();
    if (core && core->options.events) core->options.events->remove(connection.get());
  };
  std::size_t workers = core_->options.workers;
  if (workers == 0) workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
  core_->workers.start(workers);
  std::optional<transport::Listener::Options> second;
  if (!core_->options.secondSocketPath.empty()) {
    second = listen;
    second->path = core_->options.secondSocketPath;
  }
  listener_ = std::make_unique<transport::Listener>(std::move(listen));
  listener_->start();
  if (second) {
    // Not being served there costs the mod runs their Quorvan tools, never the daemon.
    try {
      auto l = std::make_unique<transport::Listener>(std::move(*second));
      l->start();
      secondListener_ = std::move(l);
    } catch (const std::exception& e) {
      doorTrace([&] { return std::string("the mod runs' socket is not served: ") + e.what(); });
    }
  }
}

void XPCService::stop() {
  if (secondListener_) {
    secondListener_->stop();
    secondListener_.reset();
  }
  if (listener_) {
    listener_->stop();
    listener_.reset();
  }
  core_->workers.stop();
}

std::optional<transport::Connection::MessageHandler> XPCService::Core::accept(
    const std::shared_ptr<transport::Connection>& connection) {
  auto started = Clock::now();
  AdmittedPeer peer = options.admission(*connection);
  auto read = Clock::now();
  if (read - started > kSlow) doorTrace([&] { return "SLOW ClientAuth took " + ms(started, read); });
  if (!options.auth.admits(peer.facts)) {
    // A program that only looked whether Quorvan listens (a client whose request failed
    // as the daemon started asks so) has closed its end before it could be read: it is
    // gone, asked nothing, and is no refusal to count or to tell.
    if (!peer.facts.uid && connection->peerHungUpSilently()) {
      doorTrace([] { return std::string("a connection ended before it could be admitted (a look whether Quorvan listens)"); });
      return std::nullopt;
    }
    const auto refusal = options.auth.refusal(peer.facts);
    doorTrace([&] { return ClientAuth::refusalLine(peer.facts) + " \u2014 " + refusal.cause; });
    // The program is told why, and what would mend it, before its connection closes;
    // health and the log count it by cause.
    connection->post(gw::refusalNotice(refusal.told));
    RefusedPeers::note(refusal.cause, programOf(connection->peer().pid), refusal.told, {}, refusal.passing);
    return std::nullopt;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Options::RequestCheck check = options.requestGuard ? options.requestGuard(connection->peer().pid) : nullptr;
  return [weak, peer = std::move(peer), check = std::move(check)](const std::shared_ptr<transport::Connection>& from,
                                                                  transport::Incoming incoming) {
    auto core = weak.lock();
    if (!core) return;
    core->onMessage(from, std::move(incoming), peer, check);
  };
}

namespace {
// The identifier of the client the calling worker serves now (see servingFor).
thread_local const std::optional<std::string>* servingNow = nullptr;
}  // namespace

std::optional<std::string> XPCService::servingFor() {
  return servingNow ? *servingNow : std::nullopt;
}

void XPCService::Core::onMessage(const std::shared_ptr<transport::Connection>& connection,
                                 transport::Incoming incoming, const AdmittedPeer& peer,
                                 const Options::RequestCheck& check) {
  if (peer.stillSame && !peer.stillSame()) {
    // The process admitted has gone or changed (another program, a tracer): whatever
    // now holds the connection was never judged.
    doorTrace([&] { return ClientAuth::refusalLine(peer.facts) + " changed since admission"; });
    connection->close();
    return;
  }
  if (incoming.overBudget) {
    // Read past unkept: the client is told so and sends it again; nothing of it is held.
    if (incoming.wantsReply)
      send(wire::GatewayResponse::failure(std::string(kBusyRequest)), {}, connection, incoming.id);
    return;
  }
  const PeerFacts& facts = peer.facts;
  const auto& message = incoming.message;
  if (message.has(gw::subscribeKey)) {
    if (!options.events) return;
    std::weak_ptr<Core> weak = weak_from_this();
    options.events->registerSubscriber(connection.get(), [weak, connection](const wire::GatewayEvent& event) {
      if (weak.lock()) push(event, connection);
    });
    return;
  }
  if (message.has(gw::wireKey) && payloadOf(message) == nullptr) {
    if (!incoming.wantsReply) return;
    transport::Message knock;
    gw::setWire(knock, wire::WireContract::version);
    connection->reply(incoming.id, knock);
    return;
  }
  const std::string* payload = payloadOf(message);
  const bool large = payload != nullptr && payload->size() >= kGiveBackFrom;
  serve(connection, std::move(incoming), facts, check);
  if (large) giveBackHeap();
}

void XPCService::Core::serve(const std::shared_ptr<transport::Connection>& connection, transport::Incoming incoming,
                             const PeerFacts& facts, const Options::RequestCheck& check) {
  auto serveStart = Clock::now();
  const bool wantsReply = incoming.wantsReply;
  const std::uint64_t replyTo = incoming.id;
  std::optional<wire::GatewayRequest> request;
  if (const std::string* payload = payloadOf(incoming.message)) {
    try {
      request = json::decodeBounded<wire::GatewayRequest>(*payload, XPCService::kMaxRequestValues);
    } catch (const json::DecodeError& error) {
      request.reset();
      if (error.description() == json::kNestedTooDeep || error.description() == json::kTooManyValues)
        doorTrace([&] { return "REFUSED request of " + std::to_string(payload->size()) + " bytes: " + error.description(); });
    } catch (const std::exception&) {
      request.reset();
    }
  }
  if (!request) {
    if (wantsReply)
      send(wire::GatewayResponse::failure(std::string(wire::GatewayWire::malformedRequest)), {}, connection, replyTo);
    return;
  }
  if (const auto* control = std::get_if<wire::ControlRequest>(&request->value)) {
    if (const auto* ask = std::get_if<wire::ControlRequest::StoreKeyForMigration>(&control->value)) {
      if (wantsReply) handOffStoreKey(connection, replyTo, ask->legs, facts);
      return;
    }
  }

  auto self = shared_from_this();
  const bool large = incoming.held != nullptr && payloadOf(incoming.message) != nullptr &&
                     payloadOf(incoming.message)->size() >= kGiveBackFrom;
  // The frame's bytes stay counted against the listener's budget until it is served.
  auto task = [self, connection, request = std::move(*request), wantsReply, replyTo, serveStart, large,
               held = std::move(incoming.held), check, who = facts.identifier]() mutable {
    static_cast<void>(held);
    auto handleStart = Clock::now();
    wire::GatewayResponse response;
    servingNow = &who;
    {
      // A change this request makes is a mod run's only when the check admitted it as
      // one; nothing of the request this worker served before carries over.
      rules::ModRunOrigin::Serving origin;
      try {
        std::optional<wire::GatewayResponse> refused;
        if (check) refused = check(request);
        response = refused ? std::move(*refused) : self->options.gateway(request);
      } catch (const std::exception& error) {
        response = wire::GatewayResponse::failure(error.what());
      }
    }
    servingNow = nullptr;
    response = plainFailure(std::move(response));
    auto handleEnd = Clock::now();
    if (wantsReply) {
      transport::Message reply;
      gw::setServed(reply, servedMilliseconds(handleEnd - handleStart));
      send(response, std::move(reply), connection, replyTo);
    }
    auto done = Clock::now();
    if (done - serveStart > kSlow) {
      doorTrace([&] {
        return "SLOW " + verb(request) + ": hop " + ms(serveStart, handleStart) + ", handle " +
               ms(handleStart, handleEnd) + ", reply " + ms(handleEnd, Clock::now());
      });
    }
    if (large) {
      request = {};
      held.reset();
      giveBackHeap();
    }
  };
  workers.run(connection.get(), std::move(task));
}

void XPCService::Core::handOffStoreKey(const std::shared_ptr<transport::Connection>& connection,
                                       std::uint64_t replyTo, std::int64_t legs, const PeerFacts& facts) {
  namespace skw = wire::StoreKeyWire;
  HeldStoreKey held = options.storeKey();
  transport::Message reply;
  if (!KeyHandoff::mayAsk(facts, options.auth.requiredTeamID) || !skw::legsAllowed(legs)) {
    doorTrace([&] { return ClientAuth::refusalLine(facts); });
    send(wire::GatewayResponse::failure(std::string(skw::refused)), std::move(reply), connection, replyTo);
    return;
  }
  switch (held.kind) {
    case HeldStoreKey::Kind::none:
      send(wire::GatewayResponse::text(std::string(skw::noKeyOnThisProfile)), std::move(reply), connection, replyTo);
      return;
    case HeldStoreKey::Kind::notResolved:
      send(wire::GatewayResponse::failure(std::string(skw::noKeyResolved)), std::move(reply), connection, replyTo);
      return;
    case HeldStoreKey::Kind::key:
      break;
  }
  auto readEnds = KeyHandoff::pipes(held.passphrase, legs);
  wire::GatewayResponse answer = wire::reply::Ok{};
  if (static_cast<std::int64_t>(readEnds.size()) < legs) {
    for (int fd : readEnds) ::close(fd);
    answer = wire::GatewayResponse::failure(std::string(skw::noPipe));
  } else if (!KeyHandoff::descriptors(readEnds, reply)) {
    answer = wire::GatewayResponse::failure(std::string(skw::noPipe));
  }
  send(answer, std::move(reply), connection, replyTo);
}

void XPCService::Core::send(const wire::GatewayResponse& response, transport::Message reply,
                            const std::shared_ptr<transport::Connection>& connection, std::uint64_t replyTo) {
  gw::setData(reply, gw::payloadKey, wire::GatewayResponse::payload(response));
  gw::setWire(reply, wire::WireContract::version);
  if (connection->reply(replyTo, reply) != transport::Sent::overBudget) return;
  // A large answer the shared budget cannot hold while other clients leave theirs
  // untaken: the client is told to ask again instead (a short answer always fits, or
  // its peer, not reading, is dropped).
  transport::Message busy;
  gw::setData(busy, gw::payloadKey, wire::GatewayResponse::payload(wire::GatewayResponse::failure(std::string(kBusyReply))));
  gw::setWire(busy, wire::WireContract::version);
  connection->reply(replyTo, busy);
}

void XPCService::Core::push(const wire::GatewayEvent& event, const std::shared_ptr<transport::Connection>& connection) {
  std::string bytes;
  try {
    bytes = json::encodeText(event);
  } catch (const std::exception&) {
    return;
  }
  transport::Message message;
  gw::setData(message, gw::eventKey, std::move(bytes));
  connection->post(message);
}

wire::GatewayResponse XPCService::plainFailure(wire::GatewayResponse response) {
  const auto* failure = response.as<wire::reply::Failure>();
  if (failure == nullptr) return response;
  for (std::string_view words : {"database or disk is full", "No space left on device", "Disk quota exceeded"})
    if (failure->message.find(words) != std::string::npos) return wire::GatewayResponse::failure(std::string(kDiskFull));
  return response;
}

std::string XPCService::verb(const wire::GatewayRequest& request) {
  static constexpr std::string_view envelopes[] = {"read", "control", "notes", "diagnostic"};
  std::string label(envelopes[request.value.index()]);
  std::visit(
      [&](const auto& family) {
        std::visit([&](const auto& inner) { label += "." + std::string(std::decay_t<decltype(inner)>::caseName); },
                   family.value);
      },
      request.value);
  return label;
}

std::int64_t XPCService::servedMilliseconds(std::chrono::nanoseconds elapsed) {
  auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return whole > 0 ? whole : 0;
}

}  // namespace quorvan::daemon
