#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanFoundations/Error.h"
#include "QuorvanEngine/Data/PenWorkRoot.h"
#include "QuorvanEngine/Data/StoreMode.h"
#include "QuorvanEngine/TraceFile.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/ResumeOnce.h"
#include "QuorvanFoundations/Uuid.h"

using namespace quorvan::engine;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;
namespace fs = std::filesystem;

namespace {
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets an item's modification time to `secondsAgo` before `now`.
void age(const fs::path& p, double now, double secondsAgo) {
  timespec times[2];
  double t = now - secondsAgo;
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}
}  // namespace

TEST(StoreMode, BornPrivateCreatesOnlyWhatIsMissing) {
  TempDir dir;
  EXPECT_EQ(StoreMode::folder, 0700);
  EXPECT_EQ(StoreMode::file, 0600);
  const fs::path db = dir / "quorvan.db";
  StoreMode::bornPrivate(db.string());
  EXPECT_EQ(fs::file_size(db), 0u);
  EXPECT_EQ(modeOf(db), 0600u);

  writeFile(db, "pages");
  ::chmod(db.c_str(), 0644);
  StoreMode::bornPrivate(db.string());
  EXPECT_EQ(readFile(db), "pages");
  EXPECT_EQ(modeOf(db), 0644u);

  StoreMode::bornPrivate((dir / "missing/quorvan.db").string());  // no throw, nothing made
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(StoreMode, WriteMakesPrivateFoldersAndReplacesAtomically) {
  TempDir dir;
  const fs::path latch = dir / "a/b/latch.json";
  StoreMode::write(std::string_view("{\"v\":1}"), latch.string());
  EXPECT_EQ(readFile(latch), "{\"v\":1}");
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "a/b"), 0700u);
  EXPECT_EQ(modeOf(latch), 0600u);

  // Replacing: concurrent readers see the old bytes or the new, never a mixture.
  const std::string oldBytes(1 << 16, 'o'), newBytes(1 << 16, 'n');
  StoreMode::write(std::string_view(oldBytes), latch.string());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string seen = readFile(latch);
      if (seen != oldBytes && seen != newBytes) ++torn;
    }
  });
  for (int i = 0; i < 20; ++i) StoreMode::write(std::string_view(i % 2 ? oldBytes : newBytes), latch.string());
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);

  writeFile(dir / "file", "x");
  EXPECT_THROW(StoreMode::write(Bytes{1, 2}, (dir / "file/sub/x").string()), quorvan::SystemError);
}

TEST(PenWorkRoot, MintMakesMarkedPrivateRoots) {
  TempDir tmp;
  auto a = PenWorkRoot::mint(PenWorkRoot::penPrefix, tmp.path().string());
  auto b = PenWorkRoot::mint(PenWorkRoot::penPrefix, tmp.path().string());
  EXPECT_NE(a.root, b.root);
  const std::string name = fs::path(a.root).filename().string();
  EXPECT_EQ(name.substr(0, 12), "quorvan-pen-");
  EXPECT_EQ(name.size(), 12u + 36u);
  EXPECT_EQ(a.work, a.root + "/work");
  EXPECT_TRUE(fs::is_directory(a.work));
  EXPECT_EQ(readFile(a.root + "/.quorvan-pen-work-root"), "minted by PenWorkRoot (m:531)\n");
  EXPECT_EQ(modeOf(a.root), 0700u);

  PenWorkRoot::discard(a.root);
  EXPECT_FALSE(fs::exists(a.root));
  PenWorkRoot::discard(a.root);  // already gone
  PenWorkRoot::discard(std::nullopt);
  EXPECT_TRUE(fs::exists(b.root));

  writeFile(tmp / "plain-file", "");
  EXPECT_THROW(PenWorkRoot::mint(PenWorkRoot::penPrefix, (tmp / "plain-file").string()), quorvan::SystemError);
}

TEST(PenWorkRoot, SweepRemovesOnlyAbandonedMintedRoots) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  const double now = static_cast<double>(::time(nullptr));
  const double limit = PenWorkRoot::abandonedAfter;

  auto stale = PenWorkRoot::mint(PenWorkRoot::penPrefix, t);
  auto staleInMemory = PenWorkRoot::mint(PenWorkRoot::inMemoryPrefix, t);
  auto busy = PenWorkRoot::mint(PenWorkRoot::penPrefix, t);
  auto exact = PenWorkRoot::mint(PenWorkRoot::penPrefix, t);
  for (const auto* m : {&stale, &staleInMemory, &busy, &exact}) {
    age(m->work, now, 3 * 86400);
    age(m->root, now, 3 * 86400);
  }
  // A file written a minute ago keeps a days-old root alive.
  writeFile(busy.work + "/qv-transcribe-1.wav", "pcm");
  age(busy.work + "/qv-transcribe-1.wav", now, 60);
  // Exactly at the limit is kept.
  age(exact.work, now, limit);
  age(exact.root, now, limit);

  // Look-alikes that were never minted survive every sweep.
  fs::create_directory(tmp / "quorvan-pen-no-marker");
  age(tmp / "quorvan-pen-no-marker", now, 9e6);
  fs::create_directories(tmp / "quorvan-pen-marker-is-folder/.quorvan-pen-work-root");
  age(tmp / "quorvan-pen-marker-is-folder", now, 9e6);
  writeFile(tmp / "quorvan-pen-a-file", "x");
  age(tmp / "quorvan-pen-a-file", now, 9e6);
  auto other = PenWorkRoot::mint("someone-else-", t);
  age(other.work, now, 9e6);
  age(other.root, now, 9e6);

  EXPECT_EQ(PenWorkRoot::sweepAbandoned(limit, now, t), 2);
  EXPECT_FALSE(fs::exists(stale.root));
  EXPECT_FALSE(fs::exists(staleInMemory.root));
  for (const std::string& kept : {busy.root, exact.root, other.root})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  for (const char* kept : {"quorvan-pen-no-marker", "quorvan-pen-marker-is-folder", "quorvan-pen-a-file"})
    EXPECT_TRUE(fs::exists(tmp / kept)) << kept;

  // One second past the limit goes.
  age(exact.work, now, limit + 1);
  age(exact.root, now, limit + 1);
  EXPECT_EQ(PenWorkRoot::sweepAbandoned(limit, now, t), 1);
  EXPECT_EQ(PenWorkRoot::sweepAbandoned(limit, now, (tmp / "missing").string()), 0);
}

TEST(PenWorkRoot, TheSweepNeverTakesTheSweepersOwnRoot) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  const double now = static_cast<double>(::time(nullptr));
  auto own = PenWorkRoot::mint(PenWorkRoot::inMemoryPrefix, t);
  auto stale = PenWorkRoot::mint(PenWorkRoot::inMemoryPrefix, t);
  for (const auto* m : {&own, &stale}) {
    age(m->work, now, 3 * 86400);
    age(m->root, now, 3 * 86400);
  }
  EXPECT_EQ(PenWorkRoot::sweepAbandoned(PenWorkRoot::abandonedAfter, now, t, own.root + "/"), 1);
  EXPECT_TRUE(fs::exists(own.work));
  EXPECT_FALSE(fs::exists(stale.root));

  // The in-memory store's recovery keeps the root it is working in, however idle.
  InMemoryDataStore store;
  const fs::path work = store.penWorkPath();
  age(work, now, 3 * 86400);
  age(work.parent_path(), now, 3 * 86400);
  store.recoverInterruptedRecordings();
  EXPECT_TRUE(fs::is_directory(work));
}

TEST(FileFaults, AFailingDiskFailsPrivateWritesCleanlyAndTheTraceQuietly) {
  for (int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(error);
    TempDir tmp;
    const fs::path latch = tmp / "store/latch.json";
    StoreMode::write(std::string_view("old"), latch.string());
    FailingFileSeam seam;
    FileSeam::Override inForce(seam);
    for (int nth : {1, 2, 3}) {  // the temporary file, its bytes, its sync
      seam.failFrom(nth, error);
      try {
        StoreMode::write(std::string_view("new"), latch.string());
        ADD_FAILURE() << "the write went through";
      } catch (const quorvan::SystemError& e) {
        EXPECT_EQ(e.code().value(), error);
      }
      seam.heal();
      EXPECT_EQ(readFile(latch), "old");
      std::set<std::string> left;
      for (const auto& e : fs::directory_iterator(tmp / "store")) left.insert(e.path().filename().string());
      EXPECT_EQ(left, std::set<std::string>{"latch.json"}) << "no temporary file stays behind";
    }
    // A scratch root that cannot be made fails whole, leaving nothing.
    seam.failFrom(1, error);
    EXPECT_THROW(PenWorkRoot::mint(PenWorkRoot::penPrefix, tmp.path().string()), quorvan::SystemError);
    // The trace loses the line at hand and nothing else.
    TraceFile trace((tmp / "trace.log").string());
    EXPECT_NO_THROW(trace.write("lost\n"));
    seam.heal();
    trace.write("kept\n");
    EXPECT_EQ(readFile(tmp / "trace.log"), "kept\n");
    StoreMode::write(std::string_view("new"), latch.string());
    EXPECT_EQ(readFile(latch), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);  // store, trace.log
  }
}

TEST(ResumeOnce, ExactlyOneOfTheRacersResumes) {
  for (int round = 0; round < 200; ++round) {
    auto guard = std::make_shared<ResumeOnce>();
    std::atomic<int> resumed{0};
    std::string winner;
    auto racer = [&](const char* who) {
      guard->resume([&] {
        ++resumed;
        winner = who;
      });
    };
    std::thread work(racer, "work"), deadline(racer, "deadline");
    work.join();
    deadline.join();
    EXPECT_EQ(resumed.load(), 1);
    EXPECT_TRUE(winner == "work" || winner == "deadline");
    EXPECT_TRUE(guard->isDone());
    EXPECT_FALSE(guard->resume([] { FAIL() << "resumed twice"; }));
  }
}

TEST(Uuid, UpperCaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string u = Uuid::make();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[14], '4');
    EXPECT_EQ(u.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}
