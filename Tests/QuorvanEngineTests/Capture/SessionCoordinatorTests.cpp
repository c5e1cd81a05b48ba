#include <gtest/gtest.h>

#include "QuorvanEngine/Capture/SessionCoordinator.h"

namespace quorvan::engine {
namespace {

using S = SessionSignal;

struct FakeSource final : SessionSource {
  std::function<void(SessionSignal)> deliver;
  void start(std::function<void(SessionSignal)> onSignal) override { deliver = std::move(onSignal); }
  void stop() override { deliver = nullptr; }
};

// A scheduler on a virtual clock: advance(t) runs due work in time order.
struct FakeScheduler final : SettleScheduler {
  struct Token final : SettleToken {
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };
  struct Job {
    double due;
    std::function<void()> work;
    std::shared_ptr<Token> token;
  };
  double now = 0;
  std::vector<Job> jobs;
  std::shared_ptr<SettleToken> after(double seconds, std::function<void()> work) override {
    auto t = std::make_shared<Token>();
    jobs.push_back({now + seconds, std::move(work), t});
    return t;
  }
  void advance(double to) {
    now = to;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (!jobs[i].token->cancelled && jobs[i].due <= now && jobs[i].work) std::exchange(jobs[i].work, nullptr)();
  }
};

TEST(CaptureSession, GateTable) {
  struct Case {
    std::vector<S> before;
    S signal;
    SessionIntent want;
  } cases[] = {
      {{}, S::screenLocked, SessionIntent::pause()},
      {{}, S::screenUnlocked, SessionIntent::ignore()},
      {{}, S::didWake, SessionIntent::ignore()},
      {{S::screenLocked}, S::screenLocked, SessionIntent::ignore()},
      {{S::screenLocked}, S::screenUnlocked, SessionIntent::resume(0.5)},
      {{S::willSleep}, S::didWake, SessionIntent::resume(5)},
      {{S::screenLocked, S::screenUnlocked}, S::willSleep, SessionIntent::pause()},
      {{S::screenLocked, S::screenUnlocked}, S::screenUnlocked, SessionIntent::ignore()},
      {{S::screenLocked, S::screenUnlocked}, S::didWake, SessionIntent::resume(5)},
      {{S::willSleep, S::didWake}, S::screenUnlocked, SessionIntent::ignore()},
      {{S::willSleep, S::didWake}, S::didWake, SessionIntent::ignore()},
      {{S::willSleep, S::didWake}, S::screenLocked, SessionIntent::pause()},
  };
  for (const auto& c : cases) {
    SessionGate gate;
    for (auto s : c.before) gate.on(s);
    EXPECT_EQ(gate.on(c.signal), c.want);
  }
}

TEST(CaptureSession, CoordinatorPausesAndSettles) {
  auto source = std::make_shared<FakeSource>();
  auto sched = std::make_shared<FakeScheduler>();
  auto sw = std::make_shared<CaptureSwitch>(false, 0);
  auto c = SessionCoordinator::make(source, sw, sched, [&] { return sched->now; });
  c->start();

  source->deliver(S::screenLocked);
  EXPECT_TRUE(sw->halted());
  sched->advance(1);
  source->deliver(S::screenUnlocked);
  sched->advance(1.2);
  source->deliver(S::screenLocked);  // within the settle: the resume is cancelled
  sched->advance(3);
  EXPECT_TRUE(sw->halted());

  source->deliver(S::screenUnlocked);
  sched->advance(3.2);
  source->deliver(S::didWake);  // re-armed for 5 s after the wake
  sched->advance(3.6);
  EXPECT_TRUE(sw->halted());
  sched->advance(8.2);
  EXPECT_FALSE(sw->halted());
  EXPECT_EQ(sw->lastEnabledAt(), 8.2);

  source->deliver(S::screenLocked);  // the gate is unpaused again after the settle
  EXPECT_TRUE(sw->halted());
}

}  // namespace
}  // namespace quorvan::engine
