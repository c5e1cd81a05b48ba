// The apply refuses, before its first write, when the disk cannot take the backup and the
// migration's own writes: through the free-space seam, and with the real program on real
// small file systems.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "Migrations/Migrator.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/MigrationLatch.h"

extern char** environ;

namespace quorvan::migrations {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Swaps the free-space probe for the length of a test.
class FakeFreeSpace {
 public:
  explicit FakeFreeSpace(Migrator::FreeBytes fake) : saved_(Migrator::freeBytesProbe()) {
    Migrator::freeBytesProbe() = std::move(fake);
  }
  ~FakeFreeSpace() { Migrator::freeBytesProbe() = saved_; }

 private:
  Migrator::FreeBytes saved_;
};

TEST(DiskRoom, AFullDiskRefusesBeforeTheFirstWriteAndAnUnknownOneDoesNot) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> free;
    bool refused;
  };
  const std::vector<Case> cases{
      {"a nearly full disk", 4096, true},
      {"exactly the headroom, with no room for the copy", Migrator::diskHeadroom, true},
      {"plenty of room", std::int64_t{1} << 40, false},
      {"a file system that cannot say", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto store = (dir / "data.db").string();
    const auto backups = (dir / "backups").string();
    testing::makeCurrentStore(store, std::nullopt);
    const auto before = testing::fileDigest(store);
    FakeFreeSpace fake([&](const std::string&) { return c.free; });
    if (!c.refused) {
      EXPECT_NO_THROW(Migrator::apply(store, backups, Roster::all(), false, std::nullopt, [](const std::string&) {}));
      continue;
    }
    try {
      Migrator::apply(store, backups, Roster::all(), false, std::nullopt, [](const std::string&) {});
      FAIL() << "a full disk must refuse the run";
    } catch (const Migrator::Refusal& r) {
      ASSERT_TRUE(std::holds_alternative<Migrator::Refusal::NotEnoughDisk>(r.kind()));
      const std::string text = r.what();
      EXPECT_EQ(text.rfind("REFUSING, BEFORE THE FIRST WRITE: not enough disk space on " + dir.path().string(), 0), 0u)
          << text;
      EXPECT_NE(text.find("The store is untouched."), std::string::npos);
    }
    EXPECT_EQ(testing::fileDigest(store), before);
    EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(store).path())) << "the latch is lowered";
    EXPECT_TRUE(!fs::exists(backups) || fs::is_empty(backups)) << "no backup was started";
  }
}

// What each run needs beside the store: a compacted file (a full rewrite at worst), and
// for a run in a working copy that copy too; the backup where it lies.
TEST(DiskRoom, ARunInAWorkingCopyNeedsRoomForTheCopyAndTheCompactedFileBesideTheStore) {
  TempDir dir;
  const auto store = (dir / "data.db").string();
  testing::writeFile(store, std::string(1 << 20, 'x'));
  const std::int64_t s = 1 << 20, h = Migrator::diskHeadroom;
  const auto backupsHere = (dir / "backups").string();
  struct Case {
    std::string name;
    bool inCopy, backupsElsewhere;
    std::int64_t storeDiskFree;
    bool refused;
  };
  const std::vector<Case> cases{
      {"in place, the backup and one rewrite", false, false, 2 * s + h, false},
      {"in place, a byte short", false, false, 2 * s + h - 1, true},
      {"in a copy, the backup, the copy and the compacted file", true, false, 3 * s + h, false},
      {"in a copy, room for the backup and one file beside the store", true, false, 3 * s + h - 1, true},
      {"in a copy, the backup elsewhere: the copy and the compacted file", true, true, 2 * s + h, false},
      {"in a copy, the backup elsewhere, room for one file", true, true, 2 * s + h - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Another file system is told apart by its device: /proc's is never a disk's.
    const std::string backups = c.backupsElsewhere ? "/proc/quorvan-no-such-folder" : backupsHere;
    FakeFreeSpace fake([&](const std::string& where) -> std::optional<std::int64_t> {
      return where.rfind("/proc", 0) == 0 ? std::int64_t{1} << 40 : c.storeDiskFree;
    });
    bool refused = false;
    try {
      Migrator::requireDiskRoom(store, backups, c.inCopy);
    } catch (const Migrator::Refusal& r) {
      refused = std::holds_alternative<Migrator::Refusal::NotEnoughDisk>(r.kind());
    }
    EXPECT_EQ(refused, c.refused);
  }
}

// Runs `command` in a new user and mount namespace, as its root (which needs no privilege
// where the kernel lets unprivileged users make namespaces); its streams go to files in
// `scratch`. The status is the command's, 128 + the signal when a signal ended it.
testing::ProgramRun runInOwnMountNamespace(const fs::path& scratch, const std::vector<std::string>& command) {
  const auto out = (scratch / "stdout").string(), err = (scratch / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> owned{"unshare", "--user", "--map-root-user", "--mount"};
  owned.insert(owned.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  testing::ProgramRun r;
  const int spawned = posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = testing::readFile(out);
  r.err = testing::readFile(err);
  return r;
}

// Inside the namespace: a tmpfs of the given size over `mnt`, the seed store copied to its
// place, the command run, and everything on the tmpfs copied out to `keep` before the
// namespace (and with it the tmpfs) goes away.
const char* const smallFileSystemScript =
    "size=$1 mnt=$2 seed=$3 store=$4 keep=$5; shift 5\n"
    "mount -t tmpfs -o \"size=$size\" tmpfs \"$mnt\" || exit 97\n"
    "cp \"$seed\" \"$store\" || exit 98\n"
    "\"$@\"; status=$?\n"
    "cp -a \"$mnt/.\" \"$keep/\" || exit 99\n"
    "exit $status\n";

TEST(DiskRoom, TheProgramOnARealSmallFileSystemRefusesAStoreThatWouldNotFit) {
  TempDir probe;
  const auto probed = runInOwnMountNamespace(
      probe.path(), {"sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$1\"", "sh", probe.path().string()});
  if (probed.status != 0)
    GTEST_SKIP() << "this system does not let an unprivileged user mount a tmpfs in a user and mount namespace "
                    "(unshare --user --map-root-user --mount said: "
                 << (probed.err.empty() ? "status " + std::to_string(probed.status) : probed.err)
                 << "); the free-space seam above still covers the refusal";

  // A store of a few megabytes, so that the store's own size, not only the headroom,
  // decides between a file system that takes the migration and one that does not.
  TempDir seedDir;
  const auto seed = (seedDir / "seed.db").string();
  testing::EraSeed era;
  era.moments = 4000;
  testing::makeOldestEraStore(seed, std::nullopt, era);
  const auto s = static_cast<std::int64_t>(fs::file_size(seed));
  const auto h = Migrator::diskHeadroom;
  const auto seedDigest = testing::fileDigest(seed);

  struct Case {
    std::string name;
    std::int64_t smallBytes;  // the size of the small file system
    bool storeOnSmall, backupsOnSmall;
    bool refused;
  };
  // The oldest store is migrated in a working copy: beside it stand that copy and the
  // compacted file. With the store on it, a file system of 3.5 store sizes plus the
  // headroom has room for those two but not for a backup beside them too.
  const std::vector<Case> cases{
      {"the store and its backup on a file system with room for two more copies, not three", 3 * s + h + s / 2, true,
       true, true},
      {"the same file system with the backup sent to another disk", 3 * s + h + s / 2, true, false, false},
      {"the same store on a file system with room for every copy", 4 * s + h + s / 2, true, true, false},
      {"a backup folder on a file system smaller than the headroom", 16LL * 1024 * 1024, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto small = dir / "small", disk = dir / "disk", keep = dir / "keep";
    for (const auto& d : {small, disk, keep}) fs::create_directories(d);
    const auto store = ((c.storeOnSmall ? small : disk) / "data.db").string();
    const auto backups = ((c.backupsOnSmall ? small : disk) / "backups").string();
    const auto run = runInOwnMountNamespace(
        dir.path(), {"sh", "-c", smallFileSystemScript, "sh", std::to_string((c.smallBytes + 1023) / 1024) + "k",
                     small.string(), seed, store, keep.string(), QUORVAN_MIGRATOR_BINARY, "--db", store, "--apply",
                     "--backup-dir", backups});
    // What the run left, read from the copy of the tmpfs.
    const auto after = [&](const std::string& path, bool onSmall) {
      return onSmall ? (keep / fs::path(path).filename()).string() : path;
    };
    const auto storeAfter = after(store, c.storeOnSmall);
    const auto backupsAfter = after(backups, c.backupsOnSmall);
    std::vector<std::string> backupFiles;
    std::error_code ec;
    for (fs::directory_iterator it(backupsAfter, ec), end; !ec && it != end; it.increment(ec))
      backupFiles.push_back(it->path().string());

    if (c.refused) {
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_EQ(run.err.rfind("\nREFUSING, BEFORE THE FIRST WRITE: not enough disk space on " + small.string() + " — ", 0),
                0u)
          << run.err;
      EXPECT_NE(run.err.find("The store is untouched."), std::string::npos) << run.err;
      EXPECT_NE(run.out.find("LATCH   lowered · "), std::string::npos) << run.out;
      EXPECT_EQ(testing::fileDigest(storeAfter), seedDigest) << "the refused store was changed";
      EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(storeAfter).path())) << "the latch was left standing";
      EXPECT_TRUE(backupFiles.empty()) << "a backup was started: " << backupFiles.front();
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(testing::countRows(storeAfter, std::nullopt, "migration"),
              static_cast<std::int64_t>(Roster::all().size()));
    EXPECT_EQ(testing::countRows(storeAfter, std::nullopt, "moment"), era.moments);
    ASSERT_EQ(backupFiles.size(), 1u);
    EXPECT_EQ(testing::countRows(backupFiles.front(), std::nullopt, "moment"), era.moments);
  }
}

}  // namespace
}  // namespace quorvan::migrations
