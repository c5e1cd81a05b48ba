// XPCService: the daemon's end of the gateway connection, over the Unix-socket
// transport. It admits or refuses each peer by its facts before reading anything from
// it, answers the knock, registers event subscribers, answers the store-key hand-off
// itself and gives every other request to the dispatcher on a fixed pool of workers,
// with the dispatcher's time under "served_ms" on the reply.
//
// Admission runs on the listener's admission threads, never on its accept thread.
// Before each message the peer is checked to be still the process admitted; one that
// is not (gone, replaced, traced, running another executable) is closed unanswered.
// The workers take the connections in turn, and each connection has at most
// kQueuedPerConnection requests waiting or running: past that its reader waits, so a
// client that floods requests is slowed, and one that does not read its replies is
// dropped by the transport; neither gets another thread. A large request the
// transport's shared byte budget could not hold is answered with kBusyRequest unread,
// and a large reply it could not hold (replies left unread count there too) is
// replaced by kBusyReply.
//
// Lifetime: start() once; stop() (or the destructor) closes the socket and every
// connection, then waits for the requests still being served and joins the workers.
// Connection handlers hold the service's core weakly and ignore messages once it is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"
#include "QuorvanDaemon/Gateway/Service/KeyHandoff.h"
#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"
#include "QuorvanTransport/Listener.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

// The subscribers of pushed events, keyed by connection identity. The event hub
// implements it: registering a key again replaces it, and a new subscriber is sent the
// last published event at once.
class EventSubscribers {
 public:
  virtual ~EventSubscribers() = default;
  virtual void registerSubscriber(const void* key, std::function<void(const wire::GatewayEvent&)> send) = 0;
  virtual void remove(const void* key) = 0;
};

class XPCService {
 public:
  static constexpr std::size_t kQueuedPerConnection = 8;
  // Values one request may hold: the widest request of the contract (a few dozen names,
  // filters or screens) holds far fewer, and a value costs tens of bytes however short its
  // text, so this bounds what reading any request builds to a few megabytes.
  static constexpr std::size_t kMaxRequestValues = 1u << 16;
  // The failure answered to a large request the transport read past because its clients'
  // large requests already filled what it holds at once; sent again shortly, it is served.
  static constexpr std::string_view kBusyRequest =
      "the daemon is holding as many large requests as it takes at once; this one was not read, send it again shortly";

  // The failure answered in place of a large reply the shared byte budget could not hold
  // because other clients leave theirs unread; asked again shortly, it is sent.
  static constexpr std::string_view kBusyReply =
      "the daemon is holding as many large replies as it keeps at once; this answer was not sent, ask again shortly";

  // What a client is told in place of a failure that names the disk as full (the
  // store's own words, such as SQLite's "database or disk is full", mean nothing to an
  // agent or to the person reading its answer).
  static constexpr std::string_view kDiskFull =
      "Quorvan could not save this: the disk is full. Free some space on this computer and try again; what was "
      "already saved is kept.";
  // `response` with a failure that names a full disk put in plain words.
  static wire::GatewayResponse plainFailure(wire::GatewayResponse response);

  using Dispatcher = std::function<wire::GatewayResponse(const wire::GatewayRequest&)>;

  struct Options {
    std::string socketPath;
    Dispatcher gateway;
    ClientAuth auth;
    std::shared_ptr<EventSubscribers> events;  // may be null: subscriptions are then ignored
    // The facts of a new peer; by default nothing is readable and every peer is refused.
    std::function<PeerFacts(const transport::PeerCredentials&)> facts;
    // What the daemon holds of the store key; by default "not resolved".
    std::function<HeldStoreKey()> storeKey;
    // When set, takes the place of `facts`: the facts of a new connection's peer with
    // the check that pins them to its process.
    std::function<AdmittedPeer(const transport::Connection&)> admission;
    // When set, a peer whose executable path it refuses is closed as it is accepted,
    // before admission reads anything of it (see Listener::Options::prescreen).
    std::function<bool(const std::string& executable)> prescreen;
    // Workers serving requests; 0 picks one from the machine's cores.
    std::size_t workers = 0;
    // What every connection's large requests and unread replies may hold at once.
    std::size_t bufferedBytesCap = transport::Listener::kBufferedBytesCap;
    // When set, a second socket served exactly as the first: the one Quorvan's MCP
    // server finds from a mod run, which is handed no runtime folder.
    std::string secondSocketPath;
    // When set, asked once per admitted connection with its peer's pid: the check each
    // of its requests passes before the dispatcher sees it (a refusal is answered in its
    // place). Empty: every request goes to the dispatcher.
    using RequestCheck = std::function<std::optional<wire::GatewayResponse>(const wire::GatewayRequest&)>;
    std::function<RequestCheck(pid_t)> requestGuard;
  };

  explicit XPCService(Options options);
  ~XPCService();
  XPCService(const XPCService&) = delete;
  XPCService& operator=(const XPCService&) = delete;

  // Binds the socket and starts admitting peers. Throws TransportError.
  void start();
  void stop();

  // The manifest's identifier of the client whose request the calling thread serves now
  // ("dev.quorvan.quorvan.menubar"); none outside a request, or for a client with none.
  // What a handler names as the one who asked (a shutdown, among others).
  static std::optional<std::string> servingFor();

  // The short label of a request: the envelope case, ".", the inner case ("read.getDay").
  static std::string verb(const wire::GatewayRequest& request);
  // Whole milliseconds of a duration, never negative: what "served_ms" carries.
  static std::int64_t servedMilliseconds(std::chrono::nanoseconds elapsed);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::unique_ptr<transport::Listener> listener_;
  std::unique_ptr<transport::Listener> secondListener_;
};

}  // namespace quorvan::daemon
