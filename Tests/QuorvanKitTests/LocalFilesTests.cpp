// The files the client processes share: marker files, the setup log and the
// local-models progress file, written privately and atomically and read back safely.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/LocalModelsProgress.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanKit/UserDefaults.h"

using namespace quorvan;
using namespace quorvan::kit;
namespace fs = std::filesystem;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

namespace {
mode_t fileModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}
}  // namespace

TEST(MarkerFiles, AreWrittenPrivatelyAndOnlyTheirPresenceCounts) {
  TempDir dir;
  const std::string support = (dir / "support").string();
  const std::string terms = TermsReceipt::path(support);
  EXPECT_EQ(terms, support + "/Quorvan/terms-agreed");
  EXPECT_FALSE(TermsReceipt::isAgreed(terms));
  TermsReceipt::markAgreed(terms);
  EXPECT_TRUE(TermsReceipt::isAgreed(terms));
  EXPECT_EQ(fileModeOf(support + "/Quorvan"), 0700u);
  EXPECT_EQ(fileModeOf(terms), 0600u);
  EXPECT_EQ(readFile(terms), "");

  const std::string key = RecoveryKeyReceipt::path(support);
  writeFile(key, "anything at all");
  EXPECT_TRUE(RecoveryKeyReceipt::isPassed(key));
  fs::create_directories(key + "-folder");
  EXPECT_TRUE(RecoveryKeyReceipt::isPassed(key + "-folder"));

  QuitSentinel quit(QuitSentinel::defaultPath(support));
  quit.clear();  // nothing there: no effect, no report
  quit.set(1741107731);
  quit.set(1741107732);
  EXPECT_EQ(readFile(quit.path()), "quit at 2025-03-04 17:02:12 +0000\n");
  EXPECT_TRUE(quit.isSet());
  quit.clear();
  EXPECT_FALSE(quit.isSet());

  // A marker that cannot be written is dropped silently.
  writeFile(dir / "plain", "x");
  TermsReceipt::markAgreed((dir / "plain" / "terms-agreed").string());
}

TEST(SetupLog, AppendsStampedLinesInCallOrder) {
  TempDir dir;
  engine::UserFolders::setCurrent(engine::UserFolders::underHome(dir.path().string()));
  fs::create_directories(engine::UserFolders::current().logsDir());
  EXPECT_EQ(SetupLog::path(), engine::UserFolders::current().logsDir() + "/quorvan-journey.log");
  SetupLog::line("hello");
  SetupLog::line("two\nlines");
  SetupLog::flush();
  const std::string text = readFile(SetupLog::path());
  engine::UserFolders::setCurrent(std::nullopt);
  ASSERT_EQ(text.size(), 21 + 6 + 21 + 10);
  EXPECT_EQ(text.substr(20, 7), " hello\n");
  EXPECT_EQ(text.substr(47), " two\nlines\n");
  EXPECT_EQ(SetupLog::format(1741107731, "x"), "2025-03-04T17:02:11Z x\n");
}

namespace {

LocalModelsProgress::Row row(std::string id, std::string state, bool download, std::optional<std::int64_t> bytes,
                             std::optional<std::int64_t> total, bool present = false) {
  return {std::move(id), "label", std::move(state), download, bytes, total, total.has_value(), present};
}

LocalModelsProgress record(std::vector<LocalModelsProgress::Row> rows) {
  LocalModelsProgress p;
  p.pid = static_cast<std::int32_t>(::getpid());
  p.writtenAt = 1741107731.25;
  p.running = true;
  p.rows = std::move(rows);
  return p;
}

}  // namespace

TEST(LocalModelsProgress, WritesAtomicallyAndReadsBack) {
  TempDir dir;
  const std::string path = LocalModelsProgress::path((dir / "support").string());
  auto p = record({row("runtime", "done", true, 10, 100), row("host", "active", false, {}, {})});
  p.samples = {{1741107731.25, 100}};
  p.installed.runtimeDir = "/x/runtime";
  p.installed.ollama = LocalModelsProgress::OllamaInventory{"/m", true, {"a", "b"}, 5.5};
  // The data folder is the daemon's to make: where it is not there nothing is written
  // and no folder is made (it may be an empty mount point whose disk is still to come).
  p.write(path);
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  EXPECT_EQ(LocalModelsProgress::read(path), std::nullopt);
  fs::create_directories(fs::path(path).parent_path());
  fs::permissions(fs::path(path).parent_path(), fs::perms::owner_all);
  p.write(path);
  EXPECT_EQ(fileModeOf(path), 0600u);
  EXPECT_EQ(LocalModelsProgress::read(path), p);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}), 1);

  // A failing disk leaves the earlier record whole.
  auto q = p;
  q.running = false;
  engine::FailingFileSeam failing;
  {
    engine::FileSeam::Override use(failing);
    failing.failFrom(2, ENOSPC);
    q.write(path);
  }
  EXPECT_EQ(LocalModelsProgress::read(path), p);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}), 1);
}

TEST(LocalModelsProgress, ReadsTruncatedOrHostileFilesAsNoRecord) {
  TempDir dir;
  const std::string path = (dir / "p.json").string();
  const std::string good = record({row("runtime", "done", true, 1, 2)}).encode();
  EXPECT_TRUE(LocalModelsProgress::decode(good));
  for (std::size_t cut : {std::size_t(0), std::size_t(1), good.size() / 2, good.size() - 1}) {
    writeFile(path, good.substr(0, cut));
    EXPECT_FALSE(LocalModelsProgress::read(path)) << cut;
  }
  struct Case {
    const char* json;
    bool reads;
  };
  const Case cases[] = {
      {"null", false},
      {R"({"pid":1,"writtenAt":2,"running":true,"rows":[],"installed":{}})", false},  // no samples
      {R"({"pid":1,"writtenAt":2,"running":true,"rows":[{"id":"a","label":"b","state":"done","download":true,"present":false}],"samples":[],"installed":{}})",
       false},  // a row without "expected"
      {R"({"pid":"1","writtenAt":2,"running":true,"rows":[],"samples":[],"installed":{}})", false},
      {R"({"pid":1,"writtenAt":2,"running":true,"rows":[{"id":"a","label":"b","state":"done","download":true,"bytes":null,"expected":true,"present":false}],"samples":[],"installed":{},"extra":[1]})",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalModelsProgress::decode(c.json).has_value(), c.reads) << c.json;

  // A planted FIFO, a link to an endless device and an oversized file are not read.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LocalModelsProgress::read(fifo));
  fs::create_symlink("/dev/zero", dir / "zero");
  EXPECT_FALSE(LocalModelsProgress::read((dir / "zero").string()));
  writeFile(path, std::string(LocalModelsProgress::maxFileBytes + 1, ' '));
  EXPECT_FALSE(LocalModelsProgress::read(path));
}

TEST(LocalModelsProgress, DerivedValues) {
  auto empty = record({});
  EXPECT_FALSE(empty.allStepsDone());
  EXPECT_FALSE(LocalModelsProgress::stepsDone(empty));
  EXPECT_FALSE(LocalModelsProgress::stepsDone(std::nullopt));
  EXPECT_FALSE(empty.allDownloadsDone());
  EXPECT_EQ(empty.downloadsDone(), (LocalModelsProgress::Counts{0, 0}));
  EXPECT_FALSE(empty.knownTotalBytes());
  EXPECT_FALSE(empty.footprintBytes());
  EXPECT_EQ(empty.downloadedBytes(), 0);

  auto present = record({row("a", "pending", true, {}, 100, true), row("b", "pending", true, {}, 50, true)});
  EXPECT_TRUE(present.movedRows().empty());
  EXPECT_EQ(present.knownTotalBytes(), 0);
  EXPECT_EQ(present.footprintBytes(), 150);

  EXPECT_EQ(record({row("a", "done", true, 990, 1000)}).downloadedBytes(), 1000);
  EXPECT_EQ(record({row("a", "active", true, 990, 1000)}).downloadedBytes(), 990);
  EXPECT_EQ(record({row("a", "active", true, {}, 1000)}).downloadedBytes(), 0);
  EXPECT_EQ(record({row("a", "active", true, 1, {}), row("b", "active", true, 1, 500)}).knownTotalBytes(), 500);

  auto skipped = record({row("a", "skipped", true, {}, 1), row("b", "done", false, {}, {})});
  EXPECT_FALSE(skipped.allStepsDone());
  EXPECT_FALSE(skipped.allDownloadsDone());
  EXPECT_EQ(skipped.downloadsDone(), (LocalModelsProgress::Counts{0, 1}));

  // A damaged file's sizes saturate instead of overflowing.
  auto huge = record({row("a", "done", true, {}, INT64_MAX), row("b", "done", true, {}, INT64_MAX)});
  EXPECT_EQ(huge.knownTotalBytes(), INT64_MAX);
  EXPECT_EQ(huge.downloadedBytes(), INT64_MAX);

  EXPECT_FALSE(LocalModelsProgress::isAlive(0));
  EXPECT_FALSE(LocalModelsProgress::isAlive(-4));
  EXPECT_TRUE(LocalModelsProgress::isAlive(1));  // another user's process: EPERM still counts
  EXPECT_TRUE(LocalModelsProgress::isAlive(static_cast<std::int32_t>(::getpid())));
}

TEST(LocalModelsMenuLine, Cases) {
  using Line = LocalModelsMenuLine::Line;
  const std::string dots = "Setting up local models\u2026";
  auto notRunning = record({row("a", "active", true, 1, 4)});
  notRunning.running = false;
  auto migrating = record({row("a", "active", true, 1000, 1000), row("b", "active", true, 0, 3000)});
  migrating.migrating = true;
  auto migratingUnknown = record({row("a", "active", true, 1, {})});
  migratingUnknown.migrating = true;
  struct Case {
    const char* name;
    std::optional<LocalModelsProgress> record;
    bool alive;
    std::optional<Line> want;
  };
  const Case cases[] = {
      {"no record", std::nullopt, true, std::nullopt},
      {"not running", notRunning, true, std::nullopt},
      {"writer gone", record({row("a", "active", true, 1, 4)}), false, std::nullopt},
      {"no rows", record({}), true, Line{dots, std::nullopt}},
      {"downloads done", record({row("a", "done", true, 4, 4), row("h", "active", false, {}, {})}), true, std::nullopt},
      {"skipped download", record({row("a", "skipped", true, {}, 4), row("b", "done", true, 4, 4)}), true,
       Line{"Setting up local models", 0.5}},
      {"all present", record({row("a", "pending", true, {}, 4, true)}), true, Line{dots, std::nullopt}},
      {"a size missing", record({row("a", "active", true, 1, {}), row("b", "active", true, 1, 4)}), true,
       Line{dots, std::nullopt}},
      {"quarter", record({row("a", "active", true, 1000, 1000), row("b", "active", true, 0, 3000)}), true,
       Line{"Setting up local models", 0.25}},
      {"overrun", record({row("a", "active", true, 9000, 1000)}), true, Line{"Setting up local models", 1.0}},
      {"migrating", migrating, true, Line{"Updating the naming model", 0.25}},
      {"migrating unknown", migratingUnknown, true, Line{"Updating the naming model\u2026", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalModelsMenuLine::line(c.record, c.alive), c.want) << c.name;

  auto dead = record({row("a", "active", true, 1, 4)});
  dead.pid = 0;
  EXPECT_EQ(LocalModelsMenuLine::line(dead), std::nullopt);
}

TEST(UserDefaults, UpdateSwitchLandsInTheMenuBarSuite) {
  TempDir dir;
  const std::string home = dir.path().string();
  const std::string suite = UserDefaults::suitePath(home, "dev.quorvan.quorvan.menubar");
  EXPECT_EQ(suite, home + "/.config/Quorvan/dev.quorvan.quorvan.menubar.json");
  UpdateOptIn::write(false, "dev.quorvan.quorvan.menubar", home);
  auto defaults = UserDefaults::open(suite);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->boolean(UpdateOptIn::key), false);  // stored, never removed
  ASSERT_TRUE(defaults->setText("daemonAgentPlistDigest", "abc"));
  UpdateOptIn::write(true, "dev.quorvan.quorvan.menubar", home);
  EXPECT_EQ(defaults->boolean(UpdateOptIn::key), true);
  EXPECT_EQ(defaults->text("daemonAgentPlistDigest"), "abc");
  EXPECT_EQ(fileModeOf(suite), 0600u);

  writeFile(suite, "[1]");  // not an object: the suite does not open and is left alone
  UpdateOptIn::write(true, "dev.quorvan.quorvan.menubar", home);
  EXPECT_EQ(readFile(suite), "[1]");
  EXPECT_FALSE(UserDefaults::open(suite));
}
