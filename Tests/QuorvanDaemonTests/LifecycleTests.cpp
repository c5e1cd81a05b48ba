#include <gtest/gtest.h>

#include <fstream>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/DaemonArguments.h"
#include "QuorvanDaemon/Lifecycle.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::daemon {
namespace {

struct MemoryJournal final : GiveUpJournal {
  std::vector<double> times;
  void recordFailure(double at) override { times.push_back(at); }
  std::vector<double> failures() override { return times; }
  void clear() override { times.clear(); }
};

TEST(GiveUpPolicy, FifthFailureInsideTheWindowGivesUp) {
  struct Case {
    std::vector<double> failures;
    std::vector<ExitDisposition> expected;
  };
  const auto R = ExitDisposition::restart, G = ExitDisposition::giveUp;
  const std::vector<Case> cases = {
      {{0, 10, 20, 30, 40}, {R, R, R, R, G}},
      {{0, 301, 310, 320, 330, 340}, {R, R, R, R, R, G}},
      {{0, 100, 200, 250, 300}, {R, R, R, R, G}},  // exactly 300 s old still counts
  };
  for (const auto& c : cases) {
    MemoryJournal journal;
    GiveUpPolicy policy{5, 300};
    for (std::size_t i = 0; i < c.failures.size(); ++i)
      EXPECT_EQ(dispositionAfterBootFailure(c.failures[i], journal, policy), c.expected[i]) << "failure " << i;
  }
  EXPECT_EQ(GiveUpPolicy::onIntendedRestart(), ExitDisposition::restart);
}

TEST(GiveUpPolicy, StopReasonsAndDispositionsCarryTheirExitCodes) {
  EXPECT_EQ(exitCode(ExitDisposition::restart), 1);
  EXPECT_EQ(exitCode(ExitDisposition::giveUp), 0);
  EXPECT_EQ(exitCode(StopReason::wipeRestart), 1);
  for (auto r : {StopReason::userShutdown, StopReason::migrationUnderway, StopReason::staleMigrationLatch,
                 StopReason::foreignTeam})
    EXPECT_EQ(exitCode(r), 0);
}

TEST(FileGiveUpJournal, KeepsTimesInOrderAndTreatsJunkAsEmpty) {
  ::quorvan::testing::TempDir dir;
  const auto path = (dir / "support" / "giveup.json").string();
  FileGiveUpJournal journal(path);
  EXPECT_TRUE(journal.failures().empty());
  journal.recordFailure(1.5);
  journal.recordFailure(2.25);
  EXPECT_EQ(journal.failures(), (std::vector<double>{1.5, 2.25}));
  EXPECT_EQ(engine::PrivateFiles::modeOf(path), 0600u);
  journal.clear();
  EXPECT_TRUE(journal.failures().empty());
  journal.clear();  // no file: harmless

  for (const char* junk : {"{}", "plain text", "[1, \"two\"]"}) {
    std::ofstream(path) << junk;
    EXPECT_TRUE(journal.failures().empty()) << junk;
    journal.recordFailure(7);
    EXPECT_EQ(journal.failures(), std::vector<double>{7}) << junk;
  }
}

TEST(DaemonArguments, OnlyTheFirstArgumentDecides) {
  using A = DaemonArguments;
  EXPECT_EQ(A::verdict({"quorvan"}), A::Verdict(A::Boot{}));
  EXPECT_EQ(A::verdict({}), A::Verdict(A::Boot{}));
  EXPECT_EQ(A::verdict({"quorvan", "aec-selftest", "extra"}), A::Verdict(A::AecSelfTest{}));
  EXPECT_EQ(A::verdict({"quorvan", "store-selftest"}), A::Verdict(A::StoreSelfTest{}));
  EXPECT_EQ(A::verdict({"quorvan", "grant-probe"}), A::Verdict(A::GrantProbe{}));
  EXPECT_EQ(A::verdict({"quorvan", ""}), A::Verdict(A::Unknown{""}));
  EXPECT_EQ(A::verdict({"quorvan", "Grant-Probe"}), A::Verdict(A::Unknown{"Grant-Probe"}));
  const auto text = A::refusal("");
  EXPECT_EQ(text.rfind("quorvan: unknown argument \"\".\n", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(A::usageExitCode, 64);
}

}  // namespace
}  // namespace quorvan::daemon
