#include <gtest/gtest.h>

#include "QuorvanEngine/Capture/DelegateList.h"
#include "QuorvanEngine/Capture/DwellMeter.h"
#include "QuorvanEngine/Capture/TerminalAgents.h"

namespace quorvan::engine {
namespace {

struct Senses {
  std::optional<double> age;
  bool playing = false;
  bool moving = false;
  DwellMeter meter{60, 300, 6, [this] { return age; }, [this](std::optional<std::int64_t>) { return playing; },
                   [this] { return moving; }};
};

TEST(CaptureDwell, CreditsByOwnerTable) {
  struct Case {
    const char* name;
    std::optional<double> age;
    bool playing, moving, delegate;
    DwellMeter::Totals want;  // after beats at 0 and 2
    bool motionNeeded;
  } cases[] = {
      {"fresh input", 30, false, false, false, {2, 0, 2}, false},
      {"age exactly 60 is reading", 60, false, false, false, {2, 0, 0}, false},
      {"reading grace", 120, false, false, false, {2, 0, 0}, false},
      {"age exactly 300", 300, false, false, false, {0, 0, 0}, false},
      {"unknown age, playing", std::nullopt, true, false, false, {2, 0, 0}, false},
      {"unknown age, silent", std::nullopt, false, false, false, {0, 0, 0}, false},
      {"delegate, fresh", 30, false, false, true, {2, 0, 2}, false},
      {"delegate, away, moving", 120, false, true, true, {0, 2, 0}, true},
      {"delegate, away, still", 120, false, false, true, {0, 0, 0}, true},
      {"delegate, away, playing", 120, true, false, true, {0, 2, 0}, false},
  };
  for (const auto& c : cases) {
    Senses s;
    s.age = c.age;
    s.playing = c.playing;
    s.moving = c.moving;
    s.meter.beat(Instant(0), 1, c.delegate);
    s.meter.beat(Instant(2), 1, c.delegate);
    EXPECT_EQ((DwellMeter::Totals{s.meter.running(), s.meter.runningAI(), s.meter.runningActive()}), c.want) << c.name;
    EXPECT_EQ(s.meter.motionNeeded(), c.motionNeeded) << c.name;
  }
}

TEST(CaptureDwell, GapCapBackwardsClockAndClose) {
  Senses s;
  s.age = 1;
  s.meter.opened(Instant(100));
  s.meter.beat(Instant(110), 1, false);  // capped at 6
  s.meter.beat(Instant(105), 1, false);  // backwards: 0, baseline moves back
  s.meter.beat(Instant(107.5), 1, false);
  EXPECT_EQ(s.meter.running(), 9);  // 8.5 rounds half away from zero
  EXPECT_EQ(s.meter.closeTotal(Instant(109.5), std::nullopt), (DwellMeter::Totals{11, 0, 11}));
  EXPECT_EQ(s.meter.closeTotal(Instant(109.5), std::nullopt), (DwellMeter::Totals{0, 0, 0}));
  s.meter.beat(Instant(200), 1, false);  // first beat after a close: baseline only
  EXPECT_EQ(s.meter.running(), 0);
}

TEST(CaptureDwell, MotionBoxAndDelegates) {
  MotionBox box([](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 0.02; }, 0.02);
  box.judge("k", {1});
  EXPECT_FALSE(box.moving());
  box.judge("k", {2});
  EXPECT_TRUE(box.moving());
  box.judge("other", {3});
  EXPECT_FALSE(box.moving());
  EXPECT_EQ(box.key(), "other");
  box.clear();
  EXPECT_EQ(box.key(), std::nullopt);

  const auto list = DelegateList::make(DelegateList::seedApps(), {"Extra.Bundle"}, {});
  EXPECT_TRUE(list.allowsBackground("VISUAL STUDIO CODE", std::nullopt));
  EXPECT_FALSE(list.allowsBackground("Other", std::string("COM.MICROSOFT.VSCODE")));
  EXPECT_TRUE(list.allowsBackground("Other", std::string("Extra.Bundle")));
  EXPECT_EQ(DelegateList::seedApps().size(), 10u);
}

struct CountingSensor final : TerminalAgentSensor {
  int asks = 0;
  bool alive = true;
  bool agentAlive(const std::string&) override {
    ++asks;
    return alive;
  }
};

TEST(CaptureDwell, AgentLatchAndTerminalAgents) {
  auto sensor = std::make_shared<CountingSensor>();
  AgentLatch latch(sensor);
  latch.beat(std::string("com.example.editor"));
  EXPECT_EQ(sensor->asks, 0);
  latch.beat(std::string("kitty"));
  latch.beat(std::string("kitty"));
  EXPECT_EQ(sensor->asks, 1);
  EXPECT_TRUE(latch.latchedOn());
  latch.opened();
  EXPECT_FALSE(latch.latchedOn());

  using TerminalAgents::isWatched;
  EXPECT_TRUE(isWatched("Claude", std::nullopt));
  EXPECT_TRUE(isWatched("node", std::string("/usr/lib/node_modules/bin/codex")));
  EXPECT_FALSE(isWatched("node", std::string("/usr/lib/claude-code/cli.js")));

  // tmux server 50 runs claude; tmux clients run inside terminals A (pid 10) and B (20).
  std::vector<ProcessNode> snap{{1, 0, "init"},  {10, 1, "termA"}, {11, 10, "tmux"}, {20, 1, "termB"},
                                {21, 20, "zsh"}, {22, 21, "tmux"}, {50, 1, "tmux"},  {51, 50, "claude"}};
  std::map<std::string, std::set<std::int32_t>> terms{{"A", {10}}, {"B", {20}}};
  EXPECT_EQ(TerminalAgents::terminalsWithAgent(snap, terms, {}), (std::set<std::string>{"A", "B"}));
  snap.back().name = "vim";
  EXPECT_TRUE(TerminalAgents::terminalsWithAgent(snap, terms, {}).empty());
  snap.push_back({23, 21, "node"});
  EXPECT_EQ(TerminalAgents::terminalsWithAgent(snap, terms,
                                               [](std::int32_t pid) {
                                                 return pid == 23 ? std::optional<std::string>("/opt/aider") : std::nullopt;
                                               }),
            (std::set<std::string>{"B"}));
}

}  // namespace
}  // namespace quorvan::engine
