// The screenshot chores on a real encrypted store in a temporary folder: what each
// removes and what it keeps, how a run cut short between its steps is finished by the
// next one, and that a run with nothing left to do changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Distil/FramePurgeChore.h"
#include "QuorvanEngine/Distil/FreePagesChore.h"
#include "QuorvanEngine/Distil/ReelChores.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/FileSeam.h"

namespace {

using namespace quorvan::engine;
using quorvan::store::EncryptedDataStore;
using quorvan::testing::TempDir;
namespace fs = std::filesystem;

const double kDay7 = 1741305600.0;  // 2025-03-07 00:00 UTC
const std::string kMeeting = "meeting:zoom:standup";

struct DiskStore {
  TempDir dir;
  std::unique_ptr<EncryptedDataStore> store;
  DiskStore() { open(); }
  // A daemon restart: a fresh store object over the same files.
  void reopen() {
    store.reset();
    open();
  }
  void open() {
    store = std::make_unique<EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                 std::string("chores passphrase"));
  }
  EncryptedDataStore& operator*() { return *store; }
  EncryptedDataStore* operator->() { return store.get(); }

  void framedMoments(std::int64_t firstId, int count, double dayStart) {
    for (int i = 0; i < count; ++i) {
      Moment m;
      m.id = firstId + i;
      m.at = Instant(dayStart + 3600 + i * 60);
      m.window = WindowID{"org.example.Editor", 1};
      m.app = "Editor";
      m.title = "draft";
      store->append(m, std::nullopt, std::nullopt, {}, {}, std::nullopt);
      store->putFrame(m.id, Bytes{1, 2, static_cast<std::uint8_t>(m.id)}, m.at);
    }
  }
  std::vector<std::string> files(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(dir / folder)) return out;
    for (const auto& e : fs::directory_iterator(dir / folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::int64_t> framed(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto id = from; id <= to; ++id)
      if (store->frameHash(id)) out.push_back(id);
    return out;
  }
};

struct Switches {
  FrameKeep frameKeep{false};
  ReelKeep reelKeep{false};
  MeetingQuiet verdict = MeetingQuiet::quiet();
  std::function<MeetingQuiet()> quiet() {
    return [this] { return verdict; };
  }
};

TEST(ScreenshotChoresOnStore, FramesGoDayByDayWhileReelFramesAndKeptFramesStay) {
  DiskStore s;
  Switches sw;
  s.framedMoments(1, 3, kDay7);              // 2025-03-07, which also holds a meeting's reel
  s.framedMoments(11, 5, kDay7 + 86400);     // 2025-03-08
  s.framedMoments(21, 2, kDay7 + 2 * 86400);  // 2025-03-09
  for (int i = 0; i < 3; ++i) s->frames().putReel(kMeeting, Instant(kDay7 + 7200 + i), Bytes{9, 9});
  const auto allDays = std::vector<std::string>{"2025-03-07", "2025-03-08", "2025-03-09"};
  ASSERT_EQ(s->frameDayFiles(), allDays);

  FramePurgeChore purge(*s, sw.frameKeep, sw.quiet(), nullptr, nullptr, 8, 2);
  // Frames the user keeps, and frames during a call, are never touched.
  sw.frameKeep.set(true);
  EXPECT_EQ(purge.run(), std::nullopt);
  sw.frameKeep.set(false);
  sw.verdict = MeetingQuiet::inCall("Zoom");
  EXPECT_EQ(purge.run(), std::nullopt);
  EXPECT_EQ(s->frameDayFiles(), allDays);
  EXPECT_EQ(s.framed(1, 30).size(), 10u);

  sw.verdict = MeetingQuiet::quiet();
  EXPECT_EQ(purge.run(), (FramePurgePass{"2025-03-08", 5, {"2025-03-07"}}));
  EXPECT_EQ(purge.run(), (FramePurgePass{"2025-03-09", 2, {"2025-03-07"}}));
  // The day that still holds the meeting's reel frames stays, run after run.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(purge.run(), (FramePurgePass{std::nullopt, 0, {"2025-03-07"}}));
  EXPECT_EQ(s->frameDayFiles(), std::vector<std::string>{"2025-03-07"});
  EXPECT_EQ(s.framed(1, 30), (std::vector<std::int64_t>{1, 2, 3}));

  // Once the reel rows have moved into the meeting's own file the day goes too, and
  // every meeting picture is kept.
  ReelMoveChore move(*s, sw.quiet());
  EXPECT_EQ(move.run(), (ReelMovePass{3, 6, true}));
  EXPECT_EQ(purge.run(), (FramePurgePass{"2025-03-07", 3, {}}));
  EXPECT_EQ(s->reel().instants(kMeeting).size(), 3u);
  EXPECT_TRUE(s.framed(1, 30).empty());
  EXPECT_TRUE(s.files("frames").empty());

  // Nothing left to do: a second run changes nothing.
  EXPECT_EQ(purge.run(), (FramePurgePass{std::nullopt, 0, {}}));
  EXPECT_EQ(move.run(), (ReelMovePass{0, 0, true}));
  EXPECT_EQ(ReelMoveChore(*s, sw.quiet()).run(), (ReelMovePass{0, 0, true}));
  EXPECT_EQ(s->reel().instants(kMeeting).size(), 3u);
}

// Each case leaves the store as a frame purge killed at some step would, then a
// fresh store and chore (a restart) must finish the day.
TEST(ScreenshotChoresOnStore, AFramePurgeCutShortIsFinishedByTheNextRun) {
  struct Case {
    const char* name;
    std::function<void(DiskStore&)> cutShort;
    std::int64_t clearedOnResume;
  };
  const Case cases[] = {
      {"killed after the first batch of unlinks",
       [](DiskStore& s) { EXPECT_EQ(s->clearFramePointers("2025-03-07", 2), 2); }, 3},
      {"killed after the last unlink, before the removal",
       [](DiskStore& s) {
         while (s->clearFramePointers("2025-03-07", 2) > 0) {
         }
       },
       0},
      {"killed between removing the log and the database",
       [](DiskStore& s) {
         while (s->clearFramePointers("2025-03-07", 2) > 0) {
         }
         FailingFileSeam seam;
         FileSeam::Override use(seam);
         seam.failFrom(2, EIO);
         EXPECT_THROW(s->dropFrameDay("2025-03-07"), quorvan::SystemError);
       },
       0},
      {"only the log and shared-memory files left",
       [](DiskStore& s) {
         while (s->clearFramePointers("2025-03-07", 2) > 0) {
         }
         s->frames().release("2025-03-07");
         fs::remove(s.dir / "frames" / "2025-03-07.db");
         quorvan::testing::writeFile(s.dir / "frames" / "2025-03-07.db-wal", "stale log");
         quorvan::testing::writeFile(s.dir / "frames" / "2025-03-07.db-shm", "stale map");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiskStore s;
    Switches sw;
    s.framedMoments(1, 5, kDay7);
    c.cutShort(s);
    s.reopen();
    EXPECT_EQ(s->frameDayFiles(), std::vector<std::string>{"2025-03-07"});
    FramePurgeChore purge(*s, sw.frameKeep, sw.quiet(), nullptr, nullptr, 8, 2);
    EXPECT_EQ(purge.run(), (FramePurgePass{"2025-03-07", c.clearedOnResume, {}}));
    EXPECT_TRUE(s.files("frames").empty());
    EXPECT_TRUE(s.framed(1, 5).empty());
    EXPECT_EQ(purge.run(), (FramePurgePass{std::nullopt, 0, {}}));
  }
}

TEST(ScreenshotChoresOnStore, AFailedRemovalIsRefusedAndRetried) {
  DiskStore s;
  Switches sw;
  s.framedMoments(1, 2, kDay7);
  FailingFileSeam seam;
  FileSeam::Override use(seam);
  FramePurgeChore purge(*s, sw.frameKeep, sw.quiet(), nullptr, nullptr);
  seam.failFrom(1, EIO);
  EXPECT_EQ(purge.run(), (FramePurgePass{std::nullopt, 0, {"2025-03-07"}}));
  EXPECT_EQ(s->frameDayFiles(), std::vector<std::string>{"2025-03-07"});
  seam.heal();
  EXPECT_EQ(purge.run(), (FramePurgePass{"2025-03-07", 0, {}}));
  EXPECT_TRUE(s.files("frames").empty());

  // The same for the reel files: a refused drop is no success and the next run retries.
  for (const char* meeting : {"meeting:zoom:a", "meeting:zoom:b", "meeting:meet:c"})
    s->putReelFrame(meeting, Bytes{4, 5, 6}, Instant(kDay7 + 60));
  ReelPurgeChore reels(*s, sw.reelKeep, sw.quiet(), nullptr);
  sw.verdict = MeetingQuiet::inCall("Zoom");
  EXPECT_EQ(reels.run(), std::nullopt);
  sw.verdict = MeetingQuiet::quiet();
  seam.failFrom(2, EIO);
  EXPECT_EQ(reels.run(), std::nullopt);
  EXPECT_EQ(s->reelFileCount(), 3);
  seam.heal();
  s.reopen();
  ReelPurgeChore afterRestart(*s, sw.reelKeep, sw.quiet(), nullptr);
  EXPECT_EQ(afterRestart.run(), 3);
  EXPECT_TRUE(s.files("reel").empty());
  EXPECT_EQ(afterRestart.run(), std::nullopt);
}

TEST(ScreenshotChoresOnStore, AnUnreadableFolderIsAnErrorNotAnEmptyListing) {
  DiskStore s;
  Switches sw;
  s.framedMoments(1, 2, kDay7);
  s->putReelFrame(kMeeting, Bytes{4, 5, 6}, Instant(kDay7 + 60));
  FailingFileSeam seam;
  FileSeam::Override use(seam);
  seam.failReads(EACCES);
  EXPECT_THROW(s->frameDayFiles(), quorvan::SystemError);
  EXPECT_THROW(s->reelDayFiles(), quorvan::SystemError);
  EXPECT_THROW(s->reelFileCount(), quorvan::SystemError);
  FramePurgeChore purge(*s, sw.frameKeep, sw.quiet(), nullptr, nullptr);
  ReelMoveChore move(*s, sw.quiet());
  ReelPurgeChore reels(*s, sw.reelKeep, sw.quiet(), nullptr);
  EXPECT_EQ(purge.run(), std::nullopt);
  EXPECT_EQ(move.run(), std::nullopt);  // not "done": the day-files were never seen
  EXPECT_EQ(reels.run(), std::nullopt);
  seam.heal();
  EXPECT_EQ(move.run(), (ReelMovePass{0, 0, true}));
  EXPECT_EQ(purge.run(), (FramePurgePass{"2025-03-07", 2, {}}));
  EXPECT_EQ(reels.run(), 1);
}

TEST(ScreenshotChoresOnStore, AReelMoveCutShortIsFinishedWithoutDuplicates) {
  DiskStore s;
  Switches sw;
  for (int i = 0; i < 40; ++i) s->frames().putReel(kMeeting, Instant(kDay7 + 600 + i), Bytes{7, 7, 7});
  // The killed run had written its first batch into the meeting's file but not yet
  // taken it out of the day-file.
  std::vector<std::pair<Instant, Bytes>> first;
  for (int i = 0; i < 32; ++i) first.emplace_back(Instant(kDay7 + 600 + i), Bytes{7, 7, 7});
  s->reel().put(kMeeting, first);
  s.reopen();

  ReelMoveChore move(*s, sw.quiet());
  sw.verdict = MeetingQuiet::inCall("Zoom");
  EXPECT_EQ(move.run(), std::nullopt);
  sw.verdict = MeetingQuiet::quiet();
  EXPECT_EQ(move.run(), (ReelMovePass{40, 120, true}));
  EXPECT_EQ(s->reel().instants(kMeeting).size(), 40u);
  EXPECT_EQ(s->frameDayCensus("2025-03-07"), (FrameDayCensus{0, 0}));
  EXPECT_EQ(ReelMoveChore(*s, sw.quiet()).run(), (ReelMovePass{0, 0, true}));
  EXPECT_EQ(s->reel().instants(kMeeting).size(), 40u);
}

}  // namespace

// The free pages a large delete leaves, on a real encrypted store file: a new store's
// file gives them back through the free pages chore and shrinks on disk once its log
// is folded, keeping every row it still holds; a file made before it could (no
// incremental auto-vacuum) answers no count and is left as it is.
namespace free_pages_on_store {

using namespace quorvan;
using quorvan::store::EncryptedDataStore;
using quorvan::testing::TempDir;

struct FilledStore {
  TempDir dir;
  std::unique_ptr<EncryptedDataStore> store;
  std::string path = (dir / "truth.db").string();
  FilledStore() {
    store = std::make_unique<EncryptedDataStore>(path, (dir / "frames").string(), std::string("pages passphrase"));
  }
  // Notes of about 4 KB each, written and then mostly deleted: the pages they took
  // go on the file's free list.
  void fillAndDelete(int notes, int kept) {
    const std::string text(4000, 'x');
    store->db().write([&](sql::Connection& c) {
      for (int i = 0; i < notes; ++i)
        c.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, '', 't', ?, 'note', '/')",
                  {text + std::to_string(i), static_cast<double>(i)});
    });
    store->db().write([&](sql::Connection& c) { c.execute("DELETE FROM note WHERE id > ?", {std::int64_t{kept}}); });
    store->foldLog(EncryptedDataStore::LogFold::truncate);
  }
  std::int64_t notes() {
    return store->db().read([](sql::Connection& c) { return *c.scalar<std::int64_t>("SELECT count(*) FROM note"); });
  }
};

TEST(FreePagesOnStore, ANewStoreGivesItsFreePagesBackAndShrinks) {
  FilledStore s;
  s.fillAndDelete(2000, 100);
  const auto before = s.store->freePageCount();
  ASSERT_TRUE(before.has_value()) << "a new store's file is made able to give pages back";
  EXPECT_GT(before->free, 1500);
  const auto bytesBefore = std::filesystem::file_size(s.path);

  engine::FreePagesChore chore(*s.store, [] { return engine::MeetingQuiet::quiet(); },
                               engine::FreePagesChore::Limits{256, 0.04, 256, 60});
  const auto pass = chore.run();
  EXPECT_GE(pass.given, before->free - 0.04 * before->pages);
  EXPECT_GT(pass.steps, 1) << "given back a step at a time, not in one transaction";
  s.store->foldLog(EncryptedDataStore::LogFold::truncate);
  const auto after = s.store->freePageCount();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(engine::FreePagesChore::owes(*after, engine::FreePagesChore::Limits{}));
  EXPECT_LT(std::filesystem::file_size(s.path), bytesBefore / 2);
  EXPECT_EQ(s.notes(), 100);
  // Nothing left worth giving back: the next run writes nothing.
  EXPECT_EQ(chore.run(), engine::FreePagesPass{});
}

TEST(FreePagesOnStore, AFileMadeBeforeItCouldGiveBackIsLeftAsItIs) {
  FilledStore s;
  // The file as an earlier build made it: no auto-vacuum, rewritten so.
  s.store->db().writeWithoutTransaction([](sql::Connection& c) {
    c.execute("PRAGMA auto_vacuum = NONE");
    c.execute("VACUUM");
  });
  s.fillAndDelete(600, 10);
  EXPECT_FALSE(s.store->freePageCount().has_value());
  const auto bytes = std::filesystem::file_size(s.path);
  engine::FreePagesChore chore(*s.store, [] { return engine::MeetingQuiet::quiet(); },
                               engine::FreePagesChore::Limits{});
  EXPECT_EQ(chore.run(), engine::FreePagesPass{});
  s.store->foldLog(EncryptedDataStore::LogFold::truncate);
  EXPECT_EQ(std::filesystem::file_size(s.path), bytes);
  EXPECT_EQ(s.notes(), 10);
}

}  // namespace free_pages_on_store
