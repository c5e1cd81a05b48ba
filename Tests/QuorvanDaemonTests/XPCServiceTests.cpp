// The gateway service over a real socket: admission, the knock, subscriptions and
// pushed events, malformed requests, the dispatcher's time, and the store-key hand-off.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Fixtures/TempDir.h"
#include "Fixtures/ThreadCount.h"
#include "QuorvanDaemon/Gateway/Admission/RefusedPeers.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanTransport/Listener.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/internal/FrameCodec.h"
#include "QuorvanWire/ClientInstance.h"

using namespace quorvan;
using namespace quorvan::daemon;
using namespace std::chrono_literals;
namespace gw = quorvan::transport::GatewayWire;

namespace {

// Facts of a peer that runs as this user and is not traced.
PeerFacts ours(bool signedOK, std::string id, std::string team) {
  PeerFacts f{signedOK, std::move(id), std::move(team)};
  f.uid = static_cast<unsigned>(::geteuid());
  return f;
}
const PeerFacts kMenubar = ours(true, std::string(wire::ClientInstance::menubarID), "TEAM1");
const PeerFacts kSettings = ours(true, std::string(wire::ClientInstance::settingsID), "TEAM1");

struct RecordingSubscribers : EventSubscribers {
  std::mutex lock;
  std::vector<const void*> registered, removed;
  void registerSubscriber(const void* key, std::function<void(const wire::GatewayEvent&)> send) override {
    {
      std::lock_guard<std::mutex> g(lock);
      registered.push_back(key);
    }
    send(wire::GatewayEvent{wire::GatewayEvent::FrontState{wire::FrontRecording::titleOnly}});
  }
  void remove(const void* key) override {
    std::lock_guard<std::mutex> g(lock);
    removed.push_back(key);
  }
};

struct Service {
  quorvan::testing::TempDir dir;
  std::string path = gw::socketPath(dir.path().string(), "dev.quorvan.quorvan.gateway");
  PeerFacts facts = kMenubar;
  HeldStoreKey held = HeldStoreKey::key("correct horse battery staple");
  std::atomic<int> handled{0};
  std::atomic<int> handleDelayMs{0};
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<RecordingSubscribers> events = std::make_shared<RecordingSubscribers>();
  std::unique_ptr<XPCService> service;

  Service() {
    transport::preparePrivateSocketFolder(gw::socketFolder(dir.path().string()));
    service = std::make_unique<XPCService>(XPCService::Options{
        path,
        [this](const wire::GatewayRequest& request) {
          if (int d = handleDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
          {
            std::lock_guard<std::mutex> g(lock);
            ++handled;
          }
          changed.notify_all();
          return wire::GatewayResponse::text(XPCService::verb(request));
        },
        ClientAuth{std::string("TEAM1"), static_cast<unsigned>(::geteuid())},
        events,
        [this](const transport::PeerCredentials&) { return facts; },
        [this] { return held; }});
    service->start();
  }

  std::shared_ptr<transport::Connection> dial(transport::Connection::MessageHandler onMessage = {}) {
    auto c = transport::Connection::dial(path);
    c->start(onMessage ? onMessage : [](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
    return c;
  }
};

transport::Message request(const wire::GatewayRequest& r, bool withWire = true) {
  transport::Message m;
  gw::setData(m, gw::payloadKey, json::encodeText(r));
  if (withWire) gw::setWire(m, 1);
  return m;
}

wire::GatewayResponse replyOf(const transport::CallResult& r) {
  EXPECT_EQ(r.outcome, transport::CallResult::Outcome::replied);
  EXPECT_EQ(r.reply.uint64(gw::wireKey), 1u);
  return wire::GatewayResponse::fromPayload(r.reply.bytes(gw::payloadKey).value_or(""));
}

const wire::GatewayRequest kDay = wire::ReadRequest::GetDay{};
const wire::GatewayRequest kLog = wire::DiagnosticRequest(wire::DiagnosticRequest::Log{"menu", "hello"});

}  // namespace

TEST(XPCService, KnockRequestsAndMalformedMessages) {
  Service s;
  auto c = s.dial();

  transport::Message knock;
  gw::setWire(knock, 1);
  gw::setData(knock, gw::payloadKey, "");
  auto knocked = c->call(knock, 2s);
  ASSERT_EQ(knocked.outcome, transport::CallResult::Outcome::replied);
  EXPECT_EQ(knocked.reply.size(), 1u);
  EXPECT_EQ(knocked.reply.uint64(gw::wireKey), 1u);

  // With or without "wire", a payload is a request; the reply carries the dispatcher's time.
  for (bool withWire : {true, false}) {
    auto served = c->call(request(kDay, withWire), 2s);
    EXPECT_EQ(replyOf(served), wire::GatewayResponse::text("read.getDay"));
    // A trivial dispatcher: present, and small even on a loaded machine.
    ASSERT_TRUE(served.reply.uint64(gw::servedKey).has_value());
    EXPECT_LT(*served.reply.uint64(gw::servedKey), 1000u);
  }
  EXPECT_EQ(replyOf(c->call(request(kLog), 2s)), wire::GatewayResponse::text("diagnostic.log"));

  const auto malformed = wire::GatewayResponse::failure("malformed request");
  transport::Message neither;
  EXPECT_EQ(replyOf(c->call(neither, 2s)), malformed);
  transport::Message garbage;
  gw::setData(garbage, gw::payloadKey, "{\"read\":{\"_0\":{\"nope\":{}}}}");
  EXPECT_EQ(replyOf(c->call(garbage, 2s)), malformed);
  EXPECT_EQ(s.handled, 3);
}

TEST(XPCService, ServedTimeCoversTheDispatcherOnly) {
  Service s;
  s.handleDelayMs = 3;
  auto c = s.dial();
  auto served = c->call(request(kDay), 2s);
  replyOf(served);
  EXPECT_GE(served.reply.uint64(gw::servedKey).value_or(0), 3u);
  EXPECT_EQ(XPCService::servedMilliseconds(-5ms), 0);
  EXPECT_EQ(XPCService::servedMilliseconds(999us), 0);
  EXPECT_EQ(XPCService::servedMilliseconds(1999us), 1);
}

TEST(XPCService, RequestsWithoutReplyAreStillHandled) {
  Service s;
  auto c = s.dial();
  ASSERT_TRUE(c->post(request(kDay)));
  std::unique_lock<std::mutex> g(s.lock);
  EXPECT_TRUE(s.changed.wait_for(g, 2s, [&] { return s.handled == 1; }));
}

TEST(XPCService, SubscribersGetEventsAndNoReply) {
  Service s;
  std::mutex lock;
  std::condition_variable got;
  std::vector<std::string> events;
  auto c = s.dial([&](const std::shared_ptr<transport::Connection>&, transport::Incoming in) {
    std::lock_guard<std::mutex> g(lock);
    if (auto e = gw::data(in.message, gw::eventKey)) events.push_back(*e);
    EXPECT_FALSE(in.message.has(gw::wireKey));
    got.notify_all();
  });
  transport::Message subscribe = request(kDay);
  subscribe.set(std::string(gw::subscribeKey), true);
  // A subscription is never answered, even when it also carries a payload.
  EXPECT_EQ(c->call(subscribe, 20ms).outcome, transport::CallResult::Outcome::timedOut);
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(got.wait_for(g, 2s, [&] { return !events.empty(); }));
    EXPECT_EQ(json::decodeText<wire::GatewayEvent>(events[0]),
              (wire::GatewayEvent{wire::GatewayEvent::FrontState{wire::FrontRecording::titleOnly}}));
  }
  EXPECT_EQ(s.handled, 0);
  c->close();
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> g(s.events->lock);
      if (!s.events->removed.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard<std::mutex> g(s.events->lock);
  ASSERT_EQ(s.events->registered.size(), 1u);
  EXPECT_EQ(s.events->removed, s.events->registered);
}

TEST(XPCService, RefusedPeersAreClosedUnread) {
  // The refusals are counted process-wide, for health: forgotten once the test ends.
  struct Forget {
    ~Forget() { daemon::RefusedPeers::reset(); }
  } forget;
  for (const PeerFacts& facts : std::vector<PeerFacts>{PeerFacts::unreadable(), ours(true, "org.other.app", "TEAM1"),
                          ours(true, std::string(wire::ClientInstance::menubarID), "TEAM2"),
                          ours(false, std::string(wire::ClientInstance::menubarID), "TEAM1")}) {
    Service s;
    s.facts = facts;
    auto c = s.dial();
    EXPECT_EQ(c->call(request(kDay), 2s).outcome, transport::CallResult::Outcome::closed);
    EXPECT_EQ(s.handled, 0);
  }
}

namespace {
std::string drain(int fd) {
  std::string all;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return n == 0 ? all : "<read error>";
}
}  // namespace

TEST(XPCService, StoreKeyHandOff) {
  Service s;
  auto c = s.dial();
  for (std::int64_t legs : {1, 2}) {
    auto r = c->call(request(wire::ControlRequest::StoreKeyForMigration{legs}), 2s);
    EXPECT_EQ(replyOf(r), wire::GatewayResponse(wire::reply::Ok{}));
    EXPECT_FALSE(r.reply.has(gw::servedKey));
    const auto* fds = r.reply.fds(wire::StoreKeyWire::descriptorsKey);
    ASSERT_NE(fds, nullptr);
    ASSERT_EQ(fds->size(), static_cast<std::size_t>(legs));
    for (const auto& fd : *fds) EXPECT_EQ(drain(fd->get()), "correct horse battery staple");
  }
  const auto refused = wire::GatewayResponse::failure(std::string(wire::StoreKeyWire::refused));
  for (std::int64_t legs : {0, 3}) {
    auto r = c->call(request(wire::ControlRequest::StoreKeyForMigration{legs}), 2s);
    EXPECT_EQ(replyOf(r), refused);
    EXPECT_EQ(r.reply.fds(wire::StoreKeyWire::descriptorsKey), nullptr);
  }
  s.held = HeldStoreKey::none();
  EXPECT_EQ(replyOf(c->call(request(wire::ControlRequest::StoreKeyForMigration{2}), 2s)),
            wire::GatewayResponse::text(std::string(wire::StoreKeyWire::noKeyOnThisProfile)));
  s.held = HeldStoreKey::notResolved();
  EXPECT_EQ(replyOf(c->call(request(wire::ControlRequest::StoreKeyForMigration{2}), 2s)),
            wire::GatewayResponse::failure(std::string(wire::StoreKeyWire::noKeyResolved)));
  EXPECT_EQ(s.handled, 0);

  // Another admitted app of the family may use the gateway but never gets the key.
  Service other;
  other.facts = kSettings;
  auto o = other.dial();
  EXPECT_EQ(replyOf(o->call(request(wire::ControlRequest::StoreKeyForMigration{2}), 2s)), refused);
  EXPECT_EQ(replyOf(o->call(request(kDay), 2s)), wire::GatewayResponse::text("read.getDay"));
}

namespace {

using quorvan::testing::threadsOfThisProcess;

}  // namespace

TEST(XPCService, APipelinedFloodGetsNoNewThreadsAndNeverStallsAnotherClient) {
  Service s;
  s.handleDelayMs = 2;
  const std::size_t before = threadsOfThisProcess();

  // A client that writes 3,000 requests and reads none of the replies.
  int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.path.data(), s.path.size());
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string frames;
  for (std::uint64_t id = 1; id <= 3000; ++id) {
    transport::Message m = request(kDay);
    // The frame layout: u32 length, u64 id, u64 reply-to, u8 flags, then the entries.
    std::string body;
    auto put = [&body](std::uint64_t v, int width) {
      for (int i = 0; i < width; ++i) body.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(id, 8);
    put(0, 8);
    put(1, 1);
    put(m.size(), 4);
    for (const auto& [key, value] : m.entries()) {
      put(key.size(), 2);
      body += key;
      if (const auto* bytes = std::get_if<transport::Bytes>(&value)) {
        body.push_back(2);
        put(bytes->data.size(), 4);
        body += bytes->data;
      } else {
        body.push_back(4);
        put(std::get<std::uint64_t>(value), 8);
      }
    }
    std::string header;
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xff));
    frames += header + body;
  }
  std::atomic<bool> flooding{true};
  std::atomic<std::size_t> mostThreads{0};
  std::thread watcher([&] {
    while (flooding) {
      mostThreads = std::max(mostThreads.load(), threadsOfThisProcess());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (sent < frames.size() && std::chrono::steady_clock::now() < until) {
    ssize_t n = ::send(raw, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else std::this_thread::sleep_for(1ms);
  }

  // Meanwhile another client is answered, and in turn.
  auto other = s.dial();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(replyOf(other->call(request(kLog), 5s)), wire::GatewayResponse::text("diagnostic.log"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  flooding = false;
  watcher.join();
  // The pool, the listener's threads and one reader per connection: nothing per request.
  EXPECT_LE(mostThreads.load(), before + 8 + 4) << "threads before: " << before;
  ::close(raw);
}

TEST(XPCService, APeerThatIsNoLongerTheProcessAdmittedIsClosedUnanswered) {
  quorvan::testing::TempDir dir;
  const std::string path = gw::socketPath(dir.path().string(), "dev.quorvan.quorvan.gateway");
  transport::preparePrivateSocketFolder(gw::socketFolder(dir.path().string()));
  auto same = std::make_shared<std::atomic<bool>>(true);
  XPCService::Options o;
  o.socketPath = path;
  o.gateway = [](const wire::GatewayRequest& r) { return wire::GatewayResponse::text(XPCService::verb(r)); };
  o.auth = ClientAuth{std::string("TEAM1"), static_cast<unsigned>(::geteuid())};
  o.admission = [same](const transport::Connection&) { return AdmittedPeer{kMenubar, [same] { return same->load(); }}; };
  XPCService service(std::move(o));
  service.start();
  auto c = transport::Connection::dial(path);
  c->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
  EXPECT_EQ(replyOf(c->call(request(kDay), 5s)), wire::GatewayResponse::text("read.getDay"));
  same->store(false);  // the admitted process is gone, replaced, or runs something else now
  EXPECT_EQ(c->call(request(kDay), 5s).outcome, transport::CallResult::Outcome::closed);
}

TEST(XPCService, ALargeReplyTheBudgetCannotHoldBesideUnreadOnesIsAnsweredBusy) {
  quorvan::testing::TempDir dir;
  const std::string path = gw::socketPath(dir.path().string(), "dev.quorvan.quorvan.gateway");
  transport::preparePrivateSocketFolder(gw::socketFolder(dir.path().string()));
  constexpr std::size_t kCap = 1024 * 1024;
  XPCService::Options o;
  o.socketPath = path;
  o.gateway = [](const wire::GatewayRequest& r) {
    // A day's answer fills the whole budget when left unread; health is merely large.
    const std::string verb = XPCService::verb(r);
    if (verb == "read.getDay") return wire::GatewayResponse::text(std::string(kCap + transport::Connection::kOutboxHighWater, 'd'));
    if (verb == "read.health") return wire::GatewayResponse::text(std::string(512 * 1024, 'h'));
    return wire::GatewayResponse::text(verb);
  };
  o.auth = ClientAuth{std::string("TEAM1"), static_cast<unsigned>(::geteuid())};
  o.facts = [](const transport::PeerCredentials&) { return kMenubar; };
  o.bufferedBytesCap = kCap;
  XPCService service(std::move(o));
  service.start();

  // A client asks for the day and never reads the answer.
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string frame = transport::internal::encodeFrame(transport::internal::Frame{1, 0, true, request(kDay)}).bytes;
  ASSERT_EQ(::send(silent, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  // Its answer is made and waiting before the reader asks anything: a day answer made
  // while the reader's first health answer still held part of the budget would itself
  // be refused as busy, and nothing would then wait unread. The socket holding more than
  // a refusal's few bytes says the day's answer was queued.
  for (auto until = std::chrono::steady_clock::now() + 60s;;) {
    pollfd ready{silent, POLLIN, 0};
    int pending = 0;
    if (::poll(&ready, 1, 100) > 0 && ::ioctl(silent, FIONREAD, &pending) == 0 &&
        pending > 4096)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the silent client's day answer was never queued";
  }

  // A reading client's large answer is refused while that one waits, its small ones are not.
  auto reader = transport::Connection::dial(path);
  reader->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
  const wire::GatewayRequest health = wire::ReadRequest::Health{};
  const auto busy = wire::GatewayResponse::failure(std::string(XPCService::kBusyReply));
  wire::GatewayResponse answer;
  // Generous bounds: on a loaded two-core machine the silent client's day answer can take
  // seconds to be made and buffered; each loop ends as soon as what it waits for is seen.
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    answer = replyOf(reader->call(request(health), 30s));
    if (answer == busy) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(answer, busy);
  EXPECT_EQ(replyOf(reader->call(request(kLog), 5s)), wire::GatewayResponse::text("diagnostic.log"));

  // Once the silent client is gone, so is what waited for it.
  ::close(silent);
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    answer = replyOf(reader->call(request(health), 30s));
    if (answer != busy) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(answer, wire::GatewayResponse::text(std::string(512 * 1024, 'h')));
}

namespace {

// The process's resident and peak resident kilobytes ("VmRSS", "VmHWM").
std::size_t statusKB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

// Starts counting the peak afresh from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

// A listed client's oversized requests: nesting far past any real request is refused
// as malformed at once without building it, and a wide one that is served leaves the
// daemon no larger than before. Memory is measured in this one process, which holds
// both ends: the client's own copies of the frame count too.
TEST(XPCService, OversizedRequestsCostTheirFrameAndLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  // Its bounds are on resident memory: under AddressSanitizer the shadow memory and the
  // quarantine of freed blocks are what gets measured, not the service.
  GTEST_SKIP() << "resident-memory bounds are not measured under AddressSanitizer";
#endif
  Service s;
  auto c = s.dial();
  const auto malformed = wire::GatewayResponse::failure("malformed request");
  constexpr std::size_t kFrame = 16u << 20, kWide = 4u << 20;

  // 16 MB of arrays, one inside the next, inside an otherwise good request.
  std::string deep = json::encodeText(kDay);
  deep.pop_back();
  deep += ",\"junk\":";
  deep.append(kFrame / 2, '[');
  deep.append(kFrame / 2, ']');
  deep += "}";
  transport::Message nested;
  gw::setData(nested, gw::payloadKey, std::move(deep));
  gw::setWire(nested, 1);
  const std::size_t before = statusKB("VmRSS");
  resetPeak();
  auto refusedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(replyOf(c->call(nested, 30s)), malformed);
  const auto took = std::chrono::steady_clock::now() - refusedAt;
  // Reading all of it into values took several hundred megabytes: the frame and its
  // copies on both ends are what is left.
  EXPECT_LT(statusKB("VmHWM"), before + 8 * kFrame / 1024) << "peak kB; resident before " << before;
  EXPECT_LT(took, 20s);
  EXPECT_EQ(s.handled, 0);

  // A wide request of tiny values (a value in every three bytes, which as values cost some
  // twenty times the frame) is refused once it holds more values than any request can
  // use: what reading it built is the bound's worth, not the frame's twenty times.
  auto wideRequest = [](std::size_t values) {
    std::string wide = json::encodeText(kDay);
    wide.pop_back();
    wide += ",\"junk\":[";
    for (std::size_t i = 0; i + 2 < values; i += 2) wide += "[],{},";
    wide += "0]}";
    transport::Message flat;
    gw::setData(flat, gw::payloadKey, std::move(wide));
    gw::setWire(flat, 1);
    return flat;
  };
  transport::Message flat = wideRequest(kWide / 3);
  const std::size_t beforeWide = statusKB("VmRSS");
  resetPeak();
  EXPECT_EQ(replyOf(c->call(flat, 30s)), malformed);
  // Its frame and their copies on both ends; built whole, its values took some 100 MB.
  EXPECT_LT(statusKB("VmHWM"), beforeWide + 8 * kWide / 1024) << "peak kB; resident before " << beforeWide;
  // One within the bound is served, and the heap goes back just after the reply.
  EXPECT_EQ(replyOf(c->call(wideRequest(XPCService::kMaxRequestValues - 64), 30s)),
            wire::GatewayResponse::text("read.getDay"));
  nested = {};
  flat = {};
  std::size_t after = statusKB("VmRSS");
  for (auto until = std::chrono::steady_clock::now() + 5s;
       after >= before + 3 * kWide / 1024 && std::chrono::steady_clock::now() < until;
       after = statusKB("VmRSS"))
    std::this_thread::sleep_for(20ms);
  EXPECT_LT(after, before + 3 * kWide / 1024) << "resident kB after; before " << before;
  EXPECT_EQ(replyOf(c->call(request(kDay), 5s)), wire::GatewayResponse::text("read.getDay"));
}

// One process holding many connections: every one within its share is answered, those
// it opens at once beyond its share of the admission queue included (held back, never
// closed unanswered); past its share a connection hears that it was turned away for
// room, and the kit tells its caller so, not that its program is not in the manifest.
TEST(XPCService, AProcessGetsItsWholeShareAndIsToldWhenItAsksForMore) {
  Service s;
  s.handleDelayMs = 20;
  std::vector<std::shared_ptr<transport::Connection>> held;
  std::vector<std::thread> askers;
  std::atomic<int> answered{0};
  std::mutex heldLock;
  for (std::size_t i = 0; i < transport::Listener::kConnectionsPerProcess; ++i) {
    askers.emplace_back([&] {
      auto c = s.dial();
      if (c->call(request(kDay), 10s).outcome == transport::CallResult::Outcome::replied) ++answered;
      std::lock_guard<std::mutex> g(heldLock);
      held.push_back(std::move(c));
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(answered.load(), static_cast<int>(transport::Listener::kConnectionsPerProcess));

  std::atomic<bool> toldBusy{false};
  auto more = s.dial([&](const std::shared_ptr<transport::Connection>&, transport::Incoming in) {
    if (gw::isBusyNotice(in.message)) toldBusy = true;
  });
  EXPECT_EQ(more->call(request(kDay), 5s).outcome, transport::CallResult::Outcome::closed);
  more->close();
  EXPECT_TRUE(toldBusy.load());

  kit::XPCClient::Options options;
  options.locate = [&](const std::string&) { return s.path; };
  options.redial.pause = 1ms;
  kit::XPCClient client("dev.quorvan.quorvan.gateway", options);
  auto reply = client.send(kDay);
  EXPECT_EQ(reply, wire::GatewayResponse::failure(kit::DoorFaults::busyMessage()));
  EXPECT_NE(kit::DoorFaults::busyMessage().find("too many connections from this program; try again"), std::string::npos);

  for (auto& c : held) c->close();
  held.clear();
  wire::GatewayResponse again = reply;
  for (int i = 0; i < 3000 && again != wire::GatewayResponse::text("read.getDay"); ++i) {
    std::this_thread::sleep_for(20ms);
    again = kit::XPCClient("dev.quorvan.quorvan.gateway", options).send(kDay);
  }
  EXPECT_EQ(again, wire::GatewayResponse::text("read.getDay")) << "served again once it let go";
}

TEST(XPCService, AFailureThatNamesAFullDiskIsSaidPlainly) {
  struct Case {
    wire::GatewayResponse response;
    bool plain;
  };
  const Case cases[] = {
      {wire::GatewayResponse::failure(
           "note write failed: SQLite error 13: database or disk is full - while executing `COMMIT TRANSACTION`"),
       true},
      {wire::GatewayResponse::failure("frame write failed: No space left on device"), true},
      {wire::GatewayResponse::failure("Disk quota exceeded"), true},
      {wire::GatewayResponse::failure("note delete failed: no such note"), false},
      {wire::GatewayResponse::text("the disk is full of notes about database or disk is full"), false},
  };
  for (const auto& c : cases) {
    const auto out = XPCService::plainFailure(c.response);
    EXPECT_EQ(out, c.plain ? wire::GatewayResponse::failure(std::string(XPCService::kDiskFull)) : c.response);
  }
}
