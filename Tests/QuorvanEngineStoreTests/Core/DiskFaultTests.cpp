// A disk that fills or fails under the store: through a VFS that refuses writes on
// demand, a batch of moment writes and a schema step fail with the engine's clear
// error, every committed row stays, and the store works again once writes succeed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanSQL/DatabasePool.h"
#include "QuorvanEngineStoreTests/Core/FaultyVfs.h"

namespace {

using namespace quorvan;
using quorvan::testing::FaultyVfs;
using quorvan::testing::TempDir;

const std::string kPass = "disk-fault-pass";

engine::Moment moment(std::int64_t id) {
  engine::Moment m;
  m.id = id;
  m.at = engine::Instant(1000.0 + static_cast<double>(id));
  m.window = engine::WindowID{"org.example.Editor", 1};
  m.app = "Editor";
  m.title = "doc " + std::to_string(id);
  m.focusState = engine::FocusState::focused;
  return m;
}

struct Fault {
  int code;
  const char* message;  // what the engine says
};
const Fault kFaults[] = {{SQLITE_FULL, "database or disk is full"}, {SQLITE_IOERR, "disk I/O error"}};

TEST(DiskFaults, ABatchOfMomentWritesFailsCleanlyAndKeepsWhatWasCommitted) {
  for (const auto& fault : kFaults) {
    SCOPED_TRACE(fault.message);
    TempDir dir;
    const auto truth = (dir / "truth.db").string();
    FaultyVfs vfs;
    {
      store::EncryptedDataStore store(truth, (dir / "frames").string(), kPass);
      for (int id = 1; id <= 40; ++id) store.append(moment(id), std::string("text ") + std::to_string(id), {}, {});
      vfs.failFrom(2, fault.code);
      int failed = 0;
      for (int id = 41; id <= 60; ++id) {
        try {
          store.append(moment(id), std::string("text ") + std::to_string(id), {}, {});
        } catch (const sql::SQLError& e) {
          ++failed;
          EXPECT_NE(std::string(e.what()).find(fault.message), std::string::npos) << e.what();
        }
      }
      EXPECT_EQ(failed, 20);
      EXPECT_GT(vfs.refused(), 0);
      vfs.heal();
      // Writes succeed again on the same store object, and nothing committed was lost.
      store.append(moment(61), std::string("after"), {}, {});
      EXPECT_EQ(store.moments().size(), 41u);
      EXPECT_EQ(store.text(40), "text 40");
      EXPECT_EQ(store.text(61), "after");
    }
    store::EncryptedDataStore again(truth, (dir / "frames").string(), kPass);
    EXPECT_EQ(again.moments().size(), 41u);
    EXPECT_EQ(again.db().read([](sql::Connection& c) { return c.scalar<std::string>("PRAGMA integrity_check"); }),
              "ok");
  }
}

// A disk that answers every call with EIO: each refused write is named a disk I/O error,
// never "out of memory" (what the engine says of later statements after one), and the
// health's I/O trouble stands until a write commits again; a full disk is no I/O trouble.
TEST(DiskFaults, ADiskFailingEveryCallIsNamedAnIoErrorUntilAWriteCommits) {
  struct Case {
    const char* name;
    bool everything;  // every call fails, or only writes with a full disk
    bool ioTrouble;
  };
  const Case cases[] = {{"every call EIO", true, true}, {"a full disk", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FaultyVfs vfs;
    store::EncryptedDataStore store((dir / "truth.db").string(), (dir / "frames").string(), kPass);
    for (int id = 1; id <= 5; ++id) store.append(moment(id), "text", {}, {});
    sql::DiskIoTrouble::cleared();
    if (c.everything) {
      vfs.failEverything();
    } else {
      vfs.failFrom(1, SQLITE_FULL);
    }
    for (int id = 6; id <= 12; ++id) {
      try {
        store.append(moment(id), "text", {}, {});
        ADD_FAILURE() << "a write went through a failing disk";
      } catch (const sql::SQLError& e) {
        EXPECT_EQ(std::string(e.what()).find("out of memory"), std::string::npos) << e.what();
        if (c.everything) {
          EXPECT_EQ(e.code(), SQLITE_IOERR) << e.what();
          EXPECT_NE(std::string(e.what()).find("disk I/O error"), std::string::npos) << e.what();
        }
      }
      EXPECT_EQ(sql::DiskIoTrouble::now(), c.ioTrouble);
    }
    vfs.heal();
    store.append(moment(13), "after", {}, {});
    EXPECT_FALSE(sql::DiskIoTrouble::now()) << "a write committed: the trouble passed";
  }
}

// The look health takes for a damaged text index fails closed: a store it cannot read
// is named (and its mend owed), never answered "whole"; a whole, readable store and one
// whose disk came back answer none, and an index missing a table is named.
TEST(DiskFaults, TheTextIndexLookThatCannotReadTheStoreSaysSo) {
  struct Case {
    const char* name;
    std::function<void(FaultyVfs&, store::EncryptedDataStore&)> make;
    std::optional<std::string> said;  // a part of what is said; none: nothing said
  };
  const std::vector<Case> cases{
      {"a whole store", [](FaultyVfs&, store::EncryptedDataStore&) {}, std::nullopt},
      {"a disk that answers EIO", [](FaultyVfs& v, store::EncryptedDataStore&) { v.failEverything(); },
       std::string("the look for a damaged text index could not read the store (")},
      {"a disk that came back", [](FaultyVfs& v, store::EncryptedDataStore&) { v.failEverything(), v.heal(); },
       std::nullopt},
      {"an index missing a table",
       [](FaultyVfs&, store::EncryptedDataStore& s) {
         s.db().write([](sql::Connection& c) { c.execute("DROP TABLE note_fts_config"); });
       },
       std::string("note_fts: its table note_fts_config is gone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FaultyVfs vfs;
    store::EncryptedDataStore store((dir / "truth.db").string(), (dir / "frames").string(), kPass);
    store.append(moment(1), "text", {}, {});
    c.make(vfs, store);
    const auto said = store.textIndexDamage();
    vfs.heal();
    if (!c.said) {
      EXPECT_EQ(said, std::nullopt);
    } else {
      ASSERT_TRUE(said);
      EXPECT_NE(said->find(*c.said), std::string::npos) << *said;
    }
  }
  sql::DiskIoTrouble::cleared();
}

TEST(DiskFaults, AFailedSchemaStepLeavesAStoreThatOpensOnceTheDiskRecovers) {
  for (const auto& fault : kFaults) {
    SCOPED_TRACE(fault.message);
    TempDir dir;
    const auto truth = (dir / "truth.db").string();
    FaultyVfs vfs;
    vfs.failFrom(3, fault.code);
    try {
      store::EncryptedDataStore store(truth, std::nullopt, kPass);
      ADD_FAILURE() << "the store opened on a failing disk";
    } catch (const sql::SQLError& e) {
      EXPECT_NE(std::string(e.what()).find(fault.message), std::string::npos) << e.what();
    }
    vfs.heal();
    store::EncryptedDataStore store(truth, std::nullopt, kPass);
    store.append(moment(1), std::string("first"), {}, {});
    EXPECT_EQ(store.db().read([](sql::Connection& c) { return c.scalar<std::int64_t>("PRAGMA user_version"); }), 26);
    EXPECT_EQ(store.text(1), "first");
  }
}

TEST(DiskFaults, AFailingTraceNeverTakesTheWorkDownWithIt) {
  TempDir dir;
  quorvan::testing::writeFile(dir / "blocker", "a file where the log folder should be");
  const auto tracePath = engine::Trace::path(), daemonLog = engine::Trace::daemonLogPath();
  engine::Trace::redirect((dir / "blocker/trace.log").string(), (dir / "blocker/daemon.log").string());
  engine::Trace::setEnabled(true);
  {
    FaultyVfs vfs;
    store::EncryptedDataStore store((dir / "truth.db").string(), std::nullopt, kPass);
    auto log = store.recallServe();
    // The serve log traces each failed write; the trace cannot be written either.
    vfs.failFrom(1, SQLITE_IOERR);
    for (int i = 0; i < 3; ++i) log->serve(std::string("S"), std::nullopt, {"m:1"}, std::nullopt, engine::Instant(i));
    log->drain();
    vfs.heal();
    log->serve(std::string("S"), std::nullopt, {"m:2"}, std::nullopt, engine::Instant(9));
    EXPECT_EQ(log->serves().size(), 1u);
    store.append(moment(1), std::string("still working"), {}, {});
    EXPECT_EQ(store.text(1), "still working");
  }
  engine::Trace::setEnabled(false);
  engine::Trace::redirect(tracePath, daemonLog);
}

TEST(DiskFaults, AFailingPrivateFileWriteDoesNotStopTheStore) {
  // Making a new database file private before the engine creates it is best effort:
  // when that write fails the engine creates the file itself and the store works.
  TempDir dir;
  const auto frames = (dir / "frames").string();
  { store::EncryptedDataStore((dir / "first.db").string(), frames, kPass); }  // the store folders exist
  engine::FailingFileSeam seam;
  engine::FileSeam::Override inForce(seam);
  seam.failFrom(1, ENOSPC);
  store::EncryptedDataStore store((dir / "truth.db").string(), frames, kPass);
  store.append(moment(1), std::string("kept"), {}, {});
  store.putFrame(1, engine::Bytes{1, 2, 3}, engine::Instant(1001));
  EXPECT_EQ(store.text(1), "kept");
  EXPECT_EQ(store.frame(1), (engine::Bytes{1, 2, 3}));
  EXPECT_GT(seam.refused(), 0);
}

// A backup put back under a running store (its file and log removed, the backup's copied
// in): the store's writer goes on in the files it opened, which no longer have a name. A
// writer renewed after a disk fault, or closed, must leave the file now at the path alone:
// renewing it there would write into the backup, and a close that folds the old log in
// removes the log by its name, which is now the backup's, with the rows only it holds.
// The store's own file is renewed and folded as ever.
TEST(DiskFaults, AWriterRenewedOrClosedAfterABackupIsPutBackLeavesTheBackupAlone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool putBack;
    bool faultFirst;       // a write fails on the disk, and the writer is renewed
    std::int64_t rows;     // in the file at the path once the store is closed
    bool writeAfterKept;   // the write after the fault is in the file at the path
  };
  const Case cases[] = {
      {"the store's own file, renewed after a fault", false, true, 3, true},
      {"the store's own file, closed", false, false, 3, false},
      {"a backup put back, the writer renewed after a fault", true, true, 5, false},
      {"a backup put back, the store closed", true, false, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "backup");
    const auto backup = (dir / "backup" / "s.db").string();
    {
      // The backup: two rows in its file, three more only in its log.
      auto w = sql::Connection::open(backup);
      w->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1), (2);");
      w->execute("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0;");
      w->execute("INSERT INTO t VALUES (3), (4), (5);");
      for (const char* side : {"", "-wal"}) fs::copy_file(backup + side, backup + ".copy" + side);
    }
    const auto file = (dir / "s.db").string();
    FaultyVfs vfs;
    {
      sql::DatabasePool pool(file);
      pool.write([](sql::Connection& w) { w.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2);"); });
      if (c.putBack) {
        for (const char* side : {"", "-wal", "-shm"}) fs::remove(file + side);
        for (const char* side : {"", "-wal"}) fs::copy_file(backup + ".copy" + side, file + side);
      }
      if (c.faultFirst) {
        vfs.failFrom(1, SQLITE_IOERR);
        EXPECT_THROW(pool.write([](sql::Connection& w) { w.execute("INSERT INTO t VALUES (98)"); }), sql::SQLError);
        vfs.heal();
        try {
          pool.write([](sql::Connection& w) { w.execute("INSERT INTO t VALUES (99)"); });
        } catch (const sql::SQLError&) {
          // Refused: the store's place holds another file now.
        }
      } else if (!c.putBack) {
        pool.write([](sql::Connection& w) { w.execute("INSERT INTO t VALUES (3)"); });
      }
    }
    if (!c.putBack) {
      EXPECT_FALSE(fs::exists(file + "-wal")) << "the store's own close folds its log in";
    }
    auto again = sql::Connection::open(file);
    EXPECT_EQ(again->scalar<std::int64_t>("SELECT COUNT(*) FROM t"), c.rows);
    EXPECT_EQ(again->scalar<std::int64_t>("SELECT COUNT(*) FROM t WHERE v = 99"), c.writeAfterKept ? 1 : 0);
  }
}

}  // namespace
