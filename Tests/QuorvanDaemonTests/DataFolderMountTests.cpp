// Whether the data folder waits for a disk not mounted yet, on a real folder tree with
// the system's tables handed in: what must wait (a dangling link on the way, an empty
// mount point the table names and nothing has mounted) beside what must go on and be
// made (a first run, a link that resolves, a mount point mounted, one already holding
// files), in one table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/sysmacros.h>
#include <sys/types.h>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/DataFolderMount.h"

namespace quorvan::daemon {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::TempDir;
using namespace std::chrono_literals;

TEST(DataFolderMount, WaitsForADiskNotThereYetAndMakesAFolderThatIsMerelyMissing) {
  struct Case {
    std::string name;
    // Builds the tree under the temporary folder `t`; answers the data folder's path.
    std::function<fs::path(const fs::path& t)> build;
    std::vector<std::string> planned;  // relative to t; "/" alone for the root
    std::vector<std::string> mounted;
    bool waits;
  };
  const auto share = [](const fs::path& t) { return t / "home" / ".local" / "share"; };
  const Case cases[] = {
      // Must go on: nothing is missing for want of a disk.
      {"a first run: the share folder is there, Quorvan not yet",
       [&](const fs::path& t) {
         fs::create_directories(share(t));
         return share(t) / "Quorvan";
       },
       {}, {}, false},
      {"a first run on a new account: not even the share folder",
       [&](const fs::path& t) {
         fs::create_directories(t / "home");
         return share(t) / "Quorvan";
       },
       {}, {}, false},
      {"a first run where the home is an empty folder the table does not name",
       [&](const fs::path& t) {
         fs::create_directories(t / "home");
         return share(t) / "Quorvan";
       },
       {"/elsewhere"}, {}, false},
      {"the data folder there, holding its store",
       [&](const fs::path& t) {
         fs::create_directories(share(t) / "Quorvan");
         quorvan::testing::writeFile(share(t) / "Quorvan" / "data.db", "x");
         return share(t) / "Quorvan";
       },
       {}, {}, false},
      {"a link to a folder that is there",
       [&](const fs::path& t) {
         fs::create_directories(share(t));
         fs::create_directories(t / "disk" / "Quorvan");
         fs::create_directory_symlink(t / "disk" / "Quorvan", share(t) / "Quorvan");
         return share(t) / "Quorvan";
       },
       {}, {}, false},
      {"the share folder a link to a disk that is there, Quorvan not made yet",
       [&](const fs::path& t) {
         fs::create_directories(t / "home" / ".local");
         fs::create_directories(t / "disk" / "share");
         fs::create_directory_symlink(t / "disk" / "share", share(t));
         return share(t) / "Quorvan";
       },
       {}, {}, false},
      {"a mount point the table names, mounted",
       [&](const fs::path& t) {
         fs::create_directories(t / "disk");
         return t / "disk" / "Quorvan";
       },
       {"disk"}, {"disk"}, false},
      {"a mount point the table names, not mounted, but holding files of its own",
       [&](const fs::path& t) {
         fs::create_directories(t / "disk");
         quorvan::testing::writeFile(t / "disk" / "notes.txt", "x");
         return t / "disk" / "Quorvan";
       },
       {"disk"}, {}, false},
      {"a mount point not mounted holding the way down to a data folder that holds its store",
       [&](const fs::path& t) {
         fs::create_directories(t / "disk" / "share" / "Quorvan");
         quorvan::testing::writeFile(t / "disk" / "share" / "Quorvan" / "data.db", "x");
         return t / "disk" / "share" / "Quorvan";
       },
       {"disk"}, {}, false},
      {"a mount point not mounted holding the way down and files of its own beside it",
       [&](const fs::path& t) {
         fs::create_directories(t / "disk" / "share" / "Quorvan");
         quorvan::testing::writeFile(t / "disk" / "notes.txt", "x");
         return t / "disk" / "share" / "Quorvan";
       },
       {"disk"}, {}, false},
      {"a file where the data folder should be (a lasting cause, said elsewhere)",
       [&](const fs::path& t) {
         fs::create_directories(share(t));
         quorvan::testing::writeFile(share(t) / "Quorvan", "x");
         return share(t) / "Quorvan";
       },
       {}, {}, false},
      // Must wait: the disk it lives on is not there yet.
      {"the data folder a link into a disk not there",
       [&](const fs::path& t) {
         fs::create_directories(share(t));
         fs::create_directories(t / "media");
         fs::create_directory_symlink(t / "media" / "disk" / "Quorvan", share(t) / "Quorvan");
         return share(t) / "Quorvan";
       },
       {}, {}, true},
      {"the share folder above it a link into a disk not there",
       [&](const fs::path& t) {
         fs::create_directories(t / "home" / ".local");
         fs::create_directory_symlink(t / "media" / "disk" / "share", share(t));
         return share(t) / "Quorvan";
       },
       {}, {}, true},
      {"its parent an empty mount point the table names, not mounted",
       [&](const fs::path& t) {
         fs::create_directories(t / "disk");
         return t / "disk" / "Quorvan";
       },
       {"disk"}, {}, true},
      {"deeper under an empty mount point not mounted",
       [&](const fs::path& t) {
         fs::create_directories(t / "disk");
         return t / "disk" / "share" / "Quorvan";
       },
       {"disk"}, {"other"}, true},
      {"the data folder itself an empty mount point not mounted",
       [&](const fs::path& t) {
         fs::create_directories(t / "Quorvan");
         return t / "Quorvan";
       },
       {"Quorvan"}, {}, true},
      {"a mount point not mounted holding only the way down to a data folder another program made, no store",
       [&](const fs::path& t) {
         fs::create_directories(t / "disk" / "share" / "Quorvan");
         quorvan::testing::writeFile(t / "disk" / "share" / "Quorvan" / "local-models-progress.json", "{}");
         return t / "disk" / "share" / "Quorvan";
       },
       {"disk"}, {}, true},
      {"a link to an empty mount point not mounted",
       [&](const fs::path& t) {
         fs::create_directories(share(t));
         fs::create_directories(t / "disk");
         fs::create_directory_symlink(t / "disk", share(t) / "Quorvan");
         return share(t) / "Quorvan";
       },
       {"disk"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = c.build(t.path());
    DataFolderMount mounts;
    for (const auto& p : c.planned) mounts.planned.push_back((t.path() / p).string());
    for (const auto& p : c.mounted) mounts.mounted.push_back((t.path() / p).string());
    const auto cause = mounts.notThereYet(root.string());
    EXPECT_EQ(cause.has_value(), c.waits) << cause.value_or("(goes on)");
    if (cause) {
      EXPECT_NE(cause->find("waiting for it, nothing is made in its place"), std::string::npos) << *cause;
    }
    // Whatever it decides, it makes nothing.
    if (c.waits) {
      EXPECT_FALSE(fs::exists(root / "data.db"));
    }
  }
}

// The device the data folder was last served from, kept outside it: a disk not in the
// system's table that is not mounted again yet leaves the folder missing (or empty) on
// another device, which is waited for; the same device, or a store there, goes on.
TEST(DataFolderMount, WaitsForTheDiskTheDataFolderWasLastServedFrom) {
  TempDir t;
  const fs::path root = t.path() / "share" / "Quorvan";
  const std::string record = (t.path() / "state" / std::string(DataFolderMount::deviceRecordName)).string();
  fs::create_directories(root);
  fs::create_directories(t.path() / "state");
  ASSERT_TRUE(DataFolderMount::rememberDevice(record, root.string()));
  const auto here = DataFolderMount::lastDeviceIn(record, root.string());
  ASSERT_TRUE(here);
  EXPECT_EQ(DataFolderMount::lastDeviceIn(record, (t.path() / "elsewhere").string()), std::nullopt)
      << "a record kept for another folder says nothing of this one";
  const std::uint64_t other = *here + 1;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> last;
    bool folderThere;
    bool store;
    bool waits;
  };
  const Case cases[] = {
      {"never recorded", std::nullopt, false, false, false},
      {"the same device, the folder removed (the user starts over)", here, false, false, false},
      {"the same device, the store there", here, true, true, false},
      {"another device, the store there (the folder was moved)", other, true, true, false},
      {"another device, the folder missing", other, false, false, true},
      {"another device, the folder there without a store", other, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    if (c.folderThere) fs::create_directories(root);
    if (c.store) quorvan::testing::writeFile(root / "data.db", "x");
    DataFolderMount mounts;
    mounts.lastDevice = c.last;
    mounts.lastDeviceRecord = record;
    const auto cause = mounts.notThereYet(root.string());
    EXPECT_EQ(cause.has_value(), c.waits) << cause.value_or("(goes on)");
    if (cause) {
      EXPECT_NE(cause->find("waiting for it, nothing is made in its place"), std::string::npos) << *cause;
      EXPECT_NE(cause->find(record), std::string::npos) << "says how to let go of a disk gone for good";
      EXPECT_FALSE(fs::exists(root / "data.db"));
    }
  }
  EXPECT_EQ(DataFolderMount::readOnly(root.string()), std::nullopt) << "a writable folder";
}

// A data folder served under a bind mount of a folder of the same disk: the device is
// the folder's beneath it, so only the mount table tells that the mount is gone. The
// record keeps the mount; a boot while it is not mounted, and no store is there, waits
// for it, and goes on once it is mounted again, or where a store is there.
TEST(DataFolderMount, WaitsForTheMountTheDataFolderWasLastServedUnder) {
  TempDir t;
  const fs::path point = t.path() / "bound";
  const fs::path root = point / "share" / "Quorvan";
  const std::string record = (t.path() / "state" / std::string(DataFolderMount::deviceRecordName)).string();
  fs::create_directories(root);
  fs::create_directories(t.path() / "state");
  ASSERT_TRUE(DataFolderMount::rememberDevice(record, root.string()));
  const auto device = DataFolderMount::lastDeviceIn(record, root.string());
  ASSERT_TRUE(device);
  // The record as a boot under the bind mount writes it, and as an older build wrote it.
  quorvan::testing::writeFile(record, std::to_string(major(static_cast<dev_t>(*device))) + ":" +
                                          std::to_string(minor(static_cast<dev_t>(*device))) + " " + root.string() +
                                          "\nmount " + point.string() + "\n");
  EXPECT_EQ(DataFolderMount::lastDeviceIn(record, root.string()), device) << "the device line still reads";
  EXPECT_EQ(DataFolderMount::lastMountIn(record, root.string()), point.string());
  EXPECT_EQ(DataFolderMount::lastMountIn(record, (t.path() / "elsewhere").string()), std::nullopt);
  struct Case {
    const char* name;
    bool mountedNow;
    bool store;
    bool waits;
  };
  const Case cases[] = {
      {"the mount gone, the folder beneath empty (it was made anew there)", false, false, true},
      {"the mount back", true, false, false},
      {"the mount gone, a store where the folder is", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    if (c.store) quorvan::testing::writeFile(root / "data.db", "x");
    DataFolderMount mounts = DataFolderMount{{}, c.mountedNow ? std::vector<std::string>{"/", point.string()}
                                                              : std::vector<std::string>{"/"}};
    mounts.lastDevice = device;  // the same device: a bind mount of the same disk
    mounts.lastMount = DataFolderMount::lastMountIn(record, root.string());
    mounts.lastDeviceRecord = record;
    const auto cause = mounts.notThereYet(root.string());
    EXPECT_EQ(cause.has_value(), c.waits) << cause.value_or("(goes on)");
    if (cause) {
      EXPECT_NE(cause->find(point.string() + ", the mount the data folder"), std::string::npos) << *cause;
      EXPECT_NE(cause->find("waiting for it, nothing is made in its place"), std::string::npos) << *cause;
      EXPECT_NE(cause->find(record), std::string::npos) << "says how to let go of a mount gone for good";
    }
  }
  // The nearest mount at or above a folder, by whole names.
  const std::vector<std::string> points{"/", "/home", "/home/ann/data", "/home/ann/database"};
  EXPECT_EQ(DataFolderMount::mountOf("/home/ann/data/Quorvan", points), "/home/ann/data");
  EXPECT_EQ(DataFolderMount::mountOf("/home/ann/dat", points), "/home");
  EXPECT_EQ(DataFolderMount::mountOf("/home/ann/data", points), "/home/ann/data");
  EXPECT_EQ(DataFolderMount::mountOf("/srv/q", points), "/");
}

TEST(DataFolderMount, ReadsTheMountPointsOfBothTables) {
  const std::string fstab =
      "# /etc/fstab\n"
      "UUID=1234 / ext4 defaults 0 1\n"
      "  UUID=5678\t/home/ann/My\\040Disk  ext4 nofail,x-systemd.automount 0 2\n"
      "/swapfile none swap sw 0 0\n"
      "LABEL=data /media/data/ btrfs noauto 0 0\n"
      "broken-line\n";
  EXPECT_EQ(DataFolderMount::fstabPoints(fstab),
            (std::vector<std::string>{"/", "/home/ann/My Disk", "/media/data"}));
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:35 / /home/ann/My\\040Disk rw shared:20 - autofs systemd-1 rw\n"
      "41 22 0:36 / /run/user/1000 rw - tmpfs tmpfs rw\n";
  EXPECT_EQ(DataFolderMount::mountinfoPoints(mountinfo),
            (std::vector<std::string>{"/", "/home/ann/My Disk", "/run/user/1000"}));
  EXPECT_TRUE(DataFolderMount::fstabPoints("").empty());
}

// The wait: growing pauses up to the longest, each new cause told once; over as soon as
// the cause clears, or with the cause still there once the limit is reached.
TEST(DataFolderMount, WaitsWithGrowingPausesUntilTheCauseClearsOrTheLimit) {
  struct Case {
    std::vector<std::optional<std::string>> causes;  // what each look finds (the last repeats)
    std::optional<std::string> left;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> told;
    std::vector<std::string> again;  // each look again at a cause told: "look waited next" (s)
  };
  const Case cases[] = {
      {{std::nullopt}, std::nullopt, {}, {}, {}},
      {{"a", "a", std::nullopt}, std::nullopt, {1000ms, 2000ms}, {"a"}, {"2 1 2"}},
      {{"a", "b", std::nullopt}, std::nullopt, {1000ms, 2000ms}, {"a", "b"}, {}},
      {{"a", "b", "b", "a", std::nullopt}, std::nullopt, {1000ms, 2000ms, 4000ms, 5000ms}, {"a", "b", "a"}, {"3 3 4"}},
      // The last look, at the limit, ends the wait: no pause follows it, so it is not
      // said as a look again.
      {{"a"}, "a", {1000ms, 2000ms, 4000ms, 5000ms, 5000ms}, {"a"}, {"2 1 2", "3 3 4", "4 7 5", "5 12 5"}},
  };
  for (const auto& c : cases) {
    std::size_t look = 0;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> told, again;
    const auto seconds = [](std::chrono::milliseconds ms) { return std::to_string(ms.count() / 1000); };
    const auto left = DataFolderMount::waitOut(
        [&] { return c.causes[std::min(look++, c.causes.size() - 1)]; },
        [&](std::chrono::milliseconds wait) { pauses.push_back(wait); },
        [&](const std::string& cause) { told.push_back(cause); }, 1000ms, 5000ms, 17000ms,
        [&](int n, std::chrono::milliseconds waited, std::chrono::milliseconds next) {
          again.push_back(std::to_string(n) + " " + seconds(waited) + " " + seconds(next));
        });
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(again, c.again);
  }
}

}  // namespace
}  // namespace quorvan::daemon
