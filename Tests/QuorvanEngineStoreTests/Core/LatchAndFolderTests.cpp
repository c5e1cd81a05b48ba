// The migration latch, the store folder census and the boot walk that closes the store
// folder, on a real temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanEngineStore/StoreFiles.h"
#include "QuorvanFoundations/FileSeam.h"

namespace {

using namespace quorvan::store;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(MigrationLatch, ParsesOnlyAUsableHolder) {
  struct Case {
    std::string text;
    std::optional<MigrationLatch::Holder> holder;
  };
  const std::vector<Case> cases{
      {"pid 12\nstarted-at-us 99\nstore /s/truth.db\n", MigrationLatch::Holder{12, 99, "/s/truth.db"}},
      {"\n  started-at-us  +99 \t\nextra key\npid 1\npid 12\n", MigrationLatch::Holder{12, 99, "(unnamed)"}},
      {"pid 0\nstarted-at-us 99\n", std::nullopt},
      {"pid -3\nstarted-at-us 99\n", std::nullopt},
      {"pid x\nstarted-at-us 99\n", std::nullopt},
      {"pid 2147483648\nstarted-at-us 99\n", std::nullopt},
      {"pid 12\nstarted-at-us 0\n", std::nullopt},
      {"pid 12\r\nstarted-at-us 99\n", std::nullopt},  // the carriage return stays in the value
      {"started-at-us 99\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MigrationLatch::parse(c.text), c.holder) << c.text;
}

TEST(MigrationLatch, ReadsRaisesAndLowers) {
  TempDir dir;
  const auto store = (dir / "truth.db").string();
  auto latch = MigrationLatch::besideStore(store);
  EXPECT_EQ(latch.path(), store + ".migration-in-progress");
  EXPECT_TRUE(std::holds_alternative<MigrationLatch::Absent>(latch.read()));
  EXPECT_THROW(latch.lower(), quorvan::SystemError);

  const MigrationLatch::Holder holder{4242, 777, store};
  auto liveAt = [](std::int64_t start) {
    return [start](std::int32_t pid) -> std::optional<std::int64_t> {
      return pid == 4242 ? std::optional(start) : std::nullopt;
    };
  };
  latch.raise(holder, liveAt(777), quorvan::engine::Instant(1741305600.5));
  EXPECT_EQ(quorvan::testing::readFile(latch.path()),
            "pid 4242\nstarted-at-us 777\nstore " + store +
                "\nraised-at 2025-03-07T00:00:00Z\nnote a Quorvan migration is in progress; the daemon refuses to "
                "boot while this file exists.\n");
  EXPECT_EQ(modeOf(latch.path()), 0600u);
  EXPECT_EQ(latch.read(liveAt(777)), MigrationLatch::Reading(MigrationLatch::Held{holder}));

  // A second migrator is refused, and the refusal names the holder in the file.
  const auto before = quorvan::testing::readFile(latch.path());
  try {
    latch.raise({1, 2, "other"}, liveAt(777), quorvan::engine::Instant(0));
    ADD_FAILURE() << "raised over a live latch";
  } catch (const MigrationLatch::Refusal& r) {
    EXPECT_EQ(std::get<MigrationLatch::Refusal::HeldByALiveMigrator>(r.kind()).holder, holder);
    EXPECT_EQ(r.description(), "REFUSING: " + store +
                                   " already carries a migration latch held by a LIVE process (pid 4242).\n\n"
                                   "Another Migrator is writing this store right now. Wait for it, or find out "
                                   "what it is.");
  }
  EXPECT_EQ(quorvan::testing::readFile(latch.path()), before);

  auto reused = latch.read(liveAt(778));
  ASSERT_TRUE(std::holds_alternative<MigrationLatch::Stale>(reused));
  EXPECT_EQ(std::get<MigrationLatch::Stale>(reused).why,
            "pid 4242 is alive but it started at a different instant (778 vs the latch's 777) \u2014 the number has "
            "been reused");
  auto gone = latch.read([](std::int32_t) { return std::nullopt; });
  EXPECT_EQ(std::get<MigrationLatch::Stale>(gone).why, "no process is running as pid 4242");
  // A stale latch is replaced by the next raise.
  EXPECT_EQ(latch.raise({9, 10, "mine"}, [](std::int32_t) { return std::nullopt; }, quorvan::engine::Instant(0)).pid,
            9);

  writeFile(latch.path(), "pid nope\n");
  EXPECT_EQ(latch.read(), MigrationLatch::Reading(MigrationLatch::Unreadable{
                              "the file is there and does not name a pid and a start time"}));
  latch.lower();
  EXPECT_FALSE(fs::exists(latch.path()));
}

TEST(MigrationLatch, KnowsThisProcessAndKeepsARealHolderLive) {
  TempDir dir;
  auto me = MigrationLatch::thisProcess("/store");
  EXPECT_EQ(me.pid, ::getpid());
  EXPECT_GT(me.startedAtMicros, 0);
  EXPECT_EQ(MigrationLatch::liveStartTimeMicros(::getpid()), me.startedAtMicros);
  EXPECT_FALSE(MigrationLatch::liveStartTimeMicros(0));
  MigrationLatch latch((dir / "latch").string());
  latch.raise(me, quorvan::engine::Instant(0));
  EXPECT_TRUE(std::holds_alternative<MigrationLatch::Held>(latch.read()));
}

TEST(StoreFiles, TheCensusListsProbesInTurnsAndSkipsTheDaemonsOwnNames) {
  TempDir dir;
  const auto root = dir / "Quorvan";
  const auto truth = (root / "truth.db").string();
  const auto frames = (root / "frames").string();
  // A missing folder, then one holding only the daemon's own names, are empty censuses.
  EXPECT_TRUE(StoreFiles::onDisk(truth, frames).isEmpty());
  fs::create_directories(root / "models");
  writeFile(root / "daemon.lock", "1");
  EXPECT_FALSE(StoreFiles::anyArtifactExists(truth, frames));

  writeFile(truth, "x");
  writeFile(root / "zero.db", "");
  for (const char* side : {"frames", "pen", "reel"}) fs::create_directories(root / side);
  int n = 0;
  for (const char* side : {"frames", "pen", "reel"}) {
    for (int i = 0; i < 7; ++i, ++n) {
      auto p = root / side / (std::to_string(i) + ".db");
      writeFile(p, "x");
      fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(100 - n));
    }
  }
  writeFile(root / "frames" / "2025-03-07.db-wal", "x");
  auto census = StoreFiles::onDisk(truth, frames, 12);
  ASSERT_EQ(census.openable.size(), 12u);
  EXPECT_EQ(census.openable[0], truth);
  // Newest first within each side folder, taken in turns.
  EXPECT_EQ(census.openable[1], (root / "frames" / "6.db").string());
  EXPECT_EQ(census.openable[2], (root / "pen" / "6.db").string());
  EXPECT_EQ(census.openable[3], (root / "reel" / "6.db").string());
  EXPECT_EQ(census.openable[4], (root / "frames" / "5.db").string());
  EXPECT_EQ(census.notProbed.size(), 10u);
  EXPECT_TRUE(census.couldNotRead.empty());
  EXPECT_NE(std::find(census.present.begin(), census.present.end(), (root / "zero.db").string()),
            census.present.end());
  EXPECT_EQ(std::find(census.present.begin(), census.present.end(), (root / "daemon.lock").string()),
            census.present.end());
  // The layout folders themselves are ours; the truth file is beyond the layout.
  EXPECT_EQ(std::find(census.beyondOurLayout.begin(), census.beyondOurLayout.end(), frames),
            census.beyondOurLayout.end());

  EXPECT_EQ(StoreFiles::meetingStem(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  StoreFiles::removeDB((root / "pen").string(), "0");
  EXPECT_FALSE(fs::exists(root / "pen" / "0.db"));
}

TEST(StoreFiles, BootClosesTheStoreFolderToThisAccount) {
  TempDir dir;
  const auto root = dir / "Quorvan";
  // A fresh machine: the folder is made 0700, nothing to report.
  auto fresh = StoreFiles::makePrivateAtBoot(root.string());
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_FALSE(fresh.banner());

  fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
  writeFile(root / "truth.db", "x");
  fs::permissions(root / "truth.db", fs::perms(0644), fs::perm_options::replace);
  auto first = StoreFiles::makePrivateAtBoot(root.string());
  EXPECT_EQ(first.banner(),
            "STORE FOLDER MADE PRIVATE (m:1776) \u2014 closed 1 folder(s) and 1 file(s) to this account alone");
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root / "truth.db"), 0600u);

  // Set-id bits survive; links are named and never followed; deep entries are not visited.
  fs::create_directories(root / "pen" / "work");
  fs::create_directories(root / "models" / "deep");
  writeFile(root / "pen" / "work" / "a.wav", "x");
  writeFile(root / "models" / "deep" / "w.bin", "x");
  writeFile(root / "odd", "x");
  ::chmod((root / "odd").c_str(), 04755);
  ::chmod((root / "pen" / "work" / "a.wav").c_str(), 0644);
  ::chmod((root / "models" / "deep" / "w.bin").c_str(), 0644);
  fs::create_directories(dir / "elsewhere");
  writeFile(dir / "elsewhere" / "secret", "x");
  ::chmod((dir / "elsewhere" / "secret").c_str(), 0644);
  fs::create_directory_symlink(dir / "elsewhere", root / "frames");
  auto second = StoreFiles::makePrivateAtBoot(root.string());
  EXPECT_EQ(modeOf(root / "odd"), 04700u);
  EXPECT_EQ(modeOf(root / "pen" / "work" / "a.wav"), 0600u);
  EXPECT_EQ(modeOf(root / "models" / "deep" / "w.bin"), 0644u);
  EXPECT_EQ(modeOf(dir / "elsewhere" / "secret"), 0644u);
  EXPECT_EQ(second.linksLeftAlone, std::vector<std::string>{"frames"});
  ASSERT_TRUE(second.banner());
  EXPECT_NE(second.banner()->find("; links left alone, never followed: frames"), std::string::npos);

  // A store folder that is itself a link is left alone.
  fs::create_directory_symlink(root, dir / "link");
  auto linked = StoreFiles::makePrivateAtBoot((dir / "link").string());
  EXPECT_EQ(linked.linksLeftAlone, std::vector<std::string>{"the store folder itself"});
  EXPECT_FALSE(linked.banner());
}

}  // namespace

// A store folder that cannot be surveyed (a failing disk, a folder taken away from the
// account) is reported as present but unreadable, never as an empty store and never
// by throwing: an empty census would let the boot create a new store over the old one.
TEST(StoreFiles, ACensusOnAFailingDiskReportsWhatItCouldNotRead) {
  TempDir dir;
  const auto root = dir / "Quorvan";
  const auto truth = (root / "truth.db").string();
  const auto frames = (root / "frames").string();
  fs::create_directories(root / "frames");
  writeFile(truth, "x");
  quorvan::engine::FailingFileSeam disk;
  quorvan::engine::FileSeam::Override use(disk);
  disk.failReads(EIO);
  auto census = StoreFiles::onDisk(truth, frames);
  EXPECT_FALSE(census.isEmpty());
  EXPECT_TRUE(census.openable.empty());
  EXPECT_NE(std::find(census.couldNotRead.begin(), census.couldNotRead.end(), root.string()), census.couldNotRead.end());
  EXPECT_EQ(StoreFiles::names(root.string()), std::nullopt);
  disk.heal();
  census = StoreFiles::onDisk(truth, frames);
  ASSERT_EQ(census.openable.size(), 1u);
  EXPECT_EQ(census.openable[0], truth);
}

namespace {

// A folder that is a file, or a user's own file where the store would be: the latch
// says what is wrong instead of naming a latch nobody wrote, and an open that is refused
// makes nothing beside the file (no frames/, pen/ or reel/).
TEST(StoreFiles, AFileWhereTheStoreGoesIsReportedAndLeftAlone) {
  TempDir dir;
  writeFile(dir / "Quorvan", "a user's own file");
  auto reading = MigrationLatch::besideStore((dir / "Quorvan" / "data.db").string()).read();
  const auto* unreadable = std::get_if<MigrationLatch::Unreadable>(&reading);
  ASSERT_NE(unreadable, nullptr);
  EXPECT_NE(unreadable->why.find("is a file, not a folder"), std::string::npos) << unreadable->why;

  writeFile(dir / "data.db", std::string(8192, 'z'));
  auto listing = [&] {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename().string());
    return out;
  };
  const auto before = listing();
  for (bool plaintext : {false, true}) {
    if (plaintext) {
      EXPECT_ANY_THROW(EncryptedDataStore(EncryptedDataStore::PlaintextOnDisk{}, (dir / "data.db").string(),
                                          (dir / "frames").string()));
    } else {
      EXPECT_ANY_THROW(EncryptedDataStore((dir / "data.db").string(), (dir / "frames").string(), std::string("key")));
    }
    EXPECT_EQ(listing(), before) << (plaintext ? "plaintext" : "keyed");
    EXPECT_EQ(quorvan::testing::readFile(dir / "data.db"), std::string(8192, 'z'));
  }
}

}  // namespace
