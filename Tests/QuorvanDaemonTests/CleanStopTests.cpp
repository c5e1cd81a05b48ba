// The store's clean stop on a real encrypted store: its file alone holds every memory
// afterwards, the record of what it held, and the judgement of a store that opens short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/CleanStop.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"
#include "QuorvanEngine/Distil/LedgerInvalidation.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanSQL/Connection.h"

using namespace quorvan;
using namespace quorvan::daemon;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "correct horse battery staple";

std::int64_t memoriesIn(const fs::path& truth) {
  store::EncryptedDataStore copy(truth.string(), std::nullopt, kKey);
  return copy.memoryCount();
}

}  // namespace

// Someone copies data.db alone while the daemon runs or after it stops (a backup, a sync
// tool): after a clean stop that copy holds every memory; before it, the log held them.
TEST(CleanStop, TheStoreFileAloneHoldsEveryMemoryAfterACleanStop) {
  quorvan::testing::TempDir dir;
  const auto truth = dir / "data.db";
  auto live = std::make_shared<store::EncryptedDataStore>(truth.string(), (dir / "frames").string(), kKey);
  for (int i = 0; i < 40; ++i) live->notes().write("memory " + std::to_string(i), "why", "claude", engine::Instant(i));
  ASSERT_EQ(live->memoryCount(), 40);

  auto copyAlone = [&](const std::string& name) {
    fs::create_directories(dir / name);
    fs::copy_file(truth, dir / name / "data.db");
    return dir / name / "data.db";
  };
  const auto before = copyAlone("before");
  EXPECT_LT(memoriesIn(before), 40) << "the log held what the file lacked; nothing here shows the fold";

  std::vector<std::string> said;
  const auto record = (dir / std::string(CleanStop::recordName)).string();
  CleanStop::stopStore(*live, record, [&](const std::string& line) { said.push_back(line); });
  EXPECT_EQ(fs::file_size(fs::path(truth.string() + "-wal")), 0u) << "a clean stop leaves the log empty";
  EXPECT_EQ(memoriesIn(copyAlone("after")), 40);
  EXPECT_EQ(CleanStop::heldAtLastStop(record), (CleanStop::Record{40, 0}));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("40 memories; tables: "), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("note "), std::string::npos) << said[0];

  // The store goes on after the fold: what is written later lands as before.
  live->notes().write("after the stop", "why", "claude", engine::Instant(100));
  EXPECT_EQ(live->memoryCount(), 41);
  EXPECT_TRUE(live->foldLog(store::EncryptedDataStore::LogFold::passive));
  EXPECT_EQ(memoriesIn(copyAlone("passive")), 41);
}

TEST(CleanStop, RecordsAndTheShortOpenJudgement) {
  quorvan::testing::TempDir dir;
  const auto record = (dir / "clean-stop.json").string();
  EXPECT_EQ(CleanStop::heldAtLastStop(record), std::nullopt);
  for (const char* bytes : {"", "{", "[]", "{\"memories\":\"12\"}", "{\"memories\":1.5}", "{\"memories\":12,\"removed\":\"3\"}"}) {
    std::ofstream(record, std::ios::trunc) << bytes;
    EXPECT_EQ(CleanStop::heldAtLastStop(record), std::nullopt) << bytes;
  }
  std::ofstream(record, std::ios::trunc) << "{\"memories\":1515}";
  EXPECT_EQ(CleanStop::heldAtLastStop(record), (CleanStop::Record{1515, 0})) << "a record from before removals were counted";
  std::ofstream(record, std::ios::trunc) << "{\"memories\":1515,\"removed\":7}";
  EXPECT_EQ(CleanStop::heldAtLastStop(record), (CleanStop::Record{1515, 7}));

  struct Case {
    std::int64_t held, now;
    bool told;
  };
  const Case cases[] = {
      {1515, 0, true}, {1515, 757, true}, {1515, 758, false}, {1515, 1515, false}, {1515, 2000, false},
      {10, 4, true},   {9, 0, false},     {0, 0, false},
  };
  for (const auto& c : cases) {
    auto message = CleanStop::shrunkMessage(c.held, c.now);
    EXPECT_EQ(message.has_value(), c.told) << c.held << " then " << c.now;
    if (message) {
      EXPECT_NE(message->find(std::to_string(c.now) + " memories"), std::string::npos);
      EXPECT_NE(message->find(std::to_string(c.held)), std::string::npos);
    }
  }
}

// Deletions and retention's prunes are counted as they commit, in the store itself, and
// the clean stop records the count: the next boot's check subtracts what was removed
// since, so the user's own deletions never read as a damaged store, while a store that
// lost rows it never removed still does.
TEST(CleanStop, DeletionsAndPrunesAreCountedSoTheyNeverReadAsAStoreOpenedShort) {
  quorvan::testing::TempDir dir;
  const auto truth = dir / "data.db";
  const auto record = (dir / std::string(CleanStop::recordName)).string();
  std::vector<std::int64_t> notes;
  {
    store::EncryptedDataStore live(truth.string(), (dir / "frames").string(), kKey);
    for (int i = 0; i < 40; ++i) notes.push_back(live.notes().write("memory " + std::to_string(i), "why", "claude", engine::Instant(i)));
    CleanStop::stopStore(live, record, {});
  }
  ASSERT_EQ(CleanStop::heldAtLastStop(record), (CleanStop::Record{40, 0}));
  store::EncryptedDataStore live(truth.string(), (dir / "frames").string(), kKey);
  for (int i = 0; i < 35; ++i) ASSERT_TRUE(live.notes().remove(notes[static_cast<std::size_t>(i)]));
  EXPECT_FALSE(live.notes().remove(notes[0])) << "a second delete of one memory removes nothing";
  EXPECT_EQ(live.memoriesRemoved(), 35);
  EXPECT_EQ(live.memoryCount(), 5);
  EXPECT_EQ(CleanStop::shrunkMessage(*CleanStop::heldAtLastStop(record), live.memoryCount(), live.memoriesRemoved()),
            std::nullopt)
      << "35 of 40 deleted, then a kill: nothing is missing";
  // The same store had it lost those rows instead of deleting them: said.
  auto lost = CleanStop::shrunkMessage(CleanStop::Record{40, 35}, 5, 35);
  ASSERT_TRUE(lost);
  EXPECT_NE(lost->find("The store opened with 5 memories, but it held 40"), std::string::npos) << *lost;
  auto fewerDeleted = CleanStop::shrunkMessage(CleanStop::Record{40, 0}, 5, 10);
  ASSERT_TRUE(fewerDeleted);
  EXPECT_NE(fewerDeleted->find("and 10 were deleted since"), std::string::npos) << *fewerDeleted;

  // A prune of old moments counts each moment it removes, and so does a moment's deletion.
  for (std::int64_t id : {1, 2, 3}) {
    live.db().write([&](sql::Connection& c) {
      c.execute("INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
                "VALUES (?, ?, '{}', 'a', 'app', 't', 'raw', 'full', 0, 'focused')",
                {id, id == 3 ? 5e9 : 100.0 * static_cast<double>(id)});
    });
  }
  live.prune(engine::Instant(1000), engine::LedgerInvalidation::noLedgerExists());
  EXPECT_EQ(live.memoriesRemoved(), 37);
  live.deleteMoment(3);
  live.deleteMoment(3);
  EXPECT_EQ(live.memoriesRemoved(), 38) << "a moment already gone is not counted twice";
  CleanStop::stopStore(live, record, {});
  EXPECT_EQ(CleanStop::heldAtLastStop(record), (CleanStop::Record{5, 38}));

  // "Delete everything" counts the moments it empties like any deletion (the notes stay),
  // so the store it leaves, stopped or killed, never reads as one opened short.
  for (std::int64_t id : {10, 11}) {
    live.db().write([&](sql::Connection& c) {
      c.execute("INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
                "VALUES (?, 5e9, '{}', 'a', 'app', 't', 'raw', 'full', 0, 'focused')",
                {id});
    });
  }
  CleanStop::stopStore(live, record, {});
  ASSERT_EQ(CleanStop::heldAtLastStop(record), (CleanStop::Record{7, 38}));
  live.wipe();
  EXPECT_EQ(live.memoriesRemoved(), 40);
  EXPECT_EQ(live.memoryCount(), 5);
  EXPECT_EQ(CleanStop::shrunkMessage(*CleanStop::heldAtLastStop(record), live.memoryCount(), live.memoriesRemoved()),
            std::nullopt)
      << "emptied by the user, then a kill: nothing is missing";
}
