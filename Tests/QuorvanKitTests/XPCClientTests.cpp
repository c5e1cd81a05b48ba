// The gateway client against a real daemon-side listener on a Unix socket: answers and
// daemon time, an absent, refusing, silent or newer daemon, redial after a restart, and
// the event subscription.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Fixtures/FullBacklogSocket.h"
#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanKit/XPCWire.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/Listener.h"

using namespace quorvan;
using namespace quorvan::kit;
using namespace std::chrono_literals;
namespace gw = quorvan::transport::GatewayWire;
using transport::Connection;
using transport::Incoming;
using transport::Message;

namespace {

// A stand-in daemon: answers requests with {"text":{"_0":"pong"}}, knocks with its
// wire, registers subscribers and pushes events to them. Its behaviour can be changed
// between calls.
struct FakeDaemon {
  std::string path;
  std::atomic<std::int64_t> wire{1};
  std::atomic<bool> sendWire{true};
  std::atomic<bool> silent{false};
  std::atomic<bool> dropFirst{false};  // closes the connection of the next request
  std::atomic<bool> admitAll{true};
  std::string payload = R"({"text":{"_0":"pong"}})";
  std::atomic<int> requests{0};
  std::atomic<int> knocks{0};
  std::atomic<int> accepted{0};  // connections admitted
  std::mutex lock;  // guards subscribers
  std::condition_variable changed;
  std::vector<std::shared_ptr<Connection>> subscribers;
  int subscriptions = 0;  // every subscription message ever received
  std::unique_ptr<transport::Listener> listener;

  explicit FakeDaemon(std::string p) : path(std::move(p)) { start(); }
  ~FakeDaemon() { stop(); }

  void start() {
    listener = std::make_unique<transport::Listener>(transport::Listener::Options{
        path,
        [this](const transport::PeerCredentials&) {
          ++accepted;
          return admitAll.load();
        },
        [this](const std::shared_ptr<Connection>& c, Incoming in) { onMessage(c, std::move(in)); },
        [this](const std::shared_ptr<Connection>& c) {
          std::lock_guard<std::mutex> g(lock);
          std::erase(subscribers, c);
          changed.notify_all();
        }});
    listener->start();
  }
  void stop() {
    if (listener) listener->stop();
    listener.reset();
    std::lock_guard<std::mutex> g(lock);
    subscribers.clear();
  }

  void onMessage(const std::shared_ptr<Connection>& c, Incoming in) {
    switch (gw::kindOf(in.message)) {
      case gw::Kind::subscription: {
        std::lock_guard<std::mutex> g(lock);
        subscribers.push_back(c);
        ++subscriptions;
        changed.notify_all();
        return;
      }
      case gw::Kind::knock: {
        ++knocks;
        Message reply;
        gw::setWire(reply, wire);
        if (in.wantsReply) c->reply(in.id, reply);
        return;
      }
      case gw::Kind::request:
        break;
    }
    ++requests;
    if (dropFirst.exchange(false)) {
      c->close();
      return;
    }
    if (silent) return;
    Message reply;
    gw::setData(reply, gw::payloadKey, payload);
    if (sendWire) gw::setWire(reply, wire);
    gw::setServed(reply, 7);
    c->reply(in.id, reply);
  }

  // Waits until `total` subscriptions were received and `live` are open.
  bool waitForSubscribers(std::size_t live, int total) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, 2s, [&] { return subscribers.size() == live && subscriptions == total; });
  }
  void push(const std::string& json) {
    std::vector<std::shared_ptr<Connection>> to;
    {
      std::lock_guard<std::mutex> g(lock);
      to = subscribers;
    }
    for (auto& c : to) c->post(gw::event(json));
  }
};

struct Harness {
  quorvan::testing::TempDir dir;
  std::string path = (dir.path() / "gw.sock").string();
  std::atomic<int> mismatches{0};
  std::atomic<bool> registered{false};
  ClientLineage lineage = ClientLineage::foreign();

  XPCClient::Options options(DoorRedial redial = DoorRedial(1ms, 200ms)) {
    XPCClient::Options o;
    o.locate = [p = path](const std::string&) { return p; };
    o.onWireMismatch = [this] { ++mismatches; };
    o.serviceRegistered = [this] { return registered.load(); };
    o.clientLineage = [this] { return lineage; };
    o.redial = redial;
    return o;
  }
};

wire::GatewayRequest ping() { return wire::DiagnosticRequest{wire::DiagnosticRequest::Log{"mcp", "hello"}}; }

std::string failureText(const wire::GatewayResponse& r) {
  const auto* f = r.as<wire::reply::Failure>();
  return f ? f->message : "<not a failure>";
}

}  // namespace

TEST(XPCClient, AnsweredCallCarriesDaemonTimeAndLeavesNoFault) {
  Harness h;
  FakeDaemon daemon(h.path);
  XPCClient client("test", h.options());
  auto timed = client.sendTimed(ping());
  EXPECT_EQ(timed.response, wire::GatewayResponse::text("pong"));
  ASSERT_TRUE(timed.daemon);
  EXPECT_EQ(*timed.daemon, 7ms);
  EXPECT_EQ(daemon.requests.load(), 1);
  EXPECT_EQ(client.lastDoorFault(), std::nullopt);
  EXPECT_EQ(client.knocks(), 0);
}

TEST(XPCClient, AbsentDaemonGivesTheAbsentSentence) {
  Harness h;
  XPCClient client("test", h.options());
  auto timed = client.sendTimed(ping());
  EXPECT_EQ(failureText(timed.response), DoorFaults::message(DoorFault::absent));
  EXPECT_FALSE(timed.daemon);
  EXPECT_EQ(client.lastDoorFault(), DoorFault::absent);
}

TEST(XPCClient, RefusingDaemonGivesRefusedOrTheStaleLineageText) {
  Harness h;
  FakeDaemon daemon(h.path);
  daemon.admitAll = false;
  h.registered = true;
  XPCClient client("test", h.options());
  EXPECT_EQ(failureText(client.send(ping())), DoorFaults::message(DoorFault::refused));
  EXPECT_EQ(client.lastDoorFault(), DoorFault::refused);

  h.lineage = ClientLineage::stale("2.1");
  EXPECT_EQ(failureText(client.send(ping())), DoorFaults::staleRefusalMessage("2.1"));
  EXPECT_EQ(client.lastDoorFault(), DoorFault::refused);
}

TEST(XPCClient, DefaultRegistrationProbeTellsAbsentFromRefused) {
  Harness h;
  auto options = h.options();
  options.serviceRegistered = nullptr;
  {
    FakeDaemon daemon(h.path);
    daemon.admitAll = false;
    XPCClient client("test", options);
    client.send(ping());
    EXPECT_EQ(client.lastDoorFault(), DoorFault::refused);
  }
  XPCClient client("test", options);
  client.send(ping());
  EXPECT_EQ(client.lastDoorFault(), DoorFault::absent);
}

TEST(XPCClient, ResendIsBoundedByTheBudgetWhenTheDaemonIsSlow) {
  Harness h;
  FakeDaemon daemon(h.path);
  daemon.dropFirst = true;
  daemon.silent = true;
  XPCClient client("test", h.options(DoorRedial(1ms, 50ms)));
  auto started = std::chrono::steady_clock::now();
  auto r = client.send(ping());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The sentence states the wait this client really gave the resent request.
  EXPECT_EQ(failureText(r), DoorFaults::silentMessage(50ms));
  EXPECT_NE(failureText(r).find("did not answer in 50ms"), std::string::npos);
  EXPECT_EQ(client.lastDoorFault(), DoorFault::silent);
  // The daemon's side counts a request when it has read it, which on a loaded machine
  // can come after the client has given up on it.
  for (int i = 0; i < 6000 && daemon.requests.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(daemon.requests.load(), 2);  // sent once, resent once
  EXPECT_EQ(client.knocks(), 0);         // never answered before: no knock
}

TEST(XPCClient, FirstAttemptOnAHungDaemonIsBoundedAndNotResent) {
  Harness h;
  FakeDaemon daemon(h.path);
  daemon.silent = true;
  auto options = h.options();
  options.firstAttemptLimit = 30ms;
  XPCClient client("test", options);
  EXPECT_EQ(failureText(client.send(ping())), DoorFaults::silentMessage(30ms));
  // Counted once the fake daemon has read it, which on a loaded machine can come after
  // the client gave up; a resend would show within the same wait.
  for (int i = 0; i < 6000 && daemon.requests.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(daemon.requests.load(), 1);
  // By default the first attempt ends inside what an agent waits for a tool call, and
  // says so in seconds.
  EXPECT_LE(XPCClient::Options().firstAttemptLimit, std::chrono::seconds(60));
  EXPECT_NE(DoorFaults::silentMessage(XPCClient::kFirstAttemptLimit).find("did not answer in 45s"), std::string::npos);
}

// A daemon whose backlog stays full is as silent as one that takes the request and never
// answers: the connect is inside the first attempt's limit, and the answer is the silence
// fault at that limit.
TEST(XPCClient, ADaemonWhoseBacklogIsFullGivesTheSilenceFaultWithinTheLimit) {
  Harness h;
  quorvan::testing::FullBacklogSocket stalled(h.path);
  ASSERT_TRUE(stalled.full());
  auto options = h.options();
  options.firstAttemptLimit = 300ms;
  XPCClient client("test", options);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureText(client.send(ping())), DoorFaults::silentMessage(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(client.lastDoorFault(), DoorFault::silent);
  // The next call finds that link given up, and its redial is bounded by the resend budget.
  EXPECT_EQ(failureText(client.send(ping())), DoorFaults::silentMessage(200ms));
}

TEST(XPCClient, RedialRecoversAfterTheDaemonRestartsAndKnocksFirst) {
  Harness h;
  FakeDaemon daemon(h.path);
  XPCClient client("test", h.options());
  ASSERT_EQ(client.send(ping()), wire::GatewayResponse::text("pong"));
  daemon.stop();
  daemon.start();
  EXPECT_EQ(client.send(ping()), wire::GatewayResponse::text("pong"));
  EXPECT_EQ(client.knocks(), 1);
  EXPECT_EQ(daemon.knocks.load(), 1);
  EXPECT_EQ(client.lastDoorFault(), std::nullopt);
  // The new connection stays in place: the next call goes straight through.
  EXPECT_EQ(client.send(ping()), wire::GatewayResponse::text("pong"));
  EXPECT_EQ(client.knocks(), 1);
}

TEST(XPCClient, SimultaneousFailuresOfOneConnectionDialOnce) {
  Harness h;
  FakeDaemon daemon(h.path);
  XPCClient client("test", h.options());
  ASSERT_EQ(client.send(ping()), wire::GatewayResponse::text("pong"));
  daemon.stop();
  daemon.start();
  daemon.accepted = 0;
  std::vector<std::thread> calls;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i)
    calls.emplace_back([&] {
      if (client.send(ping()) == wire::GatewayResponse::text("pong")) ++answered;
    });
  for (auto& t : calls) t.join();
  EXPECT_EQ(answered.load(), 4);
  EXPECT_EQ(daemon.accepted.load(), 1);
}

TEST(XPCClient, WireSkewGivesTheMismatchTextAndAnnouncesOnce) {
  Harness h;
  FakeDaemon daemon(h.path);
  daemon.wire = 2;
  XPCClient client("test", h.options());
  auto timed = client.sendTimed(ping());
  EXPECT_EQ(failureText(timed.response), wire::WireContract::mismatchMessage);
  EXPECT_FALSE(timed.daemon);
  EXPECT_EQ(client.lastDoorFault(), DoorFault::skew);
  daemon.payload = "not json";  // skew wins over a bad payload
  EXPECT_EQ(failureText(client.send(ping())), wire::WireContract::mismatchMessage);
  EXPECT_EQ(h.mismatches.load(), 1);
  // A knock after a restart that sees the skew again does not announce again.
  daemon.stop();
  daemon.start();
  client.send(ping());
  EXPECT_EQ(client.knocks(), 1);
  EXPECT_EQ(h.mismatches.load(), 1);
}

TEST(XPCClient, RepliesWithoutWireOrWithBadPayloads) {
  Harness h;
  FakeDaemon daemon(h.path);
  XPCClient client("test", h.options());
  daemon.sendWire = false;
  EXPECT_EQ(client.send(ping()), wire::GatewayResponse::text("pong"));
  for (const char* bad : {"", "{", R"({"nope":{}})"}) {
    daemon.payload = bad;
    auto timed = client.sendTimed(ping());
    EXPECT_EQ(failureText(timed.response), "bad reply") << bad;
    EXPECT_FALSE(timed.daemon);
    EXPECT_EQ(client.lastDoorFault(), std::nullopt);
  }
}

TEST(XPCClient, EventsArriveOnASubscriptionAndStopWhenItCloses) {
  Harness h;
  FakeDaemon daemon(h.path);
  XPCClient client("test", h.options());
  client.ensureSubscribed();  // no handler: opens nothing
  EXPECT_FALSE(client.hasSubscription());

  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> first, second;
  auto handler = [&](std::vector<std::string>& into) {
    return [&](const wire::GatewayEvent& e) {
      std::lock_guard<std::mutex> g(lock);
      into.push_back(json::encodeText(e));
      arrived.notify_all();
    };
  };
  auto waitFor = [&](std::vector<std::string>& v, std::size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return arrived.wait_for(g, 2s, [&] { return v.size() >= n; });
  };
  client.subscribe(handler(first));
  ASSERT_TRUE(daemon.waitForSubscribers(1, 1));
  client.subscribe(handler(second));  // replaces the handler and the connection
  ASSERT_TRUE(daemon.waitForSubscribers(1, 2));
  daemon.push(R"({"nope":{}})");  // undecodable: dropped, the subscription stays
  daemon.push(R"({"frontState":{"_0":"titleOnly"}})");
  ASSERT_TRUE(waitFor(second, 1));
  EXPECT_EQ(second.front(), R"({"frontState":{"_0":"titleOnly"}})");
  EXPECT_TRUE(first.empty());

  daemon.stop();
  for (int i = 0; i < 12000 && client.hasSubscription(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(client.hasSubscription());
  client.ensureSubscribed();  // the daemon is gone: stays dropped
  EXPECT_FALSE(client.hasSubscription());

  daemon.start();
  client.ensureSubscribed();
  ASSERT_TRUE(daemon.waitForSubscribers(1, 3));
  client.ensureSubscribed();  // already live: opens nothing
  client.ensureSubscribed();
  daemon.push(R"({"frontState":{"_0":"full"}})");
  ASSERT_TRUE(waitFor(second, 2));
  EXPECT_EQ(second.back(), R"({"frontState":{"_0":"full"}})");
  EXPECT_EQ(second.size(), 2u);
  std::lock_guard<std::mutex> g(daemon.lock);
  EXPECT_EQ(daemon.subscriptions, 3);
}

TEST(XPCClient, ARefusedSubscriptionIsDroppedAndReopenedLater) {
  Harness h;
  FakeDaemon daemon(h.path);
  daemon.admitAll = false;
  XPCClient client("test", h.options());
  client.subscribe([](const wire::GatewayEvent&) {});
  for (int i = 0; i < 12000 && client.hasSubscription(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(client.hasSubscription());
  daemon.admitAll = true;
  client.ensureSubscribed();
  EXPECT_TRUE(daemon.waitForSubscribers(1, 1));
}

TEST(GatewayWire, SortsMessagesAndReadsValuesByTheSharedRules) {
  Message both = gw::subscription();
  gw::setData(both, gw::payloadKey, "{}");
  EXPECT_EQ(gw::kindOf(both), gw::Kind::subscription);
  Message knock = gw::knock(1);
  gw::setData(knock, gw::payloadKey, "");
  EXPECT_EQ(gw::kindOf(knock), gw::Kind::knock);
  Message noWire;
  gw::setData(noWire, gw::payloadKey, "{}");
  EXPECT_EQ(gw::kindOf(noWire), gw::Kind::request);

  Message m;
  EXPECT_EQ(gw::wireVersion(m), std::nullopt);
  m.set("wire", std::string("1"));
  EXPECT_EQ(gw::wireVersion(m), 0);
  gw::setWire(m, -5);
  EXPECT_EQ(gw::wireVersion(m), 0);
  EXPECT_EQ(gw::servedMillis(3400us), 3);
  EXPECT_EQ(gw::servedMillis(900us), 0);
  EXPECT_EQ(gw::servedMillis(-1ms), 0);
  EXPECT_EQ(gw::socketPath("/run/user/1000", "a.b.gateway"), "/run/user/1000/Quorvan/a.b.gateway.sock");

  Message reply;
  XPCWire::set("", "payload", reply);
  EXPECT_EQ(XPCWire::data(reply, "payload"), std::nullopt);  // empty reads as missing
  EXPECT_EQ(XPCWire::servedDuration(reply), std::nullopt);
  XPCWire::setServed(3, reply);
  EXPECT_EQ(XPCWire::servedDuration(reply), 3ms);
}

// A program given no runtime folder (a mod run's agent) looks for the daemon under the
// temporary folder. Where another account made that folder first, the client says
// which folder, whose it is and what to do, never "isn't running"; once the folder is
// the user's own, the same client reaches the daemon.
TEST(XPCClient, AForeignTemporaryFolderIsSaidInsteadOfAnAbsentDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that belongs to another account";
  Harness h;
  auto folders = engine::UserFolders::underHome(h.dir.path().string());
  std::filesystem::create_directories(folders.tmpDir);
  const std::string planted = folders.tmpDir + "/quorvan-" + std::to_string(::getuid());
  std::filesystem::create_directory(planted);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  auto options = h.options();
  options.locate = [folders](const std::string&) { return gw::socketPath(folders.temporaryFolder(), "gw"); };
  XPCClient client("test", options);
  const auto said = failureText(client.send(ping()));
  for (const char* part : {"mods cannot run", "belongs to another account", "(uid 65534)", "remove it"})
    EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
  EXPECT_NE(said.find(planted), std::string::npos) << said;
  EXPECT_NE(said, DoorFaults::message(DoorFault::absent));
  // The folder made the user's own again, the daemon there is reached.
  ASSERT_EQ(::chown(planted.c_str(), ::getuid(), ::getgid()), 0);
  const auto socket = gw::socketPath(planted, "gw");
  std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
  FakeDaemon daemon(socket);
  EXPECT_EQ(client.send(ping()), wire::GatewayResponse::text("pong"));
}
