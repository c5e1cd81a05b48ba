#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Fixtures/TempDir.h"
#include "QuorvanUpdate/PostponedUpdate.h"

namespace quorvan::update {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

PostponedRecord rec(std::string version, std::optional<std::string> backup = std::nullopt) {
  return {std::move(version), "the floor check failed", "2026-12-17T10:00:00Z", std::move(backup), std::nullopt};
}

TEST(PostponedUpdate, ReadsLenientlyAndNeverRemovesWhatItCannotRead) {
  testing::TempDir dir;
  PostponedUpdate ledger(dir.path().string());
  EXPECT_TRUE(ledger.records().empty());
  EXPECT_EQ(ledger.sentence(), std::nullopt);
  EXPECT_FALSE(ledger.postponed("42"));
  const std::pair<std::string, std::vector<std::string>> files[] = {
      {"\x01not json", {}},
      {R"({"version":"41","because":"b","at":"t"})", {"41"}},
      {R"({"postponed":[{"version":"40"},{"version":"41","backup":"\/x"}]})", {"40", "41"}},
      {R"({"postponed":[{"because":"no version"}]})", {}},
  };
  for (const auto& [text, versions] : files) {
    put(ledger.path(), text);
    std::vector<std::string> got;
    for (const auto& r : ledger.records()) got.push_back(r.version);
    EXPECT_EQ(got, versions) << text;
    EXPECT_EQ(slurp(ledger.path()), text);
  }
  put(ledger.path(), R"({"postponed":[{"version":"40"}]})");
  EXPECT_EQ(ledger.record(), (PostponedRecord{"40", "", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(ledger.sentence(), std::string(PostponedUpdate::redRow));
}

TEST(PostponedUpdate, WritesOnceClearsOnGreenAndKeepsOthersInOrder) {
  testing::TempDir dir;
  PostponedUpdate ledger(dir.path().string());
  EXPECT_EQ(ledger.writeOnce(rec("40")), (MarkerWrite{MarkerWrite::Wrote{ledger.path()}}));
  EXPECT_TRUE(ledger.writeOnce(rec("41", "/backups/b")).wroteToDisk());
  const std::string before = slurp(ledger.path());
  auto other = rec("41");
  other.because = "something else";
  EXPECT_EQ(ledger.writeOnce(other), (MarkerWrite{MarkerWrite::AlreadyStanding{}}));
  EXPECT_EQ(slurp(ledger.path()), before);
  EXPECT_EQ(before.find("\"log\""), std::string::npos);
  EXPECT_NE(before.find("\"backup\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(ledger.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(ledger.settle(MigrationVerdict::PostponeAndRetry{rec("42")}, "42"), (MarkerWrite{MarkerWrite::NotEarned{}}));
  EXPECT_EQ(ledger.writeIfNeverRetried(MigrationVerdict::Green{}), (MarkerWrite{MarkerWrite::NotEarned{}}));
  EXPECT_EQ(ledger.settle(MigrationVerdict::Green{}, "39"), (MarkerWrite{MarkerWrite::NotEarned{}}));

  put(ledger.path(), R"({"postponed":[{"version":"40"},{"version":"41"},{"version":"40"},{"version":"43"}]})");
  EXPECT_EQ(ledger.settle(MigrationVerdict::Green{}, "40"), (MarkerWrite{MarkerWrite::Cleared{ledger.path()}}));
  std::vector<std::string> left;
  for (const auto& r : ledger.records()) left.push_back(r.version);
  EXPECT_EQ(left, (std::vector<std::string>{"41", "43"}));
  ledger.settle(MigrationVerdict::Green{}, "41");
  ledger.settle(MigrationVerdict::Green{}, "43");
  EXPECT_EQ(slurp(ledger.path()), R"({"postponed":[]})");
}

TEST(PostponedUpdate, AFailedWriteIsRememberedUntilGreen) {
  testing::TempDir dir;
  // The store folder is gone (root ignores a read-only mode, a missing folder it cannot).
  PostponedUpdate ledger((dir.path() / "gone").string());
  auto first = ledger.writeOnce(rec("44"));
  auto failed = std::get_if<MarkerWrite::Failed>(&first.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->path, ledger.path());
  EXPECT_NE(failed->because.find("could not be created"), std::string::npos);
  EXPECT_TRUE(ledger.postponed("44"));
  EXPECT_EQ(ledger.sentence(), std::string(PostponedUpdate::redRow));
  EXPECT_FALSE(ledger.writeOnce(rec("44")).wroteToDisk());
  EXPECT_EQ(ledger.records().size(), 1u);
  EXPECT_EQ(ledger.settle(MigrationVerdict::Green{}, "44"), (MarkerWrite{MarkerWrite::NotEarned{}}));
  EXPECT_FALSE(ledger.postponed("44"));
}

}  // namespace
}  // namespace quorvan::update
