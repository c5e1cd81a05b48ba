#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/DaemonLinux/DataFolderWatch.h"

namespace quorvan::daemon::linux_live {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::app) << text; }

// Runs what the loop has ready: the kernel queues an inotify event inside the call that
// caused it, so once the change has returned, its event is there to be read.
void drain(asio::io_context& loop) {
  loop.restart();
  while (loop.poll() > 0) {
  }
}

// A data folder as the daemon serves it: held open, with its store, its log and the
// terms receipt inside, something else beside them, and a sibling in its parent.
struct Served {
  testing::TempDir dir;
  fs::path parent = dir / "share";
  fs::path root = parent / "Quorvan";
  int held = -1;
  Served() {
    fs::create_directories(root / "frames");
    for (const char* name : {"data.db", "data.db-wal", "terms-agreed", "daemon.lock"}) touch(root / name);
    touch(parent / "other-app.conf");
    held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Served() {
    if (held >= 0) ::close(held);
  }
};

// What the watch must announce (the served folder or a file it names changed) and what
// it must let pass (everything else in the folder or beside it), one change per case.
TEST(DataFolderWatch, AnnouncesTheFolderAndTheNamedFilesAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void(Served&)> change;
    bool announced;
    std::function<void(Served&)> before = {};  // done before the watch is set
  };
  const std::vector<Case> cases{
      {"the terms receipt removed", [](Served& s) { fs::remove(s.root / "terms-agreed"); }, true},
      {"the terms receipt renamed away", [](Served& s) { fs::rename(s.root / "terms-agreed", s.parent / "t"); }, true},
      {"the terms receipt made again", [](Served& s) { touch(s.root / "terms-agreed"); }, true,
       [](Served& s) { fs::remove(s.root / "terms-agreed"); }},
      {"the store removed", [](Served& s) { fs::remove(s.root / "data.db"); }, true},
      {"the log renamed", [](Served& s) { fs::rename(s.root / "data.db-wal", s.root / "old-wal"); }, true},
      {"another file put in place of the store",
       [](Served& s) { fs::rename(s.parent / "d", s.root / "data.db"); }, true,
       [](Served& s) { touch(s.parent / "d"); }},
      {"the folder renamed away", [](Served& s) { fs::rename(s.root, s.parent / "Quorvan.old"); }, true},
      {"the folder removed while held open", [](Served& s) { fs::remove_all(s.root); }, true},
      {"the folder replaced",
       [](Served& s) {
         fs::rename(s.root, s.dir / "elsewhere");
         fs::create_directories(s.root);
       },
       true},
      {"the store written to", [](Served& s) { touch(s.root / "data.db", "more"); }, false},
      {"another file made and removed in the folder",
       [](Served& s) {
         touch(s.root / "grant-refresh.stamp");
         fs::remove(s.root / "grant-refresh.stamp");
       },
       false},
      {"the daemon's lock removed", [](Served& s) { fs::remove(s.root / "daemon.lock"); }, false},
      {"a frame written below the folder", [](Served& s) { touch(s.root / "frames" / "f1"); }, false},
      {"a sibling of the folder made, changed and removed",
       [](Served& s) {
         touch(s.parent / "other-app.conf", "y");
         touch(s.parent / "new-app");
         fs::rename(s.parent / "new-app", s.parent / "newer-app");
         fs::remove(s.parent / "newer-app");
       },
       false},
      {"a folder named like it made beside it", [](Served& s) { fs::create_directories(s.parent / "Quorvan Dev"); }, false},
  };
  for (const auto& c : cases) {
    Served served;
    if (c.before) c.before(served);
    asio::io_context loop;
    int calls = 0;
    // Without the mount table: another program mounting something meanwhile is no fault.
    DataFolderWatch watch(loop, {{served.root.string(), {"data.db", "data.db-wal", "terms-agreed"}}}, [&] { ++calls; },
                          "");
    ASSERT_TRUE(watch.active()) << c.what;
    drain(loop);
    ASSERT_EQ(calls, 0) << c.what;
    c.change(served);
    drain(loop);
    EXPECT_EQ(calls > 0, c.announced) << c.what << " (" << calls << " calls)";
  }
}

// The folder given back under the same path (a backup put in its place): the watch is
// set on the new one, and what changes there is announced again.
TEST(DataFolderWatch, ARearmWatchesTheFolderThePathNamesNow) {
  Served served;
  asio::io_context loop;
  int calls = 0;
  DataFolderWatch watch(loop, {{served.root.string(), {"terms-agreed"}}}, [&] { ++calls; }, "");
  fs::rename(served.root, served.dir / "elsewhere");
  drain(loop);
  EXPECT_GT(calls, 0);
  EXPECT_FALSE(watch.active());
  EXPECT_FALSE(watch.rearm()) << "nothing is at the path yet";

  fs::create_directories(served.root);
  EXPECT_TRUE(watch.rearm());
  EXPECT_TRUE(watch.active());
  drain(loop);
  calls = 0;
  touch(served.dir / "elsewhere" / "terms-agreed");  // the old folder is not watched any more
  fs::remove(served.dir / "elsewhere" / "terms-agreed");
  drain(loop);
  EXPECT_EQ(calls, 0);
  touch(served.root / "terms-agreed");
  drain(loop);
  EXPECT_GT(calls, 0);
}

// A disk mounted over the folder's parent hides the folder served without a change
// inside either folder: the mount table's change is announced.
TEST(DataFolderWatch, AFileSystemMountedOverTheParentIsAnnounced) {
  Served served;
  asio::io_context loop;
  int calls = 0;
  DataFolderWatch watch(loop, {{served.root.string(), {"terms-agreed"}}}, [&] { ++calls; });
  drain(loop);
  calls = 0;
  if (::mount("quorvan-test", served.parent.c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
  // The drain may run before the kernel's wakeup reaches the loop: bounded, judged by
  // the call itself.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls == 0 && std::chrono::steady_clock::now() < until) {
    loop.restart();
    loop.run_for(std::chrono::milliseconds(50));
  }
  ::umount2(served.parent.c_str(), MNT_DETACH);
  EXPECT_GT(calls, 0);
}

// A folder that is not there is not watched; the caller keeps its own timer.
TEST(DataFolderWatch, AFolderNotThereLeavesTheWatchInactive) {
  testing::TempDir dir;
  asio::io_context loop;
  DataFolderWatch watch(loop, {{(dir / "missing" / "Quorvan").string(), {"terms-agreed"}}}, [] {});
  EXPECT_FALSE(watch.active());
  EXPECT_FALSE(watch.rearm());
  fs::create_directories(dir / "missing" / "Quorvan");
  EXPECT_TRUE(watch.rearm());
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
