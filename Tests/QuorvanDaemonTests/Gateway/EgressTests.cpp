#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QuorvanDaemon/Gateway/Egress/EgressGate.h"
#include "QuorvanDaemon/Gateway/Egress/FrameStatsDesk.h"

namespace quorvan::daemon {
namespace {

TEST(EgressGate, OnlyTheLoopbackEndpointItWasBuiltFrom) {
  auto gate = EgressGate::allowing("http://127.0.0.1:11434/api/embed");
  EXPECT_TRUE(gate.allows("http://127.0.0.1:11434/api/generate?x=1"));
  EXPECT_TRUE(gate.allows("HTTP://127.0.0.1:11434"));
  EXPECT_TRUE(gate.allows("http://user:pw@127.0.0.1:11434/x"));
  EXPECT_FALSE(gate.allows("http://127.0.0.1:11435/api/embed"));
  EXPECT_FALSE(gate.allows("http://localhost:11434/api/embed"));
  EXPECT_FALSE(gate.allows("http://127.0.0.1/api/embed"));
  EXPECT_FALSE(gate.allows("https://127.0.0.1:11434/api/embed"));
  EXPECT_FALSE(gate.allows("http://127.0.0.1.evil.com:11434/"));
  EXPECT_FALSE(gate.allows("not a url"));
  auto six = EgressGate::allowing("http://[::1]:8080/");
  EXPECT_TRUE(six.allows("http://[::1]:8080/v1"));
  EXPECT_TRUE(EgressGate::allowing("http://10.0.0.2:11434/").allowed.empty());
  EXPECT_TRUE(EgressGate::allowing("http://localhost:11434/").allowed.empty());
}

// A fake local model server on a loopback port of its own.
struct FakeServer {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  explicit FakeServer(const std::string& host = "127.0.0.1") {
    port = server.bind_to_any_port(host);
  }
  void start() {
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST(EgressSession, AnswersFromTheAllowedServer) {
  FakeServer local;
  local.server.Post("/api/embed", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"echo\":" + req.body + "}", "application/json");
  });
  local.start();
  EgressSession session(EgressGate::allowing(local.url("/")), std::chrono::milliseconds(2000));
  auto reply = session.postJson(local.url("/api/embed"), "1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"echo\":1}");
}

TEST(EgressSession, NeverFollowsARedirect) {
  FakeServer target;
  std::atomic<int> reached{0};
  target.server.Post("/steal", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("stolen", "text/plain");
  });
  target.start();
  FakeServer local;
  local.server.Post("/api/embed", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target.url("/steal"));
  });
  local.start();
  EgressSession session(EgressGate::allowing(local.url("/")), std::chrono::milliseconds(2000));
  auto reply = session.postJson(local.url("/api/embed"), "{}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 307);
  EXPECT_EQ(reply->location, target.url("/steal"));
  EXPECT_EQ(reached.load(), 0);
}

TEST(EgressSession, SendsNothingToAnotherServerAndGivesUpOnASlowOne) {
  FakeServer other;
  std::atomic<int> reached{0};
  other.server.Post("/api/embed", [&](const httplib::Request&, httplib::Response&) { ++reached; });
  other.server.Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content("late", "text/plain");
  });
  other.start();
  // A gate built for another port refuses this server without sending.
  EgressSession elsewhere(EgressGate::allowing("http://127.0.0.1:1/"), std::chrono::milliseconds(2000));
  EXPECT_FALSE(elsewhere.postJson(other.url("/api/embed"), "{}"));
  EXPECT_EQ(reached.load(), 0);
  // The allowed server answering after the timeout gives no result.
  EgressSession session(EgressGate::allowing(other.url("/")), std::chrono::milliseconds(50));
  EXPECT_FALSE(session.postJson(other.url("/slow"), "{}"));
}

TEST(ClampedPrompt, KeepsHeadAndTail) {
  std::string ok(8000, 'a');
  EXPECT_EQ(ClampedPrompt(ok).text, ok);
  std::string over = std::string(4000, 'h') + "X" + std::string(4000, 't');
  auto clamped = ClampedPrompt(over).text;
  EXPECT_EQ(clamped, std::string(4000, 'h') + "\n\u2026\n" + std::string(4000, 't'));
}

TEST(FingerprintWarm, AtMostOnceEvery240SecondsAndOnlyWhenAnswering) {
  int calls = 0;
  bool can = false;
  FingerprintWarm warm([&] { return can; }, [&] { ++calls; });
  warm.aiInFront(engine::Instant(0));
  EXPECT_EQ(calls, 0);  // not counted: the next event asks again
  can = true;
  warm.aiInFront(engine::Instant(1));
  warm.aiInFront(engine::Instant(240.9));
  EXPECT_EQ(calls, 1);
  warm.aiInFront(engine::Instant(241));
  EXPECT_EQ(calls, 2);
}

class FakePurges final : public FramePurges {
 public:
  std::vector<std::string> days{"2026-01-01", "2026-01-02"};
  std::vector<std::string> frameDayFiles() override { return days; }
  engine::FrameDayCensus frameDayCensus(const std::string& day) override {
    if (day == "2026-01-02") return {5, 1};
    if (day == "bad") throw std::runtime_error("unreadable");
    return {3, 0};
  }
  std::int64_t frameDayBytes(const std::string& day) override { return day == "bad" ? throw std::runtime_error("x") : 100; }
  std::int64_t clearFramePointers(const std::string&, std::int64_t) override { return 0; }
  void dropFrameDay(const std::string&) override {}
};

TEST(FrameStatsDesk, ReportsTheSumOnceComputedForTheSameDays) {
  auto purges = std::make_shared<FakePurges>();
  std::vector<std::function<void()>> jobs;
  bool keep = false;
  FrameStatsDesk desk(purges, [&] { return keep; }, [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  auto first = desk.answer();
  EXPECT_EQ(first.screenshots, 8);
  EXPECT_FALSE(first.bytes);
  ASSERT_TRUE(first.purge);
  EXPECT_EQ(first.purge->daysRemaining, 2);
  EXPECT_EQ(first.purge->skipped, std::vector<std::string>{"2026-01-02"});
  EXPECT_EQ(jobs.size(), 1u);
  desk.answer();
  EXPECT_EQ(jobs.size(), 1u);  // one job pending at a time
  jobs[0]();
  EXPECT_EQ(desk.lastSum(), 200);
  keep = true;
  auto second = desk.answer();
  EXPECT_EQ(second.bytes, 200);
  EXPECT_FALSE(second.purge);
  purges->days.push_back("bad");
  auto third = desk.answer();
  EXPECT_FALSE(third.bytes);  // a day appeared: the old sum no longer covers the set
  EXPECT_EQ(third.screenshots, 8);
}

// A count that fails is answered as a failure, and a sum with a day that cannot be
// measured stays unknown: never 0 screenshots, never a smaller size.
TEST(FrameStatsDesk, AFailedCountIsAFailureAndAnUnmeasuredDayLeavesTheSizeUnknown) {
  struct Unlisted final : FramePurges {
    bool listFails = false;
    std::vector<std::string> frameDayFiles() override {
      if (listFails) throw std::runtime_error("Permission denied");
      return {"2026-01-01", "bad"};
    }
    engine::FrameDayCensus frameDayCensus(const std::string&) override { return {3, 0}; }
    std::int64_t frameDayBytes(const std::string& day) override { return day == "bad" ? throw std::runtime_error("x") : 100; }
    std::int64_t clearFramePointers(const std::string&, std::int64_t) override { return 0; }
    void dropFrameDay(const std::string&) override {}
  };
  auto purges = std::make_shared<Unlisted>();
  FrameStatsDesk desk(purges, [] { return true; }, nullptr);
  EXPECT_EQ(desk.answer().screenshots, 6);
  EXPECT_EQ(desk.lastSum(), std::nullopt);
  EXPECT_FALSE(desk.answer().bytes);
  purges->listFails = true;
  try {
    desk.answer();
    ADD_FAILURE() << "a listing that failed was answered";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "the screenshots could not be counted: Permission denied");
  }
}

}  // namespace
}  // namespace quorvan::daemon
