// The watch on the agents' folders: each kind of write an agent makes is reported
// without any listing, including in folders that appear only after the watch began.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Fixtures/AgentLines.h"
#include "Fixtures/TempDir.h"
#include "QuorvanEngineLive/AgentFolderWatch.h"

namespace quorvan::live {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::eventually;

void append(const fs::path& file, const std::string& line) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::app) << line << "\n";
}

TEST(AgentFolderWatch, ReportsEveryKindOfAgentWrite) {
  struct Case {
    const char* name;
    bool recursive;
    bool rootExistsFirst;
    std::function<void(const fs::path& root)> write;
  };
  const std::vector<Case> cases = {
      {"a line appended to a file already there", true, true, [](const fs::path& r) { append(r / "old.jsonl", "b"); }},
      {"a new file in a new project folder", true, true, [](const fs::path& r) { append(r / "-p" / "s.jsonl", "a"); }},
      {"a file three folders deep", true, true, [](const fs::path& r) { append(r / "2026" / "01" / "07" / "r.jsonl", "a"); }},
      {"a file in a folder made after the watch began", true, false,
       [](const fs::path& r) { append(r / "-p" / "s.jsonl", "a"); }},
      {"a database's write-ahead log", false, true, [](const fs::path& r) { append(r / "state.db-wal", "x"); }},
      {"a file moved into the folder", true, true,
       [](const fs::path& r) {
         append(r.parent_path() / "outside.tmp", "a");
         fs::rename(r.parent_path() / "outside.tmp", r / "moved.jsonl");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvan::testing::TempDir dir;
    const auto root = dir.path() / "agent" / "projects";
    if (c.rootExistsFirst) {
      fs::create_directories(root);
      append(root / "old.jsonl", "a");
    }
    std::atomic<int> changes{0};
    AgentFolderWatch watch({{root.string(), c.recursive}}, [&] { ++changes; });
    ASSERT_TRUE(watch.active());
    c.write(root);
    EXPECT_TRUE(eventually([&] { return changes > 0; }));
  }
}

TEST(AgentFolderWatch, AFolderRemovedAndMadeAgainIsWatchedAgain) {
  quorvan::testing::TempDir dir;
  const auto root = dir.path() / "sessions";
  fs::create_directories(root);
  std::atomic<int> changes{0};
  AgentFolderWatch watch({{root.string(), true}}, [&] { ++changes; });
  fs::remove_all(root);
  append(root / "new.jsonl", "a");
  ASSERT_TRUE(eventually([&] { return changes > 0; }));
  // Settled on the new folder: a later append there is still reported.
  ASSERT_TRUE(eventually([&] {
    const int before = changes;
    append(root / "new.jsonl", "b");
    return eventually([&] { return changes > before; }, std::chrono::milliseconds(200));
  }));
}

TEST(AgentFolderWatch, StopsWithoutAnotherCallOnceDestroyed) {
  quorvan::testing::TempDir dir;
  std::atomic<int> changes{0};
  {
    AgentFolderWatch watch({{dir.path().string(), true}}, [&] { ++changes; });
    append(dir.path() / "a.jsonl", "a");
    ASSERT_TRUE(eventually([&] { return changes > 0; }));
  }
  const int after = changes;
  append(dir.path() / "a.jsonl", "b");
  EXPECT_EQ(changes, after);  // the thread is joined: nothing can run any more
}

}  // namespace
}  // namespace quorvan::live
