#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanHook/MCP/ChildProcess.h"

namespace quorvan::hook {
namespace {

using quorvan::testing::TempDir;

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  quorvan::testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(ChildProcess, OutcomesOfRealChildren) {
  TempDir dir;
  EXPECT_EQ(ChildProcess::run("t", (dir / "missing").string(), "x", 1).kind, ChildOutcome::Kind::notSpawned);

  auto r = ChildProcess::run("t", script(dir, "quiet", "exit 0"), "", 2);
  EXPECT_EQ(r.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.standardOutput.empty() && r.standardError.empty());

  r = ChildProcess::run("t", script(dir, "segv", "echo partial; echo oops >&2; kill -SEGV $$"), "", 2);
  EXPECT_EQ(r.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(r.status, -11);
  EXPECT_EQ(r.standardOutput, "partial\n");
  EXPECT_EQ(r.standardError, "oops\n");

  r = ChildProcess::run("t", script(dir, "status", "cat >/dev/null; exit 3"), "in", 2);
  EXPECT_EQ(r.status, 3);
}

TEST(ChildProcess, EchoesLargeInputInOrderAndSignalsFirstOutputOnce) {
  TempDir dir;
  std::string input;
  for (int i = 0; i < 20000; ++i) input += std::to_string(i) + "\n";  // several chunks both ways
  int first = 0;
  const auto r = ChildProcess::run("t", script(dir, "cat", "exec cat"), input, 5, [&] { ++first; });
  EXPECT_EQ(r.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(r.standardOutput, input);
  EXPECT_EQ(first, 1);
  int none = 0;
  ChildProcess::run("t", script(dir, "err", "echo e >&2"), "", 2, [&] { ++none; });
  EXPECT_EQ(none, 0);
}

TEST(ChildProcess, ChildThatIgnoresItsInputStillAnswers) {
  TempDir dir;
  const std::string big(1 << 20, 'x');  // more than a pipe holds
  const auto r = ChildProcess::run("t", script(dir, "deaf", "echo done"), big, 2);
  EXPECT_EQ(r.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(r.standardOutput, "done\n");
}

TEST(ChildProcess, LeashRunsOutAndTheChildIsKilled) {
  TempDir dir;
  const auto hang = script(dir, "hang", "echo said >&2; echo out; exec sleep 30");
  auto r = ChildProcess::run("t", hang, "", 0.05);
  EXPECT_EQ(r.kind, ChildOutcome::Kind::timedOut);
  EXPECT_EQ(r.standardError, "said\n");
  EXPECT_TRUE(r.standardOutput.empty());
  r = ChildProcess::run("t", hang, "", 0);
  EXPECT_EQ(r.kind, ChildOutcome::Kind::timedOut);
}

}  // namespace
}  // namespace quorvan::hook
