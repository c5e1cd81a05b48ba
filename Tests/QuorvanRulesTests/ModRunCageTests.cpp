// The cage a mod run's sessions are held to: which calls it admits and refuses (tools
// in and out of the grant, mutations up to and past the ceiling, a run that is over),
// and which processes it takes for the run's, read from a fixture process table.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanRules/Runtime/ModMutationMeter.h"
#include "QuorvanRules/Runtime/ModRunCage.h"

namespace quorvan::rules {
namespace {

TEST(ModRunCage, AdmitsTheGrantAndCountsEachMutationBeforeItIsMade) {
  ModRunCage cage("/nonexistent");
  cage.open("r1", {"search", "memory_delete"}, 2, "tidy");
  struct Case {
    const char* tool;
    bool mutation;
    const char* refusedWith;  // null: admitted
  };
  const Case cases[] = {
      {"search", false, nullptr},
      {"memory_delete", true, nullptr},
      {"memory_delete", true, nullptr},
      {"memory_delete", true, "has made 2 store mutation(s), the ceiling of the \"tidy\" behavior's max-mutations (2)"},
      {"search", false, nullptr},  // a read is never counted against the ceiling
      {"memory_add", true, "memory_add is not a tool this mod run was granted (the \"tidy\" behavior's tools: line "
                           "gives memory_delete, search)"},
      {"read.getDay", false, "read.getDay is not a tool this mod run was granted"},
      {"memory_delete", true, "has made 2 store mutation(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // One request served, as the gateway's worker serves it: an admitted change is made.
    ModRunOrigin::Serving serving;
    const auto refusal = cage.admit("r1", c.tool, c.mutation);
    if (!refusal && c.mutation) ModRunOrigin::made();
    if (!c.refusedWith) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find(c.refusedWith), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("nothing was changed"), std::string::npos) << *refusal;
  }
  const auto t = cage.tally("r1");
  EXPECT_EQ(t.admittedMutations, 2);
  EXPECT_EQ(t.refusedOutsideGrant, 2);
  EXPECT_EQ(t.refusedAtCeiling, 2);
  ASSERT_EQ(t.words.size(), 3u);
  EXPECT_EQ(t.words[0].second, 2);  // the ceiling's words, once, for both calls

  // Another run has its own count; a closed or unknown run admits nothing.
  cage.open("r2", {"search"}, 5, "digest");
  EXPECT_FALSE(cage.admit("r2", "search", false).has_value());
  cage.close("r1");
  for (const char* run : {"r1", "never-opened"}) {
    const auto refusal = cage.admit(run, "search", false);
    ASSERT_TRUE(refusal.has_value()) << run;
    EXPECT_NE(refusal->find("this mod run is over"), std::string::npos) << *refusal;
  }
}

// A change that changes nothing (a delete of a memory already gone) is not charged, in
// flight or after: a call that comes at the ceiling while such a change is still being
// made waits for it, and is admitted when it changed nothing, refused when it changed
// something.
TEST(ModRunCage, ACallAtTheCeilingWaitsForTheChangesStillBeingMade) {
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "the change in flight changes something" : "the change in flight changes nothing");
    ModRunCage cage("/nonexistent");
    cage.open("r1", {"memory_delete"}, 1, "tidy");
    std::promise<void> admitted, finish;
    std::thread inFlight([&] {
      ModRunOrigin::Serving serving;
      EXPECT_FALSE(cage.admit("r1", "memory_delete", true).has_value());
      admitted.set_value();
      finish.get_future().wait();
      if (made) ModRunOrigin::made();
    });
    admitted.get_future().wait();
    std::optional<std::string> refusal;
    std::thread atCeiling([&] {
      ModRunOrigin::Serving serving;
      refusal = cage.admit("r1", "memory_delete", true);
      if (!refusal) ModRunOrigin::made();
    });
    // Judged before the first ended, the second would be refused at the ceiling either way.
    finish.set_value();
    inFlight.join();
    atCeiling.join();
    EXPECT_EQ(refusal.has_value(), made) << refusal.value_or("");
    const auto t = cage.tally("r1");
    EXPECT_EQ(t.admittedMutations, 1);
    EXPECT_EQ(t.refusedAtCeiling, made ? 1 : 0);
  }
}

// Where a session's process lies, read from a fixture process table of
// "pid (comm) state ppid ... starttime" lines: a run's however deep, no run's, a stray of
// a run whose keeper was killed (its orphans came up to the spawner), and undecided
// where the chain cannot be read or a parent is younger than its child (a reused pid).
TEST(ModRunCage, JudgesEveryProcessByWhereItsChainEnds) {
  quorvan::testing::TempDir proc;
  auto stat = [&](int pid, const std::string& name, int parent, unsigned long long start) {
    std::filesystem::create_directories(proc / std::to_string(pid));
    std::string fields = std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) + " 1 1 0 -1";
    for (int f = 9; f <= 21; ++f) fields += " 0";
    quorvan::testing::writeFile(proc / std::to_string(pid) / "stat", fields + " " + std::to_string(start) + " 0\n");
  };
  stat(40, "bash", 1, 5);  // the user's shell, older than the daemon
  stat(50, "quorvan", 40, 10);
  stat(100, "keeper", 50, 20);
  stat(200, "claude", 100, 21);
  stat(300, "node) S 999 (quorvan-mcp", 200, 22);  // a name that tries to fake its parent
  stat(310, "quorvan-mcp", 300, 23);
  // 70 shells under the agent, and Quorvan's server at the bottom.
  for (int i = 0; i < 70; ++i) stat(1000 + i, "sh", i == 0 ? 200 : 999 + i, 30 + i);
  stat(1070, "quorvan-mcp", 1069, 100);
  stat(400, "quorvan-mcp", 40, 50);  // the user's own session, beside the run
  stat(500, "orphan", 1, 60);
  // A second run whose keeper was killed: its agent and a setsid child came up to the
  // spawner.
  stat(600, "keeper", 50, 70);
  stat(610, "claude", 600, 71);
  stat(620, "quorvan-mcp", 610, 72);
  stat(700, "setsid-child", 50, 75);
  stat(710, "quorvan-mcp", 700, 76);
  stat(800, "reused", 810, 90);  // its parent's pid now belongs to a younger process
  stat(810, "younger", 40, 95);
  ModRunCage cage(proc.path().string(), 50);
  cage.open("run", {"search"}, 5, "tidy");
  cage.open("other", {"search"}, 5, "tidy");
  using K = ModRunCage::Verdict::Kind;
  EXPECT_EQ(cage.judge(310).kind, K::outside) << "before a run is rooted nothing is read";
  cage.root("run", 100);
  cage.root("other", 600);
  EXPECT_EQ(cage.judge(620).run, "other");  // seen under its keeper before the keeper died
  stat(610, "claude", 50, 71);               // the keeper is killed: its agent comes up to the spawner
  std::filesystem::remove_all(proc / "600");
  struct Case {
    int pid;
    K kind;
    const char* run;
  };
  const Case cases[] = {
      {200, K::member, "run"},     {300, K::member, "run"},    {310, K::member, "run"},
      {1070, K::member, "run"},    {1035, K::member, "run"},   {400, K::outside, ""},
      {500, K::outside, ""},       {40, K::outside, ""},       {50, K::outside, ""},
      {620, K::stray, "other"},    {610, K::stray, "other"},   {710, K::stray, ""},
      {777, K::undecided, ""},     {800, K::undecided, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    const auto v = cage.judge(c.pid);
    EXPECT_EQ(v.kind, c.kind) << v.why;
    EXPECT_EQ(v.run, c.run);
    if (c.kind == K::undecided) {
      EXPECT_FALSE(v.why.empty());
    }
  }
  // A closed run's sessions stay its own, and are refused everything; a stray's call is
  // refused and counted against the run it was seen in.
  cage.close("run");
  EXPECT_EQ(cage.judge(1070).run, "run");
  EXPECT_NE(cage.admit("run", "search", false).value_or("").find("this mod run is over"), std::string::npos);
  EXPECT_NE(cage.refuseStray("other", "memory_delete").find("lost its keeper"), std::string::npos);
  EXPECT_EQ(cage.tally("run").refusedAfterRun, 1);
  EXPECT_EQ(cage.tally("other").refusedAfterRun, 1);
  // A closed run's keeper pid given to another process is not that keeper.
  stat(100, "somebody", 40, 500);
  EXPECT_EQ(cage.judge(200).kind, K::undecided) << "a parent younger than its child decides nothing";
}

// A run whose agent has no sandbox can ask a program outside the daemon's tree to call
// Quorvan for it (a bus-activated service, the user's tmux server, a traced program):
// while such a run is open, no session outside the tree is taken for the user's; its
// own sessions stay its own, and once it closes, or with only sandboxed runs open, the
// user's sessions are theirs again.
TEST(ModRunCage, SessionsOutsideTheTreeDecideNothingWhileAnUnsandboxedRunIsOpen) {
  quorvan::testing::TempDir proc;
  auto stat = [&](int pid, int parent, unsigned long long start) {
    std::filesystem::create_directories(proc / std::to_string(pid));
    std::string fields = std::to_string(pid) + " (p) S " + std::to_string(parent) + " 1 1 0 -1";
    for (int f = 9; f <= 21; ++f) fields += " 0";
    quorvan::testing::writeFile(proc / std::to_string(pid) / "stat", fields + " " + std::to_string(start) + " 0\n");
  };
  stat(40, 1, 5);     // the user's shell, older than the daemon
  stat(50, 40, 10);   // the daemon
  stat(100, 50, 20);  // the run's keeper
  stat(200, 100, 21);
  stat(400, 40, 50);  // a server the user's shell started
  stat(500, 1, 60);   // a server the bus started, long after the daemon
  using K = ModRunCage::Verdict::Kind;
  struct Case {
    bool unsandboxed;
    int pid;
    K kind;
  };
  const Case cases[] = {
      {false, 200, K::member}, {false, 400, K::outside}, {false, 500, K::outside}, {false, 1, K::outside},
      {true, 200, K::member},  {true, 400, K::undecided}, {true, 500, K::undecided}, {true, 1, K::undecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + (c.unsandboxed ? " unsandboxed" : " sandboxed"));
    ModRunCage cage(proc.path().string(), 50);
    cage.open("run", {"search"}, 5, "tidy", c.unsandboxed);
    cage.root("run", 100);
    const auto v = cage.judge(c.pid);
    EXPECT_EQ(v.kind, c.kind) << v.why;
    if (c.kind == K::undecided) {
      EXPECT_NE(v.why.find("without a sandbox"), std::string::npos) << v.why;
    }
    cage.close("run");
    EXPECT_EQ(cage.judge(c.pid).kind, c.kind == K::member ? K::member : K::outside);
  }
}

}  // namespace
}  // namespace quorvan::rules
