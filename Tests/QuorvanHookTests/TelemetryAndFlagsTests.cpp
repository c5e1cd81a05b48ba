#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "Fixtures/TempDir.h"
#include "QuorvanHook/Hook.h"
#include "QuorvanHook/Telemetry/Telemetry.h"

namespace quorvan::hook {
namespace {

using quorvan::testing::TempDir;

TEST(CommandFlag, FirstMatchDecides) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--harness"}, std::nullopt},
      {{"--harness="}, std::nullopt},
      {{"--harness", ""}, std::nullopt},
      {{"--harness", "--slot"}, "--slot"},
      {{"--harness=codex", "--harness", "cursor"}, "codex"},
      {{"x", "--harnessy", "--harness", "cursor"}, "cursor"},
      {{"--harness=", "--harness", "cursor"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandFlag::value("--harness", c.args), c.value);
}

TEST(RulesCardFlag, OnUnlessSetToSomethingElse) {
  EXPECT_TRUE(RulesCardFlag::isOn({}));
  for (const char* on : {"1", " TRUE ", "yes", "On\n"}) EXPECT_TRUE(RulesCardFlag::isOn({{"QUORVAN_RULES_CARD", on}})) << on;
  for (const char* off : {"0", "off", "no", "", "2"}) EXPECT_FALSE(RulesCardFlag::isOn({{"QUORVAN_RULES_CARD", off}})) << off;
}

TEST(TelemetryLine, PathTimestampAndSegment) {
  EXPECT_EQ(TelemetryLine::path({{"QUORVAN_HOOK_LOG", ""}, {"HOME", "/h"}}), "");
  EXPECT_EQ(TelemetryLine::path({{"HOME", "/h"}}), "/h/.local/state/Quorvan/quorvan-hook.log");
  EXPECT_EQ(TelemetryLine::path({{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}}), "/s/Quorvan/quorvan-hook.log");
  EXPECT_NE(TelemetryLine::path({}), "/.local/state/Quorvan/quorvan-hook.log");  // the user database's home
  EXPECT_EQ(TelemetryLine::timestamp(1'700'000'000'007'000'000), "2023-11-14T22:13:20.007+00:00");
  StageClock stages;
  EXPECT_FALSE(stages.segment(5));
  stages.add("parse", 1);
  stages.add("rules", 3);
  EXPECT_EQ(stages.segment(4), "parse 1 rules 3 residual 0");
  EXPECT_EQ(TelemetryLine::build(0, 9, {"slot=rules", "rules=1"}, stages),
            "1970-01-01T00:00:00.000+00:00 9ms slot=rules rules=1 | parse 1 rules 3 residual 5\n");
}

TEST(TelemetryLine, AppendsOrSilentlyDoesNothing) {
  TempDir dir;
  const auto path = (dir / "hook.log").string();
  TelemetryLine::append("one\n", path);
  TelemetryLine::append("two\n", path);
  EXPECT_EQ(quorvan::testing::readFile(path), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  TelemetryLine::append("x\n", (dir / "missing/hook.log").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  TelemetryLine::append("x\n", "");
}

}  // namespace
}  // namespace quorvan::hook
