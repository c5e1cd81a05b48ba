// The cage a mod run's sessions are held to: which calls it admits and refuses (tools
// in and out of the grant, mutations up to and past the ceiling, a run that is over),
// and which processes it takes for the run's, read from a fixture process table.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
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
    const auto refusal = cage.admit("r1", c.tool, c.mutation);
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

TEST(ModRunCage, TakesEveryProcessBelowTheKeeperForTheRunsAndNothingElse) {
  quorvan::testing::TempDir proc;
  auto stat = [&](int pid, const std::string& name, int parent) {
    std::filesystem::create_directories(proc / std::to_string(pid));
    quorvan::testing::writeFile(proc / std::to_string(pid) / "stat",
                                std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) + " 1 1 0 -1\n");
  };
  stat(50, "quorvan", 1);
  stat(100, "keeper", 50);
  stat(200, "claude", 100);
  stat(300, "node) S 999 (quorvan-mcp", 200);  // a name that tries to fake its parent
  stat(310, "quorvan-mcp", 300);
  stat(400, "quorvan-mcp", 50);  // the user's own session, beside the run
  stat(500, "orphan", 1);
  ModRunCage cage(proc.path().string());
  cage.open("run", {"search"}, 5, "tidy");
  EXPECT_FALSE(cage.runOf(310).has_value()) << "before the run is rooted nothing is the run's";
  cage.root("run", 100);
  struct Case {
    int pid;
    bool inRun;
  };
  for (const auto& c : {Case{200, true}, Case{300, true}, Case{310, true}, Case{100, false}, Case{400, false},
                        Case{500, false}, Case{50, false}, Case{777, false}}) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(cage.runOf(c.pid), c.inRun ? std::optional<std::string>("run") : std::nullopt);
  }
  cage.close("run");
  EXPECT_FALSE(cage.runOf(310).has_value());
}

}  // namespace
}  // namespace quorvan::rules
