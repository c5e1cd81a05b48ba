#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/DaemonLogScrub.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/TraceFile.h"

using namespace quorvan::engine;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;
namespace fs = std::filesystem;

namespace {
// A sparse file of `size` bytes: the real cap without writing 50 MiB.
void makeFileOfSize(const fs::path& p, off_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}
}  // namespace

TEST(TraceFile, RotatesIntoOneOlderGenerationAtTheCap) {
  TempDir dir;
  const fs::path live = dir / "quorvan-trace.log";
  const fs::path older = dir / "quorvan-trace.log.1";
  writeFile(older, "stale older generation");
  makeFileOfSize(live, TraceFile::maxBytes - 10);

  TraceFile f(live.string());
  EXPECT_EQ(TraceFile::maxBytes, 52428800);
  f.write("0123456789");  // lands exactly on the cap: no rotation
  EXPECT_EQ(fs::file_size(live), static_cast<uintmax_t>(TraceFile::maxBytes));
  EXPECT_EQ(readFile(older), "stale older generation");

  f.write("x\n");  // would cross the cap: the full file becomes ".1"
  EXPECT_EQ(readFile(live), "x\n");
  EXPECT_EQ(fs::file_size(older), static_cast<uintmax_t>(TraceFile::maxBytes));
  EXPECT_FALSE(fs::exists(dir / "quorvan-trace.log.2"));
  EXPECT_EQ(PrivateFiles::modeOf(live.string()), 0600u);
}

TEST(TraceFile, RemeasuresWhatOtherProcessesAppended) {
  TempDir dir;
  const fs::path live = dir / "t.log";
  TraceFile f(live.string(), 100);
  f.write("first\n");
  // Another writer appends through its own handle; our count is stale.
  std::string theirs(90, 'o');
  int fd = ::open(live.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd, theirs.data(), theirs.size()), 90);
  ::close(fd);
  std::string second(95, 's');
  f.write(second);  // our count says 101, the file really holds 96 + 95
  EXPECT_EQ(readFile(live), second);
  EXPECT_EQ(readFile(dir / "t.log.1"), "first\n" + theirs);

  // A line longer than the cap still lands, alone, in a fresh file.
  std::string big(150, 'b');
  f.write(big);
  EXPECT_EQ(readFile(live), big);
  EXPECT_EQ(readFile(dir / "t.log.1"), second);
}

TEST(TraceFile, RemeasuringCanSpareARotation) {
  TempDir dir;
  const fs::path live = dir / "t.log";
  TraceFile f(live.string(), 100);
  f.write(std::string(60, 'a'));
  fs::resize_file(live, 0);  // someone emptied it meanwhile
  f.write(std::string(50, 'b'));
  EXPECT_EQ(readFile(live), std::string(50, 'b'));
  EXPECT_FALSE(fs::exists(dir / "t.log.1"));
}

TEST(TraceFile, WipeRefusesWritesUntilReopened) {
  TempDir dir;
  const fs::path live = dir / "t.log";
  TraceFile f(live.string(), 8);
  f.write("aaaaaa\n");
  f.write("bbbbbb\n");
  EXPECT_TRUE(f.exists());
  f.wipe();
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(fs::exists(dir / "t.log.1"));
  EXPECT_FALSE(f.exists());
  f.write("dropped\n");
  EXPECT_FALSE(fs::exists(live));
  f.reopenForBusiness();
  f.write("back\n");
  EXPECT_EQ(readFile(live), "back\n");
}

TEST(TraceFile, MissingFolderIsASilentNoOpRetriedOnEachWrite) {
  TempDir dir;
  const fs::path live = dir / "not-yet/t.log";
  TraceFile f(live.string());
  f.write("lost\n");
  EXPECT_FALSE(fs::exists(live));
  fs::create_directory(dir / "not-yet");
  f.write("kept\n");
  EXPECT_EQ(readFile(live), "kept\n");

  TraceFile made((dir / "logs/Quorvan/t.log").string(), TraceFile::maxBytes, /*createFolder=*/true);
  made.write("x\n");
  EXPECT_EQ(readFile(dir / "logs/Quorvan/t.log"), "x\n");
  EXPECT_EQ(PrivateFiles::modeOf((dir / "logs/Quorvan").string()), 0700u);
}

TEST(TraceFile, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const fs::path live = dir / "t.log";
  TraceFile f(live.string(), 4096);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&f, t] {
      std::string line = std::string(40, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < 200; ++i) f.write(line);
    });
  for (auto& t : threads) t.join();
  for (const fs::path& p : {live, fs::path(live.string() + ".1")}) {
    std::string all = readFile(p);
    for (std::size_t i = 0; i + 41 <= all.size(); i += 41) {
      EXPECT_EQ(all[i + 40], '\n');
      EXPECT_EQ(all.find_first_not_of(all[i], i), i + 40);
    }
  }
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { Trace::redirect((dir_ / "trace.log").string(), (dir_ / "quorvan.log").string()); }
  void TearDown() override { Trace::setEnabled(false); }
  std::string trace() { return readFile(dir_ / "trace.log"); }
  TempDir dir_;
};

TEST_F(TraceTest, OffDoesNotBuildTheMessage) {
  Trace::setEnabled(false);
  bool built = false;
  Trace::log("store", [&] {
    built = true;
    return std::string("x");
  });
  EXPECT_FALSE(built);
  EXPECT_FALSE(fs::exists(dir_ / "trace.log"));
}

TEST_F(TraceTest, OnWritesTaggedLines) {
  Trace::setEnabled(true);
  EXPECT_TRUE(Trace::isEnabled());
  Trace::log("store", [] { return "x"; });
  Trace::log("cpu", [] { return std::string("two words"); });
  EXPECT_EQ(trace(), "quorvan [store] x\nquorvan [cpu] two words\n");
  EXPECT_EQ(Trace::path(), (dir_ / "trace.log").string());
}

TEST_F(TraceTest, SwitchingOffDeletesTheTraceAndScrubsTheDaemonLog) {
  Trace::setEnabled(true);
  Trace::log("store", [] { return "x"; });
  writeFile(dir_ / "trace.log.1", "older\n");
  writeFile(dir_ / "quorvan.log", "quorvan: up\nquorvan [store] secret title\nquorvan: down\n");
  Trace::setEnabled(false);
  EXPECT_FALSE(Trace::exists());
  EXPECT_FALSE(fs::exists(dir_ / "trace.log.1"));
  EXPECT_EQ(readFile(dir_ / "quorvan.log"), "quorvan: up\nquorvan: down\n");
  Trace::write("store", "raced past the flag");  // a line that passed the check just before
  EXPECT_FALSE(fs::exists(dir_ / "trace.log"));
}

TEST_F(TraceTest, EraseLogRefusesLinesUntilSwitchedOnAgain) {
  Trace::setEnabled(true);
  Trace::log("a", [] { return "1"; });
  Trace::eraseLog();
  EXPECT_TRUE(Trace::isEnabled());
  Trace::log("a", [] { return "2"; });
  EXPECT_FALSE(fs::exists(dir_ / "trace.log"));
  Trace::setEnabled(true);
  Trace::log("a", [] { return "3"; });
  EXPECT_EQ(trace(), "quorvan [a] 3\n");
}

TEST(Trace, SettingAndPathRules) {
  struct Case {
    std::optional<std::string> setting;
    bool on;
  };
  for (const Case& c : {Case{"true", true}, Case{"TRUE", false}, Case{"1", false}, Case{"yes", false},
                        Case{" true", false}, Case{std::nullopt, false}, Case{"", false}})
    EXPECT_EQ(Trace::enabled(c.setting), c.on) << c.setting.value_or("<absent>");
  EXPECT_EQ(Trace::resolvePath("", "/h/.local/state/Quorvan"), "/h/.local/state/Quorvan/quorvan-trace.log");
  EXPECT_EQ(Trace::resolvePath(nullptr, "/logs"), "/logs/quorvan-trace.log");
  EXPECT_EQ(Trace::resolvePath("~/x.log", "/logs"), "~/x.log");
  EXPECT_EQ(Trace::settingsKey, "diagnostic_logging_enabled");
}

TEST(DaemonLogScrub, KeepsOnlyPlainLines) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    int64_t removed;
  };
  const Case cases[] = {
      {"three lines", "quorvan: a\nquorvan [store] b\nquorvan: c\n", "quorvan: a\nquorvan: c\n", 1},
      {"no trace bytes", "quorvan: a\nsomething else\n\n", "quorvan: a\nsomething else\n\n", 0},
      {"trace bytes only inside plain lines", "quorvan: saw quorvan [x]\nquorvan: b\n",
       "quorvan: saw quorvan [x]\nquorvan: b\n", 0},
      {"blank and foreign lines go too", "quorvan: a\n\n\nquorvan [t] x\nstderr noise\nquorvan: b\n",
       "quorvan: a\nquorvan: b\n", 2},
      {"last line without line feed", "quorvan [t] x\nquorvan: last", "quorvan: last\n", 1},
      {"case matters", "Quorvan: a\nquorvan [t] x\n", "", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path log = dir / "quorvan.log";
    writeFile(log, c.before);
    EXPECT_EQ(DaemonLogScrub::run(log.string()), c.removed) << c.name;
    EXPECT_EQ(readFile(log), c.after) << c.name;
  }
}

TEST(DaemonLogScrub, LeavesDevLogsAndMissingFilesAlone) {
  TempDir dir;
  EXPECT_EQ(DaemonLogScrub::run((dir / "quorvan.log").string()), 0);
  EXPECT_FALSE(fs::exists(dir / "quorvan.log"));
  const fs::path dev = dir / "quorvan-dev.log";
  writeFile(dev, "quorvan [t] x\n");
  EXPECT_EQ(DaemonLogScrub::run(dev.string()), 0);
  EXPECT_EQ(readFile(dev), "quorvan [t] x\n");
}

TEST(DaemonLogScrub, RewritesInPlaceSoAnOpenAppenderKeepsWriting) {
  TempDir dir;
  const fs::path log = dir / "quorvan.log";
  writeFile(log, "quorvan: a\nquorvan [t] x\n");
  int appender = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appender, 0);
  EXPECT_EQ(DaemonLogScrub::run(log.string()), 1);
  ASSERT_EQ(::write(appender, "quorvan: b\n", 11), 11);
  ::close(appender);
  EXPECT_EQ(readFile(log), "quorvan: a\nquorvan: b\n");
}
