#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "QuorvanWire/IconTrail.h"
#include "QuorvanWire/LinkStages.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::wire {
namespace {

using namespace std::chrono_literals;

// A gateway that answers every request with one fixed reply and counts the calls. The
// client calls it from many threads at once, as the daemon's gateway is, so the last
// request it keeps is guarded.
class FixedGateway : public Gateway {
 public:
  explicit FixedGateway(GatewayResponse reply) : reply_(std::move(reply)) {}
  GatewayResponse handle(const GatewayRequest& request) override {
    ++calls;
    std::lock_guard lock(mutex_);
    last_ = request;
    return reply_;
  }
  GatewayRequest last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  std::atomic<int> calls{0};

 private:
  const GatewayResponse reply_;
  mutable std::mutex mutex_;
  GatewayRequest last_;
};

class ThrowingGateway : public Gateway {
 public:
  GatewayResponse handle(const GatewayRequest&) override { throw std::runtime_error("door fell off"); }
};

// A client that implements only send.
class SendOnlyClient : public QuorvanClient {
 public:
  GatewayResponse send(const GatewayRequest&) override { return GatewayResponse::text("pong"); }
};

TEST(QuorvanClient, DefaultSendTimedHasNoDaemonTime) {
  SendOnlyClient client;
  auto timed = client.sendTimed(ReadRequest::Health{});
  EXPECT_EQ(timed.response, GatewayResponse::text("pong"));
  EXPECT_FALSE(timed.daemon.has_value());
}

TEST(InProcessClient, PassesTheGatewaysReplyUnchanged) {
  auto gateway = std::make_shared<FixedGateway>(GatewayResponse::text("healthy"));
  InProcessClient client(gateway);
  GatewayRequest request = ReadRequest::GetDay{"today"};
  EXPECT_EQ(client.send(request), GatewayResponse::text("healthy"));
  EXPECT_EQ(gateway->last(), request);
  auto timed = client.sendTimed(request);
  EXPECT_EQ(timed.response, GatewayResponse::text("healthy"));
  EXPECT_FALSE(timed.daemon.has_value()) << "even though the gateway answered at once";

  // Many callers at once.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) EXPECT_EQ(client.send(ControlRequest::Pause{}), GatewayResponse::text("healthy"));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gateway->calls, 2 + 8 * 50);

  // A gateway that breaks its contract still yields a reply, never an exception.
  InProcessClient broken(std::make_shared<ThrowingGateway>());
  EXPECT_EQ(broken.send(ControlRequest::Pause{}), GatewayResponse::failure("pause failed: door fell off"));
}

TEST(QuorvanClient, WireVerdictOnReplies) {
  const auto reply = GatewayResponse::text("x");
  EXPECT_EQ(judgeReply(reply, std::nullopt), reply);
  EXPECT_EQ(judgeReply(reply, 1), reply);
  for (std::int64_t other : {0, 2, -1})
    EXPECT_EQ(judgeReply(reply, other), GatewayResponse::failure(std::string(WireContract::mismatchMessage)));

  EXPECT_TRUE(isMalformedRequestFailure(GatewayResponse::failure("malformed request")));
  EXPECT_FALSE(isMalformedRequestFailure(GatewayResponse::failure("malformed request.")));
  EXPECT_FALSE(isMalformedRequestFailure(GatewayResponse::failure("Malformed request")));
  EXPECT_FALSE(isMalformedRequestFailure(GatewayResponse::text("malformed request")));
}

TEST(LinkStages, LineFitsEveryStageIntoTheTotal) {
  struct Case {
    LinkStages stages;
    const char* line;
  };
  const Case cases[] = {
      {{10ms, 200ms, 150ms, 30ms, 250ms},
       "slow link memory_add: total=250ms queued=10ms ipc=50ms daemon=150ms render=30ms residual=10ms"},
      {{10ms, 200ms, std::nullopt, std::nullopt, 250ms},
       "slow link memory_add: total=250ms queued=10ms ipc=200ms residual=40ms"},
      {{80ms, 500ms, 400ms, std::nullopt, 100ms},
       "slow link memory_add: total=100ms queued=80ms ipc=0ms daemon=20ms residual=0ms"},
      {{10ms, 10ms, 5ms, 5ms, 0ms},
       "slow link memory_add: total=0ms queued=0ms ipc=0ms daemon=0ms render=0ms residual=0ms"},
      {{-5ms, 10ms, -3ms, 500ms, -1ms},
       "slow link memory_add: total=0ms queued=0ms ipc=0ms daemon=0ms render=0ms residual=0ms"},
      {{-5ms, 20ms, std::nullopt, 90ms, 100ms},
       "slow link memory_add: total=100ms queued=0ms ipc=10ms render=90ms residual=0ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.stages.line("memory_add"), c.line);

  EXPECT_EQ(LinkStages::wholeMillis(1999900ns), 1);
  EXPECT_EQ(LinkStages::wholeMillis(999900us), 999);
  EXPECT_EQ(LinkStages::wholeMillis(0ns), 0);
  EXPECT_EQ(LinkStages::wholeMillis(-3ms), 0);
  EXPECT_NE((LinkStages{1ms, 1ms, std::nullopt, std::nullopt, 1ms}), (LinkStages{1ms, 1ms, 0ms, std::nullopt, 1ms}));
}

TEST(IconTrail, Decide) {
  EXPECT_EQ(IconTrails::decide(true, FrontRecording::full), IconTrail::alert);
  EXPECT_EQ(IconTrails::decide(true, FrontRecording::none), IconTrail::alert);
  EXPECT_EQ(IconTrails::decide(false, FrontRecording::full), IconTrail::solid);
  for (auto front : {FrontRecording::titleOnly, FrontRecording::blocked, FrontRecording::unknown, FrontRecording::none})
    EXPECT_EQ(IconTrails::decide(false, front), IconTrail::hollow);
}

}  // namespace
}  // namespace quorvan::wire
