// The record of the ids handed out in a data folder, over real files and a real
// encrypted store: what it keeps per folder, and that a store put back from a backup or
// made in the place of a lost one hands out only ids above every one acknowledged
// before, while a record that cannot be written stops the memory, not the moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/IdRecord.h"
#include "QuorvanEngine/Capture/SeqWell.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::daemon {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::TempDir;
using Marks = IdRecord::Marks;

const std::string kPass = "id-record-pass";

TEST(IdRecord, KeepsEachFolderItsOwnMarksAndOnlyEverRaisesThem) {
  TempDir dir;
  const fs::path t = dir.path();
  const std::string ids = (t / "ids").string(), root = (t / "Quorvan").string(), other = (t / "Other").string();
  EXPECT_EQ(IdRecord::read(ids, root), Marks{}) << "nothing recorded";
  struct Step {
    const char* name;
    std::string root;
    Marks raise;
    Marks reads;  // what the data folder's record reads afterwards
  };
  const Step steps[] = {
      {"the first store's ids", root, {7, 40}, {7, 40}},
      {"a higher memory id raises only that", root, {12, 0}, {12, 40}},
      {"lower ones (a fresh store made in place) leave it", root, {3, 2}, {12, 40}},
      {"the same folder written with a slash", root + "/", {12, 41}, {12, 41}},
      {"another folder's marks leave this one's", other, {50, 60}, {12, 41}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(IdRecord::raise(ids, step.root, step.raise));
    EXPECT_EQ(IdRecord::read(ids, root), step.reads);
  }
  EXPECT_EQ(IdRecord::read(ids, other), (Marks{50, 60}));
  EXPECT_FALSE(IdRecord::raise(ids, root + "\nnotes 99", {1, 1})) << "a folder name that breaks the record";
  // A clean stop gives back what was written ahead: the memories' mark is what was
  // handed out, the moments' and the other folder's stay.
  EXPECT_TRUE(IdRecord::raise(ids, root, {112, 0}));
  EXPECT_TRUE(IdRecord::settleMemories(ids, root, 13));
  EXPECT_EQ(IdRecord::read(ids, root), (Marks{13, 41}));
  EXPECT_EQ(IdRecord::read(ids, other), (Marks{50, 60}));

  struct Text {
    std::string text;
    Marks reads;
  };
  const Text texts[] = {
      {"root " + root + "\nnotes 12\n", {12, 0}},  // as the record was written before moments were kept
      {"root " + root + "\nnotes 12\nmoments 9\n", {12, 9}},
      {"", {}},
      {"root " + root + "\nnotes 12", {}},
      {"root " + root + "\nnotes -4\n", {}},
      {"root " + root + "\nnotes twelve\n", {}},
      {"notes 12\nroot " + root + "\n", {}},
      {"root " + root + "\nnotes 99999999999999999999\n", {}},
  };
  for (const auto& c : texts) {
    std::ofstream(ids, std::ios::trunc) << c.text;
    EXPECT_EQ(IdRecord::read(ids, root), c.reads) << c.text;
  }
  // A record that does not read is kept beside it before it is written afresh; one that
  // reads is not.
  for (const auto& [text, keptAside] : {std::pair<std::string, bool>{"garbage \x01 here\n", true},
                                        std::pair<std::string, bool>{"root " + root + "\nnotes 12\n", false}}) {
    fs::remove(ids + ".unreadable");
    std::ofstream(ids, std::ios::trunc) << text;
    EXPECT_TRUE(IdRecord::raise(ids, root, {20, 0}));
    EXPECT_EQ(fs::exists(ids + ".unreadable"), keptAside) << text;
    if (keptAside) {
      std::ifstream kept(ids + ".unreadable");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
    }
    EXPECT_EQ(IdRecord::read(ids, root).memories, 20);
  }
}

// A data folder's store at each turn the user's disk can take: a backup taken after five
// memories put back after five more were acknowledged, or the folder lost and a fresh store made in its
// place. The next memory's id is above every id acknowledged before, in each case.
TEST(IdRecord, AStorePutBackOrMadeAnewNeverHandsOutAnAcknowledgedIdAgain) {
  struct Case {
    const char* name;
    bool putBackBackup;  // else the folder is lost and a fresh store made
  };
  for (const Case c : {Case{"a backup taken at m:5 put back after m:10", true},
                       Case{"the folder lost after m:10, a store made anew", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path data = dir.path() / "Quorvan";
    fs::create_directories(data);
    const std::string root = data.string(), ids = (dir.path() / "state" / "ids").string();
    const std::string file = (data / "data.db").string(), backup = (dir.path() / "backup.db").string();
    // One daemon's life: the floor from the record, then every id covered ahead.
    const auto serve = [&](auto&& body) {
      store::EncryptedDataStore s(file, std::nullopt, kPass);
      s.keepNoteIdsAbove(IdRecord::read(ids, root).memories);
      s.notes().setIdLedger(IdRecord::ledger(ids, root, IdRecord::Kind::memories, 4, nullptr));
      body(s);
    };
    std::vector<std::int64_t> handed;
    const auto file5 = [&](store::EncryptedDataStore& s) {
      for (int i = 0; i < 5; ++i)
        handed.push_back(s.notes().write("memory " + std::to_string(handed.size()), "why", "me", engine::Instant(1)));
    };
    serve(file5);
    for (const auto& side : {"", "-wal"})
      if (fs::exists(file + side)) fs::copy_file(file + side, backup + side);
    serve(file5);  // the crash: nothing after the last memory's commit reaches the record
    ASSERT_EQ(handed.size(), 10u);
    EXPECT_GT(handed[5], handed[4]) << "the second life starts above the first's block, skipping ids";
    for (const auto& side : {"", "-wal", "-shm"}) fs::remove(file + side);
    if (c.putBackBackup)
      for (const auto& side : {"", "-wal"})
        if (fs::exists(backup + side)) fs::copy_file(backup + side, file + side);
    serve([&](store::EncryptedDataStore& s) {
      const auto next = s.notes().write("after", "why", "me", engine::Instant(2));
      EXPECT_GT(next, handed.back());
      if (c.putBackBackup) {
        // An agent's delete of an id it was given before reaches no other memory.
        EXPECT_FALSE(s.notes().remove(handed[6]));
        EXPECT_TRUE(s.notes().note(next).has_value());
        EXPECT_EQ(s.notes().noteCount(), 6);
      }
    });
  }
}

// A record that cannot be written: the memory is refused with the cause and not filed,
// while a moment is still drawn (recording goes on; the ledger says so itself), and a
// well given the record starts above what it covers.
TEST(IdRecord, WhatCannotBeRecordedStopsTheMemoryNotTheMoment) {
  TempDir dir;
  const std::string root = (dir.path() / "Quorvan").string();
  std::ofstream(dir.path() / "not-a-folder") << "x";
  const std::string blocked = (dir.path() / "not-a-folder" / "ids").string();
  std::vector<std::string> said;
  const auto say = [&](const std::string& line) { said.push_back(line); };

  store::EncryptedDataStore s(std::nullopt, std::nullopt, kPass);
  s.notes().setIdLedger(IdRecord::ledger(blocked, root, IdRecord::Kind::memories, 4, say));
  EXPECT_THROW(s.notes().write("refused", "why", "me", engine::Instant(1)), Error);
  EXPECT_EQ(s.notes().noteCount(), 0);
  EXPECT_THROW(s.notes().write("refused again", "why", "me", engine::Instant(1)), Error);
  ASSERT_EQ(said.size(), 1u) << "said once while it stays so";
  EXPECT_NE(said[0].find("could not be recorded in " + blocked), std::string::npos) << said[0];

  // The refusal names the cause and the way on: a full disk as such, anything else in
  // the engine's words, and either way what to do.
  EXPECT_NE(said[0].find("the memory was not added"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("add it again"), std::string::npos) << said[0];
  struct Why {
    const char* why;
    const char* says;
    bool full;
  };
  for (const auto& w : {Why{"could not write /s/ids: No space left on device", "is full", true},
                        Why{"could not write /s/ids: Disk quota exceeded", "is full", true},
                        Why{"could not write /s/ids: Permission denied", "(could not write /s/ids: Permission denied)", false}}) {
    const auto words = IdRecord::refusal(IdRecord::Kind::memories, "/s/ids", w.why);
    EXPECT_NE(words.find(w.says), std::string::npos) << words;
    EXPECT_EQ(words.find("full") != std::string::npos, w.full) << words;
    EXPECT_NE(words.find("add it again"), std::string::npos) << words;
  }

  engine::SeqWell blockedWell(1, IdRecord::ledger(blocked, root, IdRecord::Kind::moments, 10, say));
  EXPECT_EQ(blockedWell.draw(), 1);
  EXPECT_EQ(blockedWell.draw(), 2);

  const std::string ids = (dir.path() / "ids").string();
  {
    engine::SeqWell well(1, IdRecord::ledger(ids, root, IdRecord::Kind::moments, 10, say));
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(well.draw(), i);
  }
  EXPECT_EQ(IdRecord::read(ids, root).moments, 20) << "written ahead a block at a time";
  engine::SeqWell again(3, IdRecord::ledger(ids, root, IdRecord::Kind::moments, 10, say));
  EXPECT_EQ(again.draw(), 21) << "a store that holds fewer moments starts above the record";
}

}  // namespace
}  // namespace quorvan::daemon
