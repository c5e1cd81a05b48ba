// The first-run warm-up: its marker, its payload and real hook processes under a leash.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "Fixtures/TempDir.h"
#include "QuorvanKit/FirstRunWarm.h"

using namespace quorvan::kit;
namespace fs = std::filesystem;
namespace W = quorvan::kit::FirstRunWarm;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

namespace {
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto p = dir / name;
  writeFile(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms(0700));
  return p.string();
}
}  // namespace

TEST(FirstRunWarm, ParsesMarkers) {
  EXPECT_EQ(W::parse("build=812 outcome=ok ms=403\n"), (W::Marker{"812", W::Outcome::ok, 403}));
  EXPECT_EQ(W::parse("ms=-7\tjunk x=y outcome=failed\nbuild=1 build=2"), (W::Marker{"2", W::Outcome::failed, -7}));
  EXPECT_EQ(W::parse("build=1 outcome=ok ms=+9223372036854775807"),
            (W::Marker{"1", W::Outcome::ok, INT64_MAX}));
  for (const char* bad : {"build=1 outcome=ok ms=", "build=1 outcome=slow ms=1", "build= outcome=ok ms=1",
                          "build=1 outcome=ok ms=1\r\n", "build=1 outcome=ok ms=9223372036854775808", ""})
    EXPECT_FALSE(W::parse(std::string(bad))) << bad;
  EXPECT_FALSE(W::parse(std::nullopt));
  EXPECT_FALSE(W::isWarm("build=a b outcome=ok ms=1", "a b"));  // a build with a blank never reads back
  EXPECT_EQ((W::Marker{"812", W::Outcome::timeout, 5}).line(), "build=812 outcome=timeout ms=5\n");
  EXPECT_EQ(W::payload("/home/a\"b\\c"),
            R"({"session_id":"warm-up","prompt":"quorvan warm-up","hook_event_name":"UserPromptSubmit","cwd":"/home/a\"b\\c"})");
}

TEST(FirstRunWarm, FiresOncePerBuildAndRecordsTheOutcome) {
  TempDir dir;
  const std::string marker = W::path((dir / "support").string());
  const std::string seen = (dir / "seen").string();
  const std::string hook = script(dir, "hook", "cat > '" + seen + "'; echo \"$1 $2\" >> '" + seen + "'; exit 3");
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };

  writeFile(dir / "support/Quorvan/warmed-build", "build=811 outcome=ok ms=1\n");
  auto result = W::run(hook, "812", marker, 5, "/home/ada", log);
  ASSERT_TRUE(std::holds_alternative<W::Warmed>(result));
  EXPECT_EQ(std::get<W::Warmed>(result).outcome, W::Outcome::ok);  // the exit status is not looked at
  EXPECT_EQ(readFile(seen), W::payload("/home/ada") + "--harness claude-code\n");
  auto written = W::parse(readFile(marker));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->build, "812");
  EXPECT_EQ(lines.back().rfind("warm-up: fired " + hook + " \u2192 ok in ", 0), 0u);

  fs::remove(seen);
  writeFile(marker, "build=812 outcome=failed ms=1\n");
  EXPECT_TRUE(std::holds_alternative<W::AlreadyWarm>(W::run(hook, "812", marker, 5, "/h", log)));
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(lines.back(), "warm-up: build 812 already warmed here \u2014 nothing to spawn");

  auto missing = W::run((dir / "no-hook").string(), "813", marker, 5, "/h", log);
  EXPECT_EQ(std::get<W::Warmed>(missing).outcome, W::Outcome::failed);
  EXPECT_EQ(W::parse(readFile(marker))->outcome, W::Outcome::failed);
}

TEST(FirstRunWarm, KillsAHookThatOutlivesItsLeash) {
  TempDir dir;
  const std::string hook = script(dir, "sleepy", "exec sleep 60");
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(W::fire(hook, "{}", 0.05, log), W::Outcome::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  // A hook that never reads its input does not hurt the caller either.
  const std::string deaf = script(dir, "deaf", "exec 0<&-; exit 0");
  EXPECT_EQ(W::fire(deaf, std::string(16383, 'x'), 5, log), W::Outcome::ok);
  EXPECT_EQ(W::fire(deaf, std::string(16384, 'x'), 5, log), W::Outcome::failed);
  EXPECT_EQ(lines.back(), "warm-up: payload is 16384 B, over the 16384 B pipe bound \u2014 not fired (m:1460)");
}
