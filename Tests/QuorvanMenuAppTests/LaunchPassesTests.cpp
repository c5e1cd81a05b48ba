#include <gtest/gtest.h>

#include <stdexcept>

#include "QuorvanMenuApp/LaunchPasses.h"

namespace quorvan::menu {
namespace {

using namespace std::chrono_literals;
using connectors::ConnectorOutcome;
using connectors::Converge::Step;
using Result = ConnectorOutcome::Result;

Step step(std::string name, Result result, std::vector<connectors::Observation> observations = {}) {
  ConnectorOutcome o;
  o.result = result;
  o.observations = std::move(observations);
  return {std::move(name), std::move(o)};
}

struct Rig {
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::vector<std::string> lines;
  std::vector<Step> steps;
  bool throwInConverge = false;
  int converged = 0, warmed = 0, started = 0, healed = 0, cleared = 0;
  bool held = false, startWorks = true;
  LaunchPasses::Seams seams;
  std::unique_ptr<LaunchPasses> passes;

  Rig() {
    seams.main = main;
    seams.work = work;
    seams.converge = [this] {
      ++converged;
      if (throwInConverge) throw std::runtime_error("disk gone");
      return steps;
    };
    seams.warm = [this] { ++warmed; };
    seams.quitHeld = [this] { return held; };
    seams.clearQuit = [this] {
      ++cleared;
      held = false;
    };
    seams.startDaemon = [this] {
      ++started;
      return startWorks;
    };
    seams.heal = [this] { ++healed; };
    seams.log = [this](const std::string& line) { lines.push_back(line); };
  }
  LaunchPasses& make() {
    passes = std::make_unique<LaunchPasses>(seams);
    return *passes;
  }
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
};

TEST(LaunchPasses, ConvergeLinesNameEachChangedOrRefusedConnectorWithItsObservations) {
  struct Case {
    std::vector<Step> steps;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{step("Codex", Result::unchanged, {{"hooks.json", "up to date"}})}, {}},
      {{step("Claude Code", Result::changed, {{"settings.json", "hook re-installed"}, {"~/.claude.json", "server moved"}})},
       {"[quorvan-menu] converge (m:1474, m:1613): Claude Code — changed: settings.json: hook re-installed; "
        "~/.claude.json: server moved"}},
      {{step("Cursor", Result::refused, {{"hooks.json", "unknown version 2"}}), step("OpenCode", Result::unchanged),
        step("Claude Desktop", Result::refused)},
       {"[quorvan-menu] converge (m:1474, m:1613): Cursor — refused: hooks.json: unknown version 2",
        "[quorvan-menu] converge (m:1474, m:1613): Claude Desktop — refused: "}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchPasses::convergeLines(c.steps), c.lines);
}

TEST(LaunchPasses, StartWarmsAndConvergesOffTheMainQueueOnceAndLogsWhatChanged) {
  Rig rig;
  rig.steps = {step("Claude Code", Result::changed, {{"settings.json", "hook re-installed"}}),
               step("Codex", Result::unchanged)};
  auto& passes = rig.make();
  passes.start();
  passes.start();
  EXPECT_EQ(rig.converged + rig.warmed, 0) << "nothing blocking may run on the main queue";
  EXPECT_EQ(rig.work->waiting(), 2u);
  EXPECT_TRUE(passes.converging());
  rig.settle();
  EXPECT_EQ(rig.converged, 1);
  EXPECT_EQ(rig.warmed, 1);
  EXPECT_FALSE(passes.converging());
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_NE(rig.lines[0].find("Claude Code — changed: settings.json: hook re-installed"), std::string::npos);
  rig.main->advance(LaunchPasses::convergeLeash * 2);
  EXPECT_EQ(rig.lines.size(), 1u) << "a pass that ended in time says nothing more";
}

TEST(LaunchPasses, ASlowConvergenceIsReportedOnceAtItsLeashAndItsOutcomeStillLogged) {
  Rig rig;
  rig.steps = {step("OpenCode", Result::changed, {{"opencode.json", "plugin path updated"}})};
  rig.make().start();
  rig.main->advance(LaunchPasses::convergeLeash);
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_NE(rig.lines[0].find("converge still running after 30s"), std::string::npos);
  rig.main->advance(LaunchPasses::convergeLeash);
  EXPECT_EQ(rig.lines.size(), 1u);
  rig.settle();
  ASSERT_EQ(rig.lines.size(), 2u);
  EXPECT_NE(rig.lines[1].find("OpenCode — changed"), std::string::npos);
}

TEST(LaunchPasses, FailuresAndMissingPassesNeverStopTheLaunch) {
  {
    Rig rig;
    rig.throwInConverge = true;
    rig.seams.warm = [] { throw std::runtime_error("no hook"); };
    auto& passes = rig.make();
    passes.start();
    rig.settle();
    EXPECT_FALSE(passes.converging());
    EXPECT_EQ(rig.lines, std::vector<std::string>{"[quorvan-menu] converge failed: disk gone"});
  }
  {
    Rig rig;  // run from a build tree: no installation to converge on
    rig.seams.converge = nullptr;
    rig.seams.warm = nullptr;
    auto& passes = rig.make();
    passes.start();
    EXPECT_EQ(rig.work->waiting(), 0u);
    EXPECT_EQ(rig.main->pending(), 0u);
    EXPECT_FALSE(passes.converging());
  }
  {
    Rig rig;  // the menu app ends before the pass does
    rig.make().start();
    rig.passes.reset();
    rig.settle();
    rig.main->advance(LaunchPasses::convergeLeash);
    EXPECT_TRUE(rig.lines.empty());
  }
}

TEST(LaunchPasses, OpeningTheMenuLiftsAHeldQuitAndStartsTheDaemon) {
  struct Case {
    const char* name;
    bool held, startWorks;
    int cleared, started, healed;
    std::size_t lines;
  };
  const Case cases[] = {
      {"no quit held", false, true, 0, 0, 0, 0},
      {"held, the daemon starts", true, true, 1, 1, 0, 1},
      {"held, the start fails: full heal", true, false, 2, 1, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.held = c.held;
    rig.startWorks = c.startWorks;
    auto& passes = rig.make();
    passes.menuOpened();
    EXPECT_EQ(rig.cleared, 0) << "the sentinel is touched off the main queue";
    rig.settle();
    EXPECT_EQ(rig.cleared, c.cleared);
    EXPECT_EQ(rig.started, c.started);
    EXPECT_EQ(rig.healed, c.healed);
    EXPECT_EQ(rig.lines.size(), c.lines);
    EXPECT_FALSE(rig.held);
    EXPECT_FALSE(passes.releasing());
    if (c.lines > 0) {
      EXPECT_EQ(rig.lines[0], "[quorvan-menu] quit released by a user gesture — kickstarting the daemon (m:505)");
    }
  }
}

TEST(LaunchPasses, MenuOpeningsDuringAReleaseStartNoSecondOne) {
  Rig rig;
  rig.held = true;
  auto& passes = rig.make();
  passes.menuOpened();
  passes.menuOpened();
  EXPECT_EQ(rig.work->waiting(), 1u);
  rig.settle();
  EXPECT_EQ(rig.started, 1);
  rig.held = true;  // quit again later, and the menu opens again
  passes.menuOpened();
  rig.settle();
  EXPECT_EQ(rig.started, 2);
}

}  // namespace
}  // namespace quorvan::menu
