// The migration framework on real files: plan decisions, the one transaction of apply,
// the verified private backup and its pruning, the ledger audit, checksums, the key input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "LineBackfillKit/Corpus.h"
#include "Migrations/Checksum.h"
#include "Migrations/Roster.h"
#include "Migrations/Ledger.h"
#include "Migrations/Migrator.h"
#include "Migrations/StoreKeyInput.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanFoundations/FileLock.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "Fixtures/TempDir.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A step that adds a column to `thing` and fills it; adoption reads the data.
struct AddShade {
  static constexpr const char* id = "V001_AddShade";
  static constexpr int order = 1;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static constexpr const char* sourceChecksum = "1111111111111111111111111111111111111111111111111111111111111111";
  static constexpr const char* summary = "give every thing a shade";
  static Adoption adopted(sql::Connection& c) {
    auto n = c.scalar<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('thing') WHERE name = 'shade'").value_or(0);
    return n ? Adoption::yes("every thing has a shade") : Adoption::no("no shade column — the backfill has never run here");
  }
  static Tally apply(sql::Connection& c) {
    c.execute("ALTER TABLE thing ADD COLUMN shade TEXT");
    c.execute("UPDATE thing SET shade = 'grey'");
    Tally t;
    t.count("shaded", c.changes());
    return t;
  }
  static void verify(sql::Connection& c, const Tally& t) {
    if (!t["shaded"]) throw VerifyFailure::missingTally(id, {"shaded"});
    auto n = c.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade IS NULL").value_or(0);
    if (n) throw VerifyFailure(id, "every thing carries a shade", std::to_string(n) + " thing(s) without one");
  }
};

// A step that writes and then fails its own proof.
struct BrokenStep {
  static constexpr const char* id = "V002_Broken";
  static constexpr int order = 2;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static constexpr const char* sourceChecksum = "2222222222222222222222222222222222222222222222222222222222222222";
  static constexpr const char* summary = "a step whose proof fails";
  static Adoption adopted(sql::Connection&) { return Adoption::cannotSense("cannot tell"); }
  static Tally apply(sql::Connection& c) {
    c.execute("DELETE FROM thing");
    return Tally({{"deleted", c.changes()}});
  }
  static void verify(sql::Connection&, const Tally&) {
    throw VerifyFailure(id, "nothing was lost", "every thing is gone");
  }
};

// A step whose writes run out of room: the file may not grow past what it holds.
struct FillsTheDisk {
  static constexpr const char* id = "V003_FillsTheDisk";
  static constexpr int order = 3;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static constexpr const char* sourceChecksum = "3333333333333333333333333333333333333333333333333333333333333333";
  static constexpr const char* summary = "a step the disk has no room for";
  static Adoption adopted(sql::Connection&) { return Adoption::no("never ran"); }
  static Tally apply(sql::Connection& c) {
    c.execute("DELETE FROM thing WHERE id = 1");
    const auto pages = c.scalar<std::int64_t>("PRAGMA page_count").value_or(1);
    c.scalar<std::int64_t>("PRAGMA max_page_count = " + std::to_string(pages));
    c.execute("CREATE TABLE filler (b BLOB)");
    for (int i = 0; i < 64; ++i) c.execute("INSERT INTO filler VALUES (randomblob(65536))");
    return Tally({{"filled", 1}});
  }
  static void verify(sql::Connection&, const Tally&) {}
};

// A step that writes, then reads every stamp as a time: an old value written as a word
// stops it.
struct ReadsStamps {
  static constexpr const char* id = "V004_ReadsStamps";
  static constexpr int order = 4;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static constexpr const char* sourceChecksum = "4444444444444444444444444444444444444444444444444444444444444444";
  static constexpr const char* summary = "read every stamp as a time";
  static Adoption adopted(sql::Connection&) { return Adoption::no("never ran"); }
  static Tally apply(sql::Connection& c) {
    c.execute("DELETE FROM thing WHERE id = 1");
    double sum = 0;
    c.forEach("SELECT at FROM stamp ORDER BY id", {}, [&](const sql::Row& r) { sum += r.get<double>(0); });
    return Tally({{"read", static_cast<std::int64_t>(sum)}});
  }
  static void verify(sql::Connection&, const Tally&) {}
};

// A second schema change, after AddShade.
struct AddTint {
  static constexpr const char* id = "V005_AddTint";
  static constexpr int order = 5;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static constexpr const char* sourceChecksum = "5555555555555555555555555555555555555555555555555555555555555555";
  static constexpr const char* summary = "give every thing a tint";
  static Adoption adopted(sql::Connection&) { return Adoption::no("no tint yet"); }
  static Tally apply(sql::Connection& c) {
    c.execute("ALTER TABLE thing ADD COLUMN tint TEXT");
    return Tally({{"tinted", 0}});
  }
  static void verify(sql::Connection&, const Tally&) {}
};

struct Store {
  TempDir dir;
  std::string path = (dir / "data.db").string();
  std::string backups = (dir / "backups").string();
  explicit Store(int things = 3) {
    auto db = testing::openStore(path, std::nullopt);
    db->write([&](sql::Connection& c) {
      c.execute("CREATE TABLE thing (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
      for (int i = 0; i < things; ++i) c.execute("INSERT INTO thing (name) VALUES (?)", {"thing " + std::to_string(i)});
    });
  }
};


TEST(Migrator, PlanStopsAdoptingAtTheFirstPendingStepAndRespectsTheLedger) {
  Store s;
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>(), AnyStep::of<BrokenStep>()};
  auto plan = Migrator::plan(s.path, roster, std::nullopt);
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.steps[0].disposition, Disposition::pending);
  EXPECT_EQ(plan.steps[1].because, "a step before it is pending — steps run in order, so adoption stops here");
  EXPECT_FALSE(plan.ledgerInstalled);
  EXPECT_NE(Migrator::printedPlan(plan).find("This is a PLAN. Nothing has been written."), std::string::npos);

  // A ledger row from a step this binary does not know refuses the plan.
  testing::openStore(s.path, std::nullopt)->write([](sql::Connection& c) {
    Ledger::install(c);
    Ledger::record(c, "V099_FromTheFuture", 5, std::string(64, 'a'), 1.0);
  });
  try {
    Migrator::plan(s.path, roster, std::nullopt);
    FAIL() << "an unknown ledger row must refuse";
  } catch (const Ledger::Fault& f) {
    EXPECT_NE(std::string(f.what()).find("· V099_FromTheFuture"), std::string::npos);
  }
}

TEST(Migrator, ApplyRunsVerifiesRecordsAndLeavesAPrivateFlushedBackup) {
  Store s;
  std::vector<std::string> said;
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>()};
  auto receipt = Migrator::apply(s.path, s.backups, roster, true, std::nullopt, [&](const std::string& t) { said.push_back(t); });
  ASSERT_EQ(receipt.steps.size(), 1u);
  EXPECT_EQ(receipt.steps[0].tally["shaded"], 3);
  EXPECT_EQ(said.back().rfind("LATCH   lowered · ", 0), 0u);
  EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));

  struct stat st {};
  ASSERT_EQ(::stat(receipt.backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a plaintext backup holds the whole store in clear";
  EXPECT_FALSE(fs::exists(receipt.backup + "-wal"));
  EXPECT_EQ(testing::countRows(receipt.backup, std::nullopt, "thing"), 3);

  auto db = backfill::Corpus::open(s.path, std::nullopt);
  db->read([&](sql::Connection& c) {
    auto rows = Ledger::entries(c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "V001_AddShade");
    EXPECT_EQ(rows[0].checksum, AddShade::sourceChecksum);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade = 'grey'"), 3);
  });
  // A second plan reads the ledger: nothing is left to do.
  auto again = Migrator::plan(s.path, roster, std::nullopt);
  EXPECT_EQ(again.steps[0].disposition, Disposition::applied);
  EXPECT_NE(Migrator::printedPlan(again).find("Nothing to do — this store is up to date."), std::string::npos);
}

// The backup is the store's bytes as committed, its log folded in first (a daemon killed
// mid-day leaves committed rows in the log alone), and the store comes back compacted into
// a file that gives free pages back, with nothing a log or a killed copy left played
// onto it. Keyed and plaintext, a log-mode store and a journal-mode one.
TEST(Migrator, TheBackupHoldsEveryCommittedRowAndTheStoreComesBackAbleToGivePagesBack) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool logMode;
  };
  for (const Case& c : {Case{"keyed, rows left in the log", "a store key", true},
                        Case{"plaintext, rows left in the log", std::nullopt, true},
                        Case{"keyed, journal mode", "a store key", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "data.db").string(), backups = (dir / "backups").string();
    testing::openStore(path, c.key)->write([](sql::Connection& db) {
      db.execute("CREATE TABLE thing (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
      db.execute("CREATE TABLE bulk (b BLOB)");
      for (int i = 0; i < 3; ++i) db.execute("INSERT INTO thing (name) VALUES (?)", {"thing " + std::to_string(i)});
      for (int i = 0; i < 64; ++i) db.execute("INSERT INTO bulk VALUES (randomblob(8192))");
      db.execute("DELETE FROM bulk");  // free pages a file without auto-vacuum keeps
    });
    if (c.logMode) {
      // A writer that dies with two committed rows in its log and none in the file.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto db = testing::openStore(path, c.key);
        db->writeWithoutTransaction([](sql::Connection& w) {
          w.execute("PRAGMA journal_mode = WAL");
          w.execute("PRAGMA wal_autocheckpoint = 0");
          w.execute("INSERT INTO thing (name) VALUES ('in the log'), ('also in the log')");
        });
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      ASSERT_GT(fs::file_size(path + "-wal"), 0u) << "the rows must lie in the log alone";
    }
    const std::int64_t things = c.logMode ? 5 : 3;
    // Copies a killed run left half made.
    testing::writeFile(path + Migrator::compactingSuffix, "half a copy");
    testing::writeFile(path + Migrator::workingSuffix, "half a working copy");
    std::vector<std::string> said;
    const auto receipt = Migrator::apply(path, backups, {AnyStep::of<AddShade>()}, false, c.key,
                                         [&](const std::string& t) { said.push_back(t); });
    EXPECT_EQ(testing::countRows(receipt.backup, c.key, "thing"), things) << "the backup lost what the log held";
    EXPECT_FALSE(fs::exists(receipt.backup + "-wal"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(path + Migrator::compactingSuffix));
    EXPECT_FALSE(fs::exists(path + Migrator::workingSuffix));
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& t) { return t.rfind("COMPACT the store", 0) == 0; }));
    backfill::Corpus::open(path, c.key)->read([&](sql::Connection& db) {
      EXPECT_EQ(db.scalar<std::string>("PRAGMA integrity_check"), "ok");
      EXPECT_EQ(db.scalar<std::int64_t>("PRAGMA auto_vacuum"), 2) << "the store still cannot give pages back";
      EXPECT_EQ(db.scalar<std::int64_t>("PRAGMA freelist_count"), 0);
      EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade = 'grey'"), things);
      EXPECT_EQ(Ledger::entries(db).size(), 1u);
    });
    // A store that gives pages back already is not rewritten by the next run.
    const auto inode = st.st_ino;
    said.clear();
    Migrator::apply(path, backups + "-next", {AnyStep::of<AddShade>(), AnyStep::of<AddTint>()}, false, c.key,
                    [&](const std::string& t) { said.push_back(t); });
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_FALSE(std::any_of(said.begin(), said.end(), [](const std::string& t) { return t.rfind("COMPACT", 0) == 0; }));
    EXPECT_EQ(testing::countRows(path, c.key, "thing"), things);

    // A run stopped after its steps committed and before its copy took the store's name:
    // the store cannot give pages back yet and the copy lies beside it. With no step
    // pending, the next run takes no backup and finishes the compaction.
    testing::openStore(path, c.key)->writeWithoutTransaction([](sql::Connection& db) {
      db.execute("PRAGMA auto_vacuum = NONE");
      db.execute("VACUUM");
    });
    testing::writeFile(path + Migrator::compactingSuffix, "a copy the stop left");
    const std::vector<AnyStep> both{AnyStep::of<AddShade>(), AnyStep::of<AddTint>()};
    {
      // While a daemon holds the store, a run with nothing to do still ends well, and
      // leaves the store and the copy as they are.
      engine::FileLock daemonLock((dir / "daemon.lock").string());
      ASSERT_TRUE(daemonLock.acquire());
      const auto before = testing::fileDigest(path);
      EXPECT_NO_THROW(Migrator::apply(path, backups + "-held", both, true, c.key, [](const std::string&) {}));
      EXPECT_EQ(testing::fileDigest(path), before);
      EXPECT_TRUE(fs::exists(path + Migrator::compactingSuffix));
      EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(path).path()));
    }
    said.clear();
    const auto finished = Migrator::apply(path, backups + "-last", both, false, c.key,
                                          [&](const std::string& t) { said.push_back(t); });
    EXPECT_TRUE(finished.backup.empty());
    EXPECT_FALSE(fs::exists(backups + "-last"));
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& t) { return t.rfind("COMPACT the store", 0) == 0; }));
    EXPECT_FALSE(fs::exists(path + Migrator::compactingSuffix));
    EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(path).path()));
    backfill::Corpus::open(path, c.key)->read([&](sql::Connection& db) {
      EXPECT_EQ(db.scalar<std::int64_t>("PRAGMA auto_vacuum"), 2);
      EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade = 'grey'"), things);
      EXPECT_EQ(Ledger::entries(db).size(), 2u);
    });
  }
}

// The backup is checked while the steps run: a copy found unsound (here an index that
// no longer matches its table, which the steps never read) refuses the run, the steps are
// rolled back whole and nothing says they ran; the same store with the index whole runs.
TEST(Migrator, AnUnsoundBackupFoundWhileTheStepsRunRollsThemBackAndNoStepIsSaid) {
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "an index that no longer matches its table" : "the index whole");
    Store s(40);
    testing::openStore(s.path, std::nullopt)->writeWithoutTransaction([&](sql::Connection& c) {
      c.execute("CREATE INDEX thing_name ON thing (name)");
      if (!damaged) return;
      c.execute("PRAGMA writable_schema = ON");
      c.execute("UPDATE sqlite_master SET sql = 'CREATE INDEX thing_name ON thing (id)' WHERE name = 'thing_name'");
      c.execute("PRAGMA writable_schema = OFF");
    });
    std::vector<std::string> said;
    const auto run = [&] {
      Migrator::apply(s.path, s.backups, {AnyStep::of<AddShade>()}, false, std::nullopt,
                      [&](const std::string& t) { said.push_back(t); });
    };
    const auto ran = [&] {
      return std::any_of(said.begin(), said.end(), [](const std::string& t) { return t.rfind("RUN     ", 0) == 0; });
    };
    if (!damaged) {
      ASSERT_NO_THROW(run());
      EXPECT_TRUE(ran());
      EXPECT_EQ(testing::countRows(s.path, std::nullopt, "thing"), 40);
      continue;
    }
    try {
      run();
      FAIL() << "an unsound backup must refuse the run";
    } catch (const Migrator::Refusal& r) {
      EXPECT_TRUE(std::holds_alternative<MigratorRefusal::BackupUnsound>(r.kind())) << r.what();
    }
    EXPECT_FALSE(ran()) << "a step was said to run over a backup found unsound";
    EXPECT_FALSE(std::any_of(said.begin(), said.end(), [](const std::string& t) { return t.rfind("BACKUP  verified", 0) == 0; }));
    backfill::Corpus::open(s.path, std::nullopt)->read([](sql::Connection& c) {
      EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('thing') WHERE name = 'shade'"), 0);
      EXPECT_FALSE(Ledger::isInstalled(c));
    });
    EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
  }
}

TEST(Migrator, AFailingVerifyRollsBackEveryStepOfTheRunAndTheLedgerTable) {
  Store s;
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>(), AnyStep::of<BrokenStep>()};
  try {
    Migrator::apply(s.path, s.backups, roster, false, std::nullopt, [](const std::string&) {});
    FAIL() << "the broken step's verify must stop the run";
  } catch (const Migrator::Refusal& r) {
    EXPECT_NE(std::string(r.what()).find("VERIFY FAILED · step V002_Broken · check `nothing was lost`"), std::string::npos);
    EXPECT_NE(std::string(r.what()).find("ROLLED BACK"), std::string::npos);
  }
  EXPECT_EQ(testing::countRows(s.path, std::nullopt, "thing"), 3);
  auto db = backfill::Corpus::open(s.path, std::nullopt);
  db->read([](sql::Connection& c) {
    EXPECT_FALSE(Ledger::isInstalled(c));
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('thing') WHERE name = 'shade'"), 0);
  });
  EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(s.backups), fs::directory_iterator()), 1) << "the backup stays";
}

// AddShade's apply as shipped, and the same apply with its result spoiled: one thing
// left without its shade. The verify reads the copy as the step committed it while the
// next step runs: the spoiled result is still refused, by the step that made it, and
// the step after it, which has already run in the copy, is neither said nor kept.
struct SpoilsItsShade : AddShade {
  static Tally apply(sql::Connection& c) {
    auto t = AddShade::apply(c);
    c.execute("UPDATE thing SET shade = NULL WHERE id = 2");
    return t;
  }
};

TEST(Migrator, ASpoiledStepResultIsRefusedThoughTheNextStepHasRunAndTheStoreIsUntouched) {
  struct Case {
    const char* name;
    AnyStep first;
    bool refused;
  };
  for (const Case& k : {Case{"the result whole", AnyStep::of<AddShade>(), false},
                        Case{"one thing left without its shade", AnyStep::of<SpoilsItsShade>(), true}}) {
    SCOPED_TRACE(k.name);
    Store s(40);
    const auto before = testing::fileDigest(s.path);
    std::vector<std::string> said;
    const auto run = [&] {
      Migrator::apply(s.path, s.backups, {k.first, AnyStep::of<AddTint>()}, false, std::nullopt,
                      [&](const std::string& t) { said.push_back(t); });
    };
    const auto saidRun = [&](const std::string& id) {
      return std::any_of(said.begin(), said.end(), [&](const std::string& t) { return t.rfind("RUN     " + id, 0) == 0; });
    };
    if (!k.refused) {
      run();
      EXPECT_TRUE(saidRun("V005_AddTint"));
      EXPECT_EQ(testing::countRows(s.path, std::nullopt, "thing"), 40);
      backfill::Corpus::open(s.path, std::nullopt)->read([](sql::Connection& c) {
        EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade = 'grey'"), 40);
        EXPECT_EQ(Ledger::entries(c).size(), 2u);
      });
    } else {
      try {
        run();
        FAIL() << "a spoiled result must be refused";
      } catch (const Migrator::Refusal& r) {
        const std::string what = r.what();
        EXPECT_NE(what.find("VERIFY FAILED · step V001_AddShade · check `every thing carries a shade`"),
                  std::string::npos) << what;
        EXPECT_NE(what.find("1 thing(s) without one"), std::string::npos) << what;
      }
      EXPECT_TRUE(saidRun("V001_AddShade"));
      EXPECT_FALSE(saidRun("V005_AddTint")) << "a step after the refused one is said";
      EXPECT_EQ(testing::fileDigest(s.path), before) << "the store was written";
      EXPECT_EQ(std::distance(fs::directory_iterator(s.backups), fs::directory_iterator()), 1) << "the backup stays";
    }
    for (const char* copy : {Migrator::workingSuffix, Migrator::compactingSuffix})
      for (const char* side : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(s.path + copy + side)) << copy << side;
    EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
  }
}

// A step that adds a thing without a shade, after AddShade: what AddShade's verify must
// not see, since it reads the store as AddShade's own commit left it.
struct AddsAnUnshadedThing {
  static constexpr const char* id = "V006_AddsAnUnshadedThing";
  static constexpr int order = 6;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static constexpr const char* sourceChecksum = "6666666666666666666666666666666666666666666666666666666666666666";
  static constexpr const char* summary = "add a thing the shade step never saw";
  static Adoption adopted(sql::Connection&) { return Adoption::no("never ran"); }
  static Tally apply(sql::Connection& c) {
    c.execute("INSERT INTO thing (name) VALUES ('late')");
    return Tally({{"added", c.changes()}});
  }
  static void verify(sql::Connection&, const Tally&) {}
};

// Each verify reads the working copy as its own step's commit left it, though the steps
// after it run and commit while it reads: the next step's writes neither pass a spoiled
// result nor fail a sound one.
TEST(Migrator, EachVerifyReadsTheStoreAsItsOwnStepLeftItWhileLaterStepsCommit) {
  struct Case {
    const char* name;
    AnyStep first;
    bool refused;
  };
  for (const Case& k : {Case{"a sound result, then a thing the step never saw", AnyStep::of<AddShade>(), false},
                        Case{"a spoiled result, then a thing the step never saw", AnyStep::of<SpoilsItsShade>(), true}}) {
    SCOPED_TRACE(k.name);
    for (int attempt = 0; attempt < 5; ++attempt) {
      Store s(40);
      const auto before = testing::fileDigest(s.path);
      const auto run = [&] {
        Migrator::apply(s.path, s.backups, {k.first, AnyStep::of<AddsAnUnshadedThing>()}, false, std::nullopt,
                        [](const std::string&) {});
      };
      if (k.refused) {
        EXPECT_THROW(run(), Migrator::Refusal);
        EXPECT_EQ(testing::fileDigest(s.path), before) << "the store was written";
        continue;
      }
      EXPECT_NO_THROW(run());
      backfill::Corpus::open(s.path, std::nullopt)->read([](sql::Connection& c) {
        EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade IS NULL"), 1);
        EXPECT_EQ(Ledger::entries(c).size(), 2u);
      });
    }
  }
}

// A run in a working copy stopped dead (the process ends there, as a kill would end
// it) at each point between its first write and its end: before the rename the store is
// byte for byte as it was, from the rename on it is the migrated store whole; and the
// next run finishes the job and leaves nothing a stopped run wrote beside the store.
TEST(Migrator, ARunStoppedAtAnyPointLeavesTheOldOrTheNewStoreAndTheNextRunCleansUp) {
  struct Case {
    const char* point;
    bool migrated;  // the store found after the stop holds the steps' work
  };
  for (const Case& k : {Case{"working copy made", false}, Case{"committed V001_AddShade", false},
                        Case{"committed V005_AddTint", false}, Case{"compacted", false}, Case{"renamed", true}}) {
    SCOPED_TRACE(k.point);
    Store s(40);
    const std::vector<AnyStep> roster{AnyStep::of<AddShade>(), AnyStep::of<AddTint>()};
    const auto before = testing::fileDigest(s.path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Migrator::pointReached() = [&](const std::string& p) {
        if (p == k.point) ::_exit(77);
      };
      try {
        Migrator::apply(s.path, s.backups, roster, false, std::nullopt, [](const std::string&) {});
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "the run never reached the point";

    if (!k.migrated) {
      EXPECT_EQ(testing::fileDigest(s.path), before) << "the store was written before the rename";
    } else {
      backfill::Corpus::open(s.path, std::nullopt)->read([](sql::Connection& c) {
        EXPECT_EQ(c.scalar<std::string>("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA auto_vacuum"), 2);
        EXPECT_EQ(Ledger::entries(c).size(), 2u);
        EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade = 'grey'"), 40);
      });
    }

    // Backups are named by the second: the next run's goes to a folder of its own.
    std::vector<std::string> said;
    Migrator::apply(s.path, s.backups + "-next", roster, false, std::nullopt,
                    [&](const std::string& t) { said.push_back(t); });
    const auto saidRun = std::any_of(said.begin(), said.end(), [](const std::string& t) { return t.rfind("RUN     ", 0) == 0; });
    EXPECT_EQ(saidRun, !k.migrated) << "a migrated store runs its steps again, or an old one does not";
    backfill::Corpus::open(s.path, std::nullopt)->read([](sql::Connection& c) {
      EXPECT_EQ(c.scalar<std::string>("PRAGMA integrity_check"), "ok");
      EXPECT_EQ(Ledger::entries(c).size(), 2u);
      EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade = 'grey'"), 40);
    });
    for (const char* copy : {Migrator::workingSuffix, Migrator::compactingSuffix})
      for (const char* side : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(s.path + copy + side)) << copy << side;
    EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
  }
}

TEST(Migrator, AStepThatStopsOnAValueNamesTheStepTableAndRowAndLeavesTheStoreAsItWas) {
  Store s;
  testing::openStore(s.path, std::nullopt)->write([](sql::Connection& c) {
    c.execute("CREATE TABLE stamp (id INTEGER PRIMARY KEY, at REAL NOT NULL)");
    c.execute("INSERT INTO stamp (id, at) VALUES (1, 1.5), (2, 2), (3, 'noon'), (4, 4)");
  });
  const auto before = testing::fileDigest(s.path);
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>(), AnyStep::of<ReadsStamps>()};
  try {
    Migrator::apply(s.path, s.backups, roster, false, std::nullopt, [](const std::string&) {});
    FAIL() << "the undecodable stamp must stop the run";
  } catch (const Migrator::Refusal& r) {
    const std::string what = r.what();
    EXPECT_EQ(what.rfind("FAILED · step V004_ReadsStamps · table stamp · row 3 (its at holds a text where a number "
                         "is read) — could not decode column \"at\": a text is not a real. NOTHING WAS CHANGED: the "
                         "whole run was rolled back, so the store is exactly as it was before it; the backup taken "
                         "first is at " + s.backups + "/data.db.pre-migration.",
                         0),
              0u)
        << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << "one line, the last the log shows";
  }
  EXPECT_EQ(testing::fileDigest(s.path), before);
  EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
}

TEST(Migrator, TheOddRowIsTheValueWhoseTypeDiffersFromItsColumn) {
  struct Case {
    const char* name;
    std::vector<const char*> rows;
    std::string error;
    std::optional<OddRow> odd;
  };
  const std::vector<Case> cases{
      {"a word in a REAL column", {"INSERT INTO t (id, at) VALUES (1, 1.0), (2, 'noon')"},
       "could not decode column \"COALESCE(MAX(at), 0)\": a text is not a real",
       OddRow{"t", "at", 2, "a text", "a number"}},
      {"a number among a full-text column's words",
       {"INSERT INTO f (rowid, speaker) VALUES (1, 'Ana'), (2, 'Bo'), (3, 42)"},
       "could not decode column \"speaker\": an integer is not a text", OddRow{"f", "speaker", 3, "an integer", "a text"}},
      // A NULL read as a text names the row holding it, not a row of another type.
      {"a NULL id among texts", {"INSERT INTO c (id, kind) VALUES ('a', 'x'), (NULL, 'y')", "INSERT INTO t (id, name) VALUES (1, 7)"},
       "could not decode column \"id\": NULL is not a text", OddRow{"c", "id", 2, "NULL", "a text"}},
      {"a named table narrows the search", {"INSERT INTO t (id, at) VALUES (1, 'noon')"},
       "NOT NULL constraint failed: f.at", std::nullopt},
      // What must not be named: values every reader takes.
      {"integers and reals in a REAL column", {"INSERT INTO t (id, at) VALUES (1, 1.0), (2, 2)"},
       "could not decode column \"at\"", std::nullopt},
      {"a blob in a TEXT column", {"INSERT INTO t (id, name) VALUES (1, 'a'), (2, X'6869')"},
       "could not decode column \"name\"", std::nullopt},
      {"an error that names no column", {"INSERT INTO t (id, at) VALUES (1, 'noon')"}, "disk I/O error", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    auto db = testing::openStore((dir / "s.db").string(), std::nullopt);
    const auto odd = db->write([&](sql::Connection& c) {
      c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, at REAL, name TEXT)");
      c.execute("CREATE TABLE c (id TEXT PRIMARY KEY, kind TEXT)");
      c.execute("CREATE VIRTUAL TABLE f USING fts5(text, speaker UNINDEXED, at UNINDEXED)");
      for (const auto* q : k.rows) c.execute(q);
      return Migrator::oddRow(c, k.error);
    });
    EXPECT_EQ(odd, k.odd);
  }
}

TEST(Migrator, ADaemonHoldingItsInstanceLockRefusesApplyBeforeAnyWrite) {
  Store s;
  engine::FileLock daemonLock((s.dir / "daemon.lock").string());
  ASSERT_TRUE(daemonLock.acquire());
  const auto before = testing::fileDigest(s.path);
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>()};
  EXPECT_THROW(Migrator::apply(s.path, s.backups, roster, true, std::nullopt, [](const std::string&) {}),
               backfill::BackfillRefusal);
  EXPECT_EQ(testing::fileDigest(s.path), before);
  EXPECT_FALSE(fs::exists(s.backups));
  EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
  // Once the daemon is gone the same lock file no longer refuses.
  daemonLock.release();
  EXPECT_NO_THROW(Migrator::apply(s.path, s.backups, roster, true, std::nullopt, [](const std::string&) {}));
}

TEST(Migrator, TheStepsRunAreDecidedAgainInsideTheTransaction) {
  // The plan said first is stale by the time the writer holds the store: the step was
  // already carried out by then, so apply adopts it instead of running it twice.
  Store s;
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>()};
  auto interfere = [&](const std::string& said) {
    // Another hand finishes the work once the first plan has been said.
    if (said.rfind("\n── MIGRATION PLAN", 0) != 0) return;
    EXPECT_NE(said.find("PENDING — will run"), std::string::npos);
    testing::openStore(s.path, std::nullopt)->write([](sql::Connection& w) {
      w.execute("ALTER TABLE thing ADD COLUMN shade TEXT");
      w.execute("UPDATE thing SET shade = 'blue'");
    });
  };
  auto receipt = Migrator::apply(s.path, s.backups, roster, false, std::nullopt, interfere);
  ASSERT_EQ(receipt.steps.size(), 1u);
  EXPECT_EQ(receipt.steps[0].disposition, Disposition::adopt);
  auto db = backfill::Corpus::open(s.path, std::nullopt);
  EXPECT_EQ(db->read([](sql::Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM thing WHERE shade = 'blue'"); }), 3);
}

TEST(Migrator, ADiskThatFillsMidApplyLeavesTheStoreAsItWasAndSaysSo) {
  Store s;
  const auto before = testing::fileDigest(s.path);
  const std::vector<AnyStep> roster{AnyStep::of<FillsTheDisk>()};
  try {
    Migrator::apply(s.path, s.backups, roster, false, std::nullopt, [](const std::string&) {});
    FAIL() << "a full disk must refuse";
  } catch (const Migrator::Refusal& r) {
    const std::string what = r.what();
    EXPECT_EQ(what.rfind("NOTHING WAS CHANGED: the disk holding " + s.path + " filled up", 0), 0u) << what;
    EXPECT_NE(what.find("the store is exactly as it was before it"), std::string::npos) << what;
    EXPECT_NE(what.find("backup taken first is at " + s.backups + "/data.db.pre-migration."), std::string::npos) << what;
    EXPECT_EQ(what.find("SQLite error"), std::string::npos) << what;
  }
  for (const char* side : {"-journal", "-wal"}) EXPECT_FALSE(fs::exists(s.path + side)) << side;
  EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
  EXPECT_EQ(testing::countRows(s.path, std::nullopt, "thing"), 3);
  EXPECT_EQ(testing::fileDigest(s.path), before);
}

// A second apply, for a later step, backs the store up again; the pruning must keep the
// newest copy from before each schema change, or the only way back is deleted.
TEST(Migrator, AReapplyKeepsTheNewestCopyFromBeforeEachSchemaChange) {
  Store s;
  fs::create_directories(s.backups);
  const auto copy = [&](const std::string& stamp) {
    const auto to = fs::path(s.backups) / ("data.db.pre-migration." + stamp);
    fs::copy_file(s.path, to);
    return to;
  };
  // Two copies of the unmigrated store, the older one with a stray log beside it.
  const auto oldest = copy("20250101-000000");
  testing::writeFile(oldest.string() + "-wal", "");
  const auto older = copy("20250102-000000");
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>()};
  const auto first = Migrator::apply(s.path, s.backups, roster, false, std::nullopt, [](const std::string&) {});
  // The copy the first apply took holds the unmigrated schema too: only it stays of the three.
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_FALSE(fs::exists(oldest.string() + "-wal"));
  EXPECT_FALSE(fs::exists(older));
  ASSERT_TRUE(fs::exists(first.backup));
  const auto preMigration = fs::path(s.backups) / "data.db.pre-migration.20250103-000000";
  fs::rename(first.backup, preMigration);
  testing::writeFile(preMigration.string() + "-wal", "");
  const auto sameAsNow = copy("20250104-000000");

  std::vector<std::string> said;
  const std::vector<AnyStep> later{AnyStep::of<AddShade>(), AnyStep::of<AddTint>()};
  const auto second = Migrator::apply(s.path, s.backups, later, false, std::nullopt,
                                      [&](const std::string& t) { said.push_back(t); });
  EXPECT_EQ(second.steps.size(), 1u);
  EXPECT_TRUE(fs::exists(second.backup));
  EXPECT_TRUE(fs::exists(preMigration)) << "the only copy from before the migration was pruned";
  EXPECT_TRUE(fs::exists(preMigration.string() + "-wal"));
  EXPECT_EQ(testing::countRows(preMigration.string(), std::nullopt, "thing"), 3);
  EXPECT_FALSE(fs::exists(sameAsNow)) << "an older copy of the schema just backed up is kept";
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "BACKUP  kept " + preMigration.string() + " · the newest copy from before a later schema change"),
            said.end());
}

// Nothing to run: nothing is written, so no copy of the store is taken (nor any pruned).
TEST(Migrator, AnApplyWithNothingPendingTakesNoBackup) {
  Store s;
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>()};
  const auto first = Migrator::apply(s.path, s.backups, roster, false, std::nullopt, [](const std::string&) {});
  ASSERT_TRUE(fs::exists(first.backup));
  const auto before = testing::fileDigest(s.path);
  std::vector<std::string> said;
  const auto again = Migrator::apply(s.path, s.backups, roster, false, std::nullopt,
                                     [&](const std::string& t) { said.push_back(t); });
  EXPECT_TRUE(again.steps.empty());
  EXPECT_TRUE(again.backup.empty());
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(s.backups)) copies.push_back(e.path());
  EXPECT_EQ(copies, std::vector<fs::path>{fs::path(first.backup)});
  EXPECT_EQ(testing::fileDigest(s.path), before);
  EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(s.path).path()));
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "NOTHING PENDING — no step to run, so no backup was taken and the store was not written"),
            said.end());
}

TEST(Migrator, BackupPrunesOnlyOlderCopiesOfThisStore) {
  Store s;
  fs::create_directories(s.backups);
  const std::vector<std::string> older{"data.db.pre-migration.20260101-000000", "data.db.pre-migration.20260101-000000-wal",
                                       "data.db.pre-migration.20250101-000000",
                                       // What a copy killed mid-write leaves: its working file and that file's journal.
                                       "data.db.pre-migration.20240101-000000.partial",
                                       "data.db.pre-migration.20240101-000000.partial-journal"};
  const std::vector<std::string> kept{"other.db.pre-migration.20260101-000000", "notes.txt",
                                      "data.db.pre-migration.2026010-000000", "data.db.pre-migration.2026010a-000000"};
  for (const auto& n : older) testing::writeFile(fs::path(s.backups) / n, "x");
  for (const auto& n : kept) testing::writeFile(fs::path(s.backups) / n, "x");
  std::vector<std::string> said;
  const std::vector<AnyStep> roster{AnyStep::of<AddShade>()};  // a step to run: a copy is taken
  auto receipt = Migrator::apply(s.path, s.backups, roster, false, std::nullopt,
                                 [&](const std::string& t) { said.push_back(t); });
  for (const auto& n : older) EXPECT_FALSE(fs::exists(fs::path(s.backups) / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(fs::path(s.backups) / n)) << n;
  EXPECT_NE(std::find(said.begin(), said.end(), "BACKUP  pruned 3 older copies · newest kept: " + receipt.backup), said.end());

  // A folder path that is a file refuses before anything is written.
  testing::writeFile(s.dir / "afile", "x");
  try {
    const std::vector<AnyStep> later{AnyStep::of<AddShade>(), AnyStep::of<AddTint>()};
    Migrator::apply(s.path, (s.dir / "afile").string(), later, false, std::nullopt, [](const std::string&) {});
    FAIL();
  } catch (const Migrator::Refusal& r) {
    EXPECT_NE(std::string(r.what()).find("it is a file, not a directory"), std::string::npos);
  }
}

TEST(Migrator, ReportTexts) {
  EXPECT_EQ(Migrator::human(512), "512 B");
  EXPECT_EQ(Migrator::human(1048575), "1048575 B");
  EXPECT_EQ(Migrator::human(1048576), "1.0 MB");
  EXPECT_EQ(Migrator::human(5368709120), "5.00 GB");
  EXPECT_EQ(Migrator::idColumn({}), 26u);
  EXPECT_EQ(Migrator::idColumn({std::string(30, 'x')}), 30u);
  EXPECT_TRUE(Migrator::isStamp("20260818-093000"));
  EXPECT_FALSE(Migrator::isStamp("2026081-8093000"));
  EXPECT_EQ(Tally().printed(), "—");
  EXPECT_EQ(Tally({{"a", 1}, {"b", -2}}).printed(), "a=1 · b=-2");
  EXPECT_EQ(Tally({{"a", 1}, {"a", 2}})["a"], 1);
  EXPECT_EQ(Tally()["a"], std::nullopt);
  EXPECT_EQ(Migrator::appSlot("meeting:zoom:abc:def"), "zoom");
  EXPECT_EQ(Migrator::appSlot("meeting::abc"), "(unparsed) meeting::abc");
}

TEST(Checksum, BlanksRunsOfSixtyFourLowerCaseHexDigitsOnly) {
  const std::string a(64, 'a'), b(64, 'b');
  EXPECT_EQ(Checksum::canonical("x" + a + "y"), "x" + std::string(64, '0') + "y");
  EXPECT_EQ(Checksum::canonical(std::string(63, 'a')), std::string(63, 'a'));
  EXPECT_EQ(Checksum::canonical(std::string(65, 'a')), std::string(64, '0') + "a");
  EXPECT_EQ(Checksum::canonical(std::string(64, 'A')), std::string(64, 'A'));
  // A digit carrying a combining mark is not a digit.
  EXPECT_EQ(Checksum::canonical(std::string(63, 'a') + "a\xCC\x81"), std::string(63, 'a') + "a\xCC\x81");
  EXPECT_EQ(Checksum::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempDir dir;
  testing::writeFile(dir / "one", "k = \"" + a + "\";");
  testing::writeFile(dir / "two", "k = \"" + b + "\";");
  testing::writeFile(dir / "bad", "\xff\xfe");
  EXPECT_EQ(Checksum::ofFile((dir / "one").string()), Checksum::ofFile((dir / "two").string()));
  EXPECT_THROW(Checksum::ofFile((dir / "bad").string()), quorvan::Error);
  EXPECT_THROW(Checksum::ofFile((dir / "missing").string()), quorvan::Error);
}

TEST(StoreKeyInput, ReadsOnePipedKeyAndRefusesEmptyInput) {
  struct Case {
    std::string bytes;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases{{"secret", "secret"},       {"secret\n", "secret"}, {"secret\r\n", "secret"},
                                {"secret\n\n", "secret\n"}, {" sp ", " sp "},       {"", std::nullopt},
                                {"\n", std::nullopt},       {"a\xff", "a\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::close(fds[1]);
    if (c.key) {
      EXPECT_EQ(StoreKeyInput::fromStandardInput(fds[0]), *c.key);
    } else {
      EXPECT_THROW(StoreKeyInput::fromStandardInput(fds[0]), StoreKeyInput::Refusal);
    }
    ::close(fds[0]);
  }
}

TEST(Corpus, RawTextFingerprintSeparatesItsFields) {
  // Row 1 holding "2b" and row 12 holding "b" run together into the same bytes without a
  // separator; they must not fingerprint alike.
  auto fingerprint = [](std::int64_t rowid, const std::string& text) {
    TempDir dir;
    const auto path = (dir / "s.db").string();
    auto db = testing::openStore(path, std::nullopt);
    db->write([&](sql::Connection& c) {
      c.execute("CREATE VIRTUAL TABLE moment_text USING fts5(text)");
      c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {rowid, text});
    });
    return backfill::Corpus::rawTextHash(*db);
  };
  EXPECT_NE(fingerprint(1, "2b"), fingerprint(12, "b"));
  EXPECT_EQ(fingerprint(1, "2b"), fingerprint(1, "2b"));
}

}  // namespace
}  // namespace quorvan::migrations

namespace quorvan::migrations {
namespace {

TEST(Roster, ListsEveryStepInRunOrderAndFindsOneByItsExactId) {
  std::vector<std::string> ids;
  for (const auto& s : Roster::all()) ids.push_back(s.id);
  const std::vector<std::string> expected{
      "V003_ValuesAsStored",
      "V004_ChapterDwellBackfill",   "V013_RunsWithoutTimeAside", "V014_RuleKindRename",      "V015_StoredRowValues",     "V016_OddTypedValues",      "V017_CleanTextBackfill",
      "V018_TitlesWithoutText",      "V019_TicketStatusFilters",    "V020_LinesWithoutMeeting", "V021_ExemplarEchoRepair",  "V022_RecleanHeal",
      "V023_MeetingTable",           "V024_UtteranceMeetingSidecar", "V025_FlightRecorderOut",
      "V026_SessionPrompts",         "V027_RecallIndex",         "V028_SessionConversation",
      "V029_ModsRename",             "V030_NoteIndexRebuild",    "V031_SessionFacts",
      "V032_UnnamedFarLines"};
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(Roster::step("V017_CleanTextBackfill")->order, 17);
  EXPECT_FALSE(Roster::step("v017_cleantextbackfill"));
  EXPECT_FALSE(Roster::step("V016_Nothing"));
}

}  // namespace
}  // namespace quorvan::migrations
