// The database-access layer on real files: WAL concurrency of the pool, busy
// timeouts, rollback on exceptions, statement caching, row decoding, the online
// backup between two keyed files, and read-only opens that never create a file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanSQL/DatabasePool.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace {

using namespace quorvan::sql;
using quorvan::testing::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Configuration keyed(const std::string& pass, std::optional<double> busy = std::nullopt) {
  Configuration c;
  c.passphrase = pass;
  c.busyTimeoutSeconds = busy;
  c.maximumReaderCount = 8;
  c.prepareDatabase = [](Connection& db) { db.execute("PRAGMA foreign_keys = ON"); };
  return c;
}

// A one-shot gate threads can wait on.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard g(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock g(m);
    cv.wait(g, [&] { return open; });
  }
};

TEST(DatabasePool, ReadersSeeCommittedStateWhileTheWriterWrites) {
  TempDir dir;
  DatabasePool pool((dir / "t.db").string(), keyed("k"));
  EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::string>("PRAGMA journal_mode"); }), "wal");
  pool.write([](Connection& c) {
    c.execute("CREATE TABLE t (v INTEGER NOT NULL)");
    c.execute("INSERT INTO t (v) VALUES (?)", {1});
  });

  Gate inWrite, finish;
  auto writer = std::async(std::launch::async, [&] {
    pool.write([&](Connection& c) {
      c.execute("INSERT INTO t (v) VALUES (?)", {2});
      inWrite.release();
      finish.wait();  // hold the write transaction open
    });
  });
  inWrite.wait();
  // The read neither waits for the open write nor sees its uncommitted row.
  auto count = pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); });
  EXPECT_EQ(count, 1);
  finish.release();
  writer.get();
  EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 2);
}

TEST(DatabasePool, RunsUpToEightReadersAtOnceAndNoMore) {
  TempDir dir;
  DatabasePool pool((dir / "t.db").string(), keyed("k"));
  pool.write([](Connection& c) { c.execute("CREATE TABLE t (v)"); });

  std::atomic<int> inside{0}, peak{0};
  Gate allIn;
  std::vector<std::future<void>> reads;
  for (int i = 0; i < 12; ++i) {
    reads.push_back(std::async(std::launch::async, [&] {
      pool.read([&](Connection& c) {
        c.scalar<std::int64_t>("SELECT COUNT(*) FROM t");
        int now = ++inside;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        if (now == 8) allIn.release();
        allIn.wait();  // the first eight meet here together
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
      });
    }));
  }
  for (auto& r : reads) r.get();
  EXPECT_EQ(peak.load(), 8);
  EXPECT_EQ(pool.readerCount(), 8);
  // Every reader is prepared like the writer.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("PRAGMA foreign_keys"); }), 1);
}

// A read in a lane goes to the reader that last served the lane while that one is idle,
// whichever reader was handed back last; a read in no lane takes the one handed back
// last; a lane whose reader is busy is served by another.
TEST(DatabasePool, AReadLaneKeepsToItsReaderWhileThatOneIsIdle) {
  TempDir dir;
  DatabasePool pool((dir / "t.db").string(), keyed("k"));
  pool.write([](Connection& c) { c.execute("CREATE TABLE t (v)"); });
  const auto reader = [&](int lane) {
    const DatabasePool::ReadLane in(lane);
    return pool.read([](Connection& c) { return &c; });
  };
  // Two readers at once, the lane's handed back first.
  const Connection* laned = nullptr;
  const Connection* other = nullptr;
  Gate laneIn, otherIn, laneOut;
  auto first = std::async(std::launch::async, [&] {
    const DatabasePool::ReadLane in(1);
    pool.read([&](Connection& c) {
      laned = &c;
      laneIn.release();
      otherIn.wait();
    });
    laneOut.release();
  });
  auto second = std::async(std::launch::async, [&] {
    laneIn.wait();
    pool.read([&](Connection& c) {
      other = &c;
      otherIn.release();
      laneOut.wait();
    });
  });
  first.get();
  second.get();
  ASSERT_NE(laned, other);
  EXPECT_EQ(reader(0), other);  // no lane: the one handed back last
  EXPECT_EQ(reader(1), laned);  // its lane's, from under the other
  EXPECT_EQ(reader(2), laned);  // a lane never served yet: the one handed back last
  // The lane's reader busy (a read inside a read): another serves the inner read.
  const Connection* inner = nullptr;
  {
    const DatabasePool::ReadLane in(1);
    pool.read([&](Connection& outer) {
      EXPECT_EQ(&outer, laned);
      inner = pool.read([](Connection& c) { return &c; });
    });
  }
  EXPECT_EQ(inner, other);
  EXPECT_EQ(reader(0), laned);
  EXPECT_EQ(reader(1), laned);
  EXPECT_EQ(pool.readerCount(), 2);
}

// Four readers opened at once, each having read the whole of a 1.2 MB table: once they
// are all back, the pages they keep are held within the pool's budget; without one,
// each keeps its own copy. With an idle time the burst keeps its pages, and a read
// that ends once the readers have been idle that long brings them within the budget.
// Reads after the release still answer from the file.
TEST(DatabasePool, IdleReadersHoldOnePageBudgetBetweenThem) {
  constexpr int kBudgetKiB = 512;
  struct Case {
    int budget;
    double idleSeconds;
  };
  for (const auto [budget, idleSeconds] : {Case{kBudgetKiB, 0}, Case{0, 0}, Case{kBudgetKiB, 0.3}}) {
    SCOPED_TRACE("budget " + std::to_string(budget) + ", idle " + std::to_string(idleSeconds));
    TempDir dir;
    auto config = keyed("k");
    config.maximumReaderCount = 4;
    config.readerPageBudgetKiB = budget;
    config.readerIdleReleaseSeconds = idleSeconds;
    config.prepareDatabase = [](Connection& db) { db.execute("PRAGMA cache_size = -" + std::to_string(kBudgetKiB)); };
    DatabasePool pool((dir / "t.db").string(), config);
    pool.write([](Connection& c) {
      c.execute("CREATE TABLE t (v BLOB)");
      for (int i = 0; i < 300; ++i) c.execute("INSERT INTO t (v) VALUES (randomblob(4000))");
    });
    std::atomic<int> inside{0};
    Gate allIn;
    std::vector<std::future<std::int64_t>> reads;
    for (int i = 0; i < 4; ++i)
      reads.push_back(std::async(std::launch::async, [&] {
        return pool.read([&](Connection& c) {
          // hex() reads every blob whole (length() alone would not load them).
          const auto bytes = *c.scalar<std::int64_t>("SELECT SUM(length(hex(v))) / 2 FROM t");
          if (++inside == 4) allIn.release();
          allIn.wait();
          return bytes;
        });
      }));
    for (auto& r : reads) EXPECT_EQ(r.get(), 300 * 4000) << "budget " << budget;
    ASSERT_EQ(pool.readerCount(), 4);
    if (budget > 0 && idleSeconds > 0) {
      EXPECT_GT(pool.idleReaderCacheBytes(), std::int64_t{kBudgetKiB} * 1024 * 3) << "the burst's readers stay warm";
      std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds + 0.1));
      (void)pool.read([](Connection& c) { return c.scalar<std::int64_t>("SELECT 1"); });
    }
    if (budget > 0)
      EXPECT_LE(pool.idleReaderCacheBytes(), std::int64_t{budget} * 1024 * 11 / 10);
    else
      EXPECT_GT(pool.idleReaderCacheBytes(), std::int64_t{kBudgetKiB} * 1024 * 3) << "no budget";
    EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 300);
  }
}

// A scan of a whole table caches no more than the scan's few pages, in a read, and the
// connection's own cache size is back after it; a plain read of the same table fills
// the cache, and a write transaction keeps its cache size through a scan.
TEST(ScanPages, AScanCachesFewPagesAndLeavesTheCacheSizeAsItWas) {
  TempDir dir;
  auto config = keyed("k");
  config.prepareDatabase = [](Connection& db) { db.execute("PRAGMA cache_size = -16384"); };
  DatabasePool pool((dir / "t.db").string(), config);
  pool.write([](Connection& c) {
    c.execute("CREATE TABLE t (v BLOB)");
    for (int i = 0; i < 1500; ++i) c.execute("INSERT INTO t (v) VALUES (randomblob(4000))");
  });
  const auto cached = [](Connection& c) {
    int used = 0, highest = 0;
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
  };
  struct Case {
    bool scan;
    bool fills;
  };
  for (const auto& k : {Case{true, false}, Case{false, true}}) {
    pool.read([&](Connection& c) {
      c.execute("PRAGMA cache_size = -16384");
      c.execute("PRAGMA shrink_memory");
      std::optional<ScanPages> scan;
      if (k.scan) scan.emplace(c);
      EXPECT_EQ(*c.scalar<std::int64_t>("PRAGMA cache_size"), k.scan ? -ScanPages::defaultKiB : -16384);
      EXPECT_EQ(*c.scalar<std::int64_t>("SELECT SUM(length(hex(v))) FROM t"), 1500 * 8000);
      if (k.fills) {
        EXPECT_GT(cached(c), 4 << 20);
      } else {
        EXPECT_LT(cached(c), 3 << 20);
      }
      scan.reset();
      EXPECT_EQ(*c.scalar<std::int64_t>("PRAGMA cache_size"), -16384);
    });
  }
  pool.write([&](Connection& c) {
    c.execute("INSERT INTO t (v) VALUES (x'00')");
    const ScanPages scan(c);
    EXPECT_EQ(*c.scalar<std::int64_t>("PRAGMA cache_size"), -16384);
  });
}

// The writer caches the pages a write touched; once it has been quiet a while, the
// next read ends by giving them back, while a read just after a write leaves them (the
// next write may want them). Without the setting it keeps them.
TEST(DatabasePool, AWriterQuietForAWhileGivesItsPagesBackAtTheNextRead) {
  for (const double quiet : {0.5, 0.0}) {
    TempDir dir;
    auto config = keyed("k");
    config.writerIdleReleaseSeconds = quiet;
    config.prepareDatabase = [](Connection& db) { db.execute("PRAGMA cache_size = -4096"); };
    DatabasePool pool((dir / "t.db").string(), config);
    pool.write([](Connection& c) {
      c.execute("CREATE TABLE t (v BLOB)");
      for (int i = 0; i < 300; ++i) c.execute("INSERT INTO t (v) VALUES (randomblob(4000))");
    });
    const auto held = pool.writerCacheBytes();
    ASSERT_GT(held, 512 * 1024) << "quiet " << quiet;
    pool.read([](Connection& c) { c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); });
    EXPECT_GE(pool.writerCacheBytes(), held) << "a read just after the write, quiet " << quiet;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    pool.read([](Connection& c) { c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); });
    if (quiet > 0)
      EXPECT_LT(pool.writerCacheBytes(), held / 4);
    else
      EXPECT_GE(pool.writerCacheBytes(), held);
    pool.write([](Connection& c) { c.execute("INSERT INTO t (v) VALUES (x'00')"); });
    EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 301);
  }
}

// A writer that keeps writing, as the capture does every few seconds, is never quiet:
// once a span has passed, a write that ends it with little time spent writing in it
// leaves the writer its pages used most lately, up to the kept size, where a writer
// busy through the span (a burst) or one with no kept size keeps all it cached. Every
// row is still there after.
TEST(DatabasePool, AWriterWritingOnlyLightlyKeepsItsPagesUsedMostLately) {
  constexpr int kKeptKiB = 256;
  constexpr double kSpan = 0.5;
  struct Case {
    int keptKiB;
    double busySeconds;  // time the write ending the span holds the writer
    bool keepsAll;
  };
  for (const auto [keptKiB, busySeconds, keepsAll] :
       {Case{kKeptKiB, 0, false}, Case{kKeptKiB, 0.3, true}, Case{0, 0, true}}) {
    SCOPED_TRACE("kept " + std::to_string(keptKiB) + " KiB, busy " + std::to_string(busySeconds) + " s");
    TempDir dir;
    auto config = keyed("k");
    config.writerIdleReleaseSeconds = kSpan;
    config.writerKeptKiB = keptKiB;
    config.prepareDatabase = [](Connection& db) {
      db.execute("PRAGMA cache_size = -4096");
      db.execute("PRAGMA synchronous = NORMAL");  // no sync per commit: a light write stays light
    };
    DatabasePool pool((dir / "t.db").string(), config);
    pool.write([](Connection& c) {
      c.execute("CREATE TABLE t (v BLOB)");
      for (int i = 0; i < 300; ++i) c.execute("INSERT INTO t (v) VALUES (randomblob(4000))");
    });
    const auto held = pool.writerCacheBytes();
    ASSERT_GT(held, 1024 * 1024);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSpan + 0.1));
    pool.write([busy = busySeconds](Connection& c) {
      c.execute("INSERT INTO t (v) VALUES (x'00')");
      std::this_thread::sleep_for(std::chrono::duration<double>(busy));
    });
    if (keepsAll) {
      EXPECT_GE(pool.writerCacheBytes(), held);
    } else {
      EXPECT_LE(pool.writerCacheBytes(), std::int64_t{keptKiB} * 1024 * 5 / 4);
      EXPECT_GE(pool.writerCacheBytes(), std::int64_t{keptKiB} * 1024 / 2) << "the pages used most lately stay";
    }
    pool.write([](Connection& c) { c.execute("INSERT INTO t (v) VALUES (randomblob(4000))"); });
    EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 302);
    EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT SUM(length(v)) FROM t"); }),
              301 * 4000 + 1);
  }
}

// Writes of 16 KB each, 2 MB in all: with a bound on the log, the log is folded back
// whole and cut to nothing whenever it passes the bound, and every row is still there;
// without one the log keeps all of it. A reader on an older snapshot holds a fold back
// (the write behind it is not held up for long), and the next write after it folds.
TEST(DatabasePool, AWriteFoldsTheLogBackOnceItPassesItsBound) {
  constexpr std::int64_t kBound = 256 * 1024;
  const auto logBytes = [](const fs::path& db) {
    std::error_code ec;
    const auto n = fs::file_size(db.string() + "-wal", ec);
    return ec ? std::int64_t{0} : static_cast<std::int64_t>(n);
  };
  for (const std::int64_t bound : {kBound, std::int64_t{0}}) {
    TempDir dir;
    auto config = keyed("k", 5.0);
    config.logFoldBytes = bound;
    config.logFoldEverySeconds = 0;
    config.prepareDatabase = [](Connection& db) {
      db.execute("PRAGMA wal_autocheckpoint = 100000");
      db.execute("PRAGMA synchronous = NORMAL");  // no sync per commit: the test is about sizes
    };
    DatabasePool pool((dir / "t.db").string(), config);
    pool.write([](Connection& c) { c.execute("CREATE TABLE t (v BLOB)"); });
    std::int64_t largest = 0;
    for (int i = 0; i < 128; ++i) {
      pool.write([](Connection& c) { c.execute("INSERT INTO t (v) VALUES (randomblob(16000))"); });
      largest = std::max(largest, logBytes(dir / "t.db"));
    }
    EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 128);
    if (bound > 0) {
      EXPECT_GT(pool.logFoldsBySize(), 0);
      EXPECT_LT(largest, bound + 40 * 1024) << "the log's largest size";
    } else {
      EXPECT_EQ(pool.logFoldsBySize(), 0);
      EXPECT_GT(largest, 2'000'000) << "the log's largest size";
    }
  }

  // A reader that stays on its snapshot keeps the fold from finishing; the writes go on.
  TempDir dir;
  auto config = keyed("k", 5.0);
  config.logFoldBytes = kBound;
  config.logFoldEverySeconds = 0;
  config.logFoldWaitMilliseconds = 10;
  config.prepareDatabase = [](Connection& db) { db.execute("PRAGMA synchronous = NORMAL"); };
  DatabasePool pool((dir / "t.db").string(), config);
  pool.write([](Connection& c) { c.execute("CREATE TABLE t (v BLOB)"); });
  Gate reading, done;
  auto reader = std::async(std::launch::async, [&] {
    return pool.read([&](Connection& c) {
      const auto n = *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t");
      reading.release();
      done.wait();
      return n;
    });
  });
  reading.wait();
  const auto start = Clock::now();
  for (int i = 0; i < 30; ++i)
    pool.write([](Connection& c) { c.execute("INSERT INTO t (v) VALUES (randomblob(16000))"); });
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(pool.logFoldsBySize(), 0);
  EXPECT_GT(logBytes(dir / "t.db"), kBound);
  done.release();
  EXPECT_EQ(reader.get(), 0);
  pool.write([](Connection& c) { c.execute("INSERT INTO t (v) VALUES (randomblob(16000))"); });
  EXPECT_EQ(pool.logFoldsBySize(), 1);
  EXPECT_EQ(logBytes(dir / "t.db"), 0);
  EXPECT_EQ(pool.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 31);
}

TEST(DatabasePool, BusyTimeoutWaitsThenFailsWithTheEnginesBusyError) {
  TempDir dir;
  const auto path = (dir / "t.db").string();
  DatabasePool holder(path, keyed("k"));
  holder.write([](Connection& c) { c.execute("CREATE TABLE t (v)"); });

  struct Case {
    std::optional<double> timeout;
    double minSeconds, maxSeconds;
  };
  for (const Case& cs : {Case{0.3, 0.25, 5.0}, Case{std::nullopt, 0.0, 1.0}}) {
    DatabasePool other(path, keyed("k", cs.timeout));
    Gate inWrite, finish;
    auto hold = std::async(std::launch::async, [&] {
      holder.write([&](Connection& c) {
        c.execute("INSERT INTO t VALUES (1)");
        inWrite.release();
        finish.wait();
      });
    });
    inWrite.wait();
    auto start = Clock::now();
    try {
      other.write([](Connection& c) { c.execute("INSERT INTO t VALUES (2)"); });
      ADD_FAILURE() << "the second writer should have failed";
    } catch (const SQLError& e) {
      EXPECT_EQ(e.code(), SQLITE_BUSY);
      EXPECT_EQ(e.message(), "database is locked");
    }
    double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, cs.minSeconds);
    EXPECT_LE(waited, cs.maxSeconds);
    finish.release();
    hold.get();
  }

  // A lock released within the timeout lets the waiting writer through.
  DatabasePool patient(path, keyed("k", 5.0));
  Gate inWrite;
  auto hold = std::async(std::launch::async, [&] {
    holder.write([&](Connection&) {
      inWrite.release();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
  });
  inWrite.wait();
  EXPECT_NO_THROW(patient.write([](Connection& c) { c.execute("INSERT INTO t VALUES (3)"); }));
  hold.get();
}

TEST(DatabaseWriter, AnExceptionRollsTheTransactionBack) {
  TempDir dir;
  DatabasePool pool((dir / "t.db").string(), keyed("k"));
  DatabaseQueue memory(std::nullopt, keyed("k"));
  for (DatabaseWriter* db : std::vector<DatabaseWriter*>{&pool, &memory}) {
    const auto writesBefore = db->writeCount();
    db->write([](Connection& c) { c.execute("CREATE TABLE t (v INTEGER PRIMARY KEY)"); });
    EXPECT_THROW(db->write([](Connection& c) {
      c.execute("INSERT INTO t VALUES (1)");
      throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    // A failing statement rolls back what came before it in the same write.
    EXPECT_THROW(db->write([](Connection& c) {
      c.execute("INSERT INTO t VALUES (2)");
      c.execute("INSERT INTO t VALUES (2)");
    }),
                 SQLError);
    // A nested write that throws undoes only itself.
    db->write([](Connection& c) {
      c.execute("INSERT INTO t VALUES (3)");
      try {
        c.transaction([](Connection& n) {
          n.execute("INSERT INTO t VALUES (4)");
          throw std::runtime_error("inner");
        });
      } catch (const std::runtime_error&) {
      }
    });
    auto rows = db->read([](Connection& c) { return c.column<std::int64_t>("SELECT v FROM t ORDER BY v"); });
    EXPECT_EQ(rows, std::vector<std::int64_t>{3});
    // A read and a write from inside a write run on the writer and see its changes.
    db->write([&](Connection& c) {
      c.execute("INSERT INTO t VALUES (5)");
      EXPECT_EQ(db->read([](Connection& r) { return *r.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 2);
      db->write([](Connection& w) { w.execute("INSERT INTO t VALUES (6)"); });
    });
    EXPECT_EQ(db->read([](Connection& r) { return *r.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 3);
    // Every write call counts, rolled back or nested included; reads never do.
    EXPECT_EQ(db->writeCount(), writesBefore + 6);
  }
}

TEST(Connection, CachesEachStatementTextOnceAndSurvivesSchemaChanges) {
  auto c = Connection::open(std::nullopt);
  c->execute("CREATE TABLE t (a INTEGER, b TEXT)");
  const auto before = c->cachedStatementCount();
  for (int i = 0; i < 50; ++i) c->execute("INSERT INTO t (a, b) VALUES (?, ?)", {i, "x"});
  EXPECT_EQ(c->cachedStatementCount(), before + 1);
  EXPECT_EQ(*c->scalar<std::int64_t>("SELECT COUNT(*) FROM t WHERE a >= ?", {10}), 40);
  EXPECT_EQ(c->cachedStatementCount(), before + 2);
  // A cached statement is re-prepared by the engine after the schema changes.
  c->execute("ALTER TABLE t ADD COLUMN c INTEGER NOT NULL DEFAULT 7");
  auto row = c->queryOne("SELECT * FROM t WHERE a = ?", {3});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get<std::int64_t>("c"), 7);
  // Scripts of several statements run whole and are not cached.
  const auto n = c->cachedStatementCount();
  c->execute("CREATE TABLE u (x); INSERT INTO u VALUES (1); INSERT INTO u VALUES (2);");
  EXPECT_EQ(*c->scalar<std::int64_t>("SELECT SUM(x) FROM u"), 3);
  EXPECT_EQ(c->cachedStatementCount(), n + 1);
  // Arguments never reach a script, and their count must match the placeholders.
  EXPECT_THROW(c->execute("INSERT INTO u VALUES (?); INSERT INTO u VALUES (?)", {1, 2}), SQLError);
  EXPECT_THROW(c->execute("INSERT INTO u VALUES (?)", {}), SQLError);
  EXPECT_THROW(c->execute("INSERT INTO u VALUES (?)", {1, 2}), SQLError);
}

TEST(Connection, AFullCacheNeverFinalizesAStatementStillBeingStepped) {
  auto c = Connection::open(std::nullopt);
  c->execute("CREATE TABLE t (v INTEGER)");
  for (int i = 0; i < 40; ++i) c->execute("INSERT INTO t VALUES (?)", {i});
  // Fill the cache to one short of its limit with distinct texts.
  for (std::size_t i = c->cachedStatementCount(); i + 1 < Connection::kStatementCacheLimit; ++i)
    c->scalar<std::int64_t>("SELECT " + std::to_string(i));
  ASSERT_EQ(c->cachedStatementCount(), Connection::kStatementCacheLimit - 1);

  // The outer read takes the last slot; each nested read needs a new one.
  int outer = 0;
  std::int64_t nested = 0;
  c->forEach("SELECT v FROM t ORDER BY v", {}, [&](const Row& r) {
    ++outer;
    nested += *c->scalar<std::int64_t>("SELECT COUNT(*) + " + std::to_string(1000 + outer) + " FROM t WHERE v <= ?",
                                       {r.get<std::int64_t>(0)});
    // The same text again, nested: it gets a statement of its own.
    EXPECT_EQ(c->query("SELECT v FROM t ORDER BY v").size(), 40u);
  });
  EXPECT_EQ(outer, 40);
  std::int64_t want = 0;
  for (int i = 1; i <= 40; ++i) want += i + 1000 + i;
  EXPECT_EQ(nested, want);
  EXPECT_LE(c->cachedStatementCount(), Connection::kStatementCacheLimit);
  // A query never silently drops the rows of a script.
  EXPECT_THROW(c->query("SELECT 1; SELECT 2"), SQLError);
  EXPECT_THROW(c->queryOne("SELECT 1; SELECT 2"), SQLError);
}

TEST(DatabasePool, AReaderThatMetADamagedPageIsNotReused) {
  TempDir dir;
  const auto path = (dir / "t.db").string();
  const std::string pad(1500, 'x');
  constexpr int kRows = 240;
  {
    DatabasePool pool(path, keyed("k"));
    pool.write([&](Connection& c) {
      c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, pad TEXT NOT NULL)");
      for (int i = 1; i <= kRows; ++i) c.execute("INSERT INTO t VALUES (?, ?)", {i, pad});
    });
    pool.writeWithoutTransaction([](Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
  }
  // Damage one leaf page in the middle of the file.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 60 + 200);
    const std::string junk(64, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto config = keyed("k");
  config.maximumReaderCount = 1;  // every read goes through the same pool slot
  DatabasePool pool(path, config);
  int failed = 0;
  for (int i = 1; i <= kRows; ++i) {
    try {
      pool.read([&](Connection& c) { return c.scalar<std::string>("SELECT pad FROM t WHERE id = ?", {i}); });
    } catch (const SQLError&) {
      ++failed;
    }
  }
  // Only the rows on the damaged page are lost.
  EXPECT_GE(failed, 1);
  EXPECT_LE(failed, 3);
}

TEST(Row, DecodesEveryStorageClassAndRefusesMisfits) {
  auto c = Connection::open(std::nullopt);
  c->execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n)");
  const Blob bytes{0, 1, 2, 255};
  c->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", {true, 2.5, std::string("it's; DROP TABLE t"), bytes, nullptr});
  c->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", {std::int64_t{1} << 40, 3, "", Blob{}, std::optional<int>()});
  auto rows = c->query("SELECT * FROM t ORDER BY rowid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].get<bool>("i"));
  EXPECT_EQ(rows[0].get<double>("r"), 2.5);
  EXPECT_EQ(rows[0].get<std::string>("s"), "it's; DROP TABLE t");  // bound, never spliced
  EXPECT_EQ(rows[0].get<Blob>("b"), bytes);
  EXPECT_EQ(rows[0].get<std::optional<std::string>>("n"), std::nullopt);
  EXPECT_EQ(rows[1].get<std::int64_t>(0), std::int64_t{1} << 40);
  EXPECT_EQ(rows[1].get<double>("r"), 3.0);
  EXPECT_EQ(rows[1].get<Blob>("b"), Blob{});  // an empty blob is not NULL
  EXPECT_FALSE(rows[1].isNull("b"));
  EXPECT_THROW(rows[0].get<std::string>("n"), RowDecodingError);
  EXPECT_THROW(rows[0].get<std::int64_t>("s"), RowDecodingError);
  EXPECT_THROW(rows[0].get<std::int64_t>("nope"), RowDecodingError);
  EXPECT_THROW(rows[0].get<std::int64_t>(9), RowDecodingError);
}

TEST(RowView, ReadsBlobsInPlaceAndRefusesMisfits) {
  auto c = Connection::open(std::nullopt);
  c->execute("CREATE TABLE t (i INTEGER, b BLOB, s TEXT, n)");
  const Blob bytes{0, 1, 2, 255};
  c->execute("INSERT INTO t VALUES (?, ?, ?, ?)", {std::int64_t{1} << 40, bytes, std::string("ab"), nullptr});
  c->execute("INSERT INTO t VALUES (?, ?, ?, ?)", {2.0, Blob{}, std::string(), 7});
  std::vector<std::int64_t> ints;
  std::vector<Blob> blobs, texts;
  c->forEachView("SELECT i, b, s, n FROM t ORDER BY rowid", {}, [&](const RowView& r) {
    EXPECT_EQ(r.size(), 4u);
    ints.push_back(r.integer(0));
    blobs.emplace_back(r.blob(1).begin(), r.blob(1).end());
    texts.emplace_back(r.blob(2).begin(), r.blob(2).end());  // a text reads as its bytes
    if (r.isNull(3)) {
      EXPECT_THROW(r.integer(3), RowDecodingError);
      EXPECT_THROW(r.blob(3), RowDecodingError);
    }
    EXPECT_THROW(r.integer(1), RowDecodingError);  // a blob is no number
  });
  EXPECT_EQ(ints, (std::vector<std::int64_t>{std::int64_t{1} << 40, 2}));
  EXPECT_EQ(blobs, (std::vector<Blob>{bytes, Blob{}}));  // an empty blob is an empty span, not NULL
  EXPECT_EQ(texts, (std::vector<Blob>{Blob{'a', 'b'}, Blob{}}));
  EXPECT_THROW(c->forEachView("SELECT 1; SELECT 2", {}, [](const RowView&) {}), SQLError);
}

bool beginsLikePlainSQLite(const fs::path& p) {
  return quorvan::testing::readFile(p).rfind(std::string("SQLite format 3\0", 16), 0) == 0;
}

TEST(Backup, CopiesBetweenTwoKeyedFiles) {
  TempDir dir;
  const auto src = (dir / "src.db").string(), dst = (dir / "dst.db").string();
  {
    DatabasePool from(src, keyed("source pass"));
    from.write([](Connection& c) {
      c.execute("CREATE TABLE t (v TEXT)");
      for (int i = 0; i < 500; ++i) c.execute("INSERT INTO t VALUES (?)", {"row " + std::to_string(i)});
    });
    DatabaseQueue to(dst, keyed("destination pass"));
    to.write([](Connection& c) { c.execute("CREATE TABLE old (x)"); });
    backup(from, to, 7);
    EXPECT_EQ(to.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 500);
    EXPECT_FALSE(to.read([](Connection& c) {
      return c.scalar<std::string>("SELECT name FROM sqlite_master WHERE name = 'old'").has_value();
    }));
  }
  EXPECT_FALSE(beginsLikePlainSQLite(src));
  EXPECT_FALSE(beginsLikePlainSQLite(dst));
  DatabaseQueue again(dst, keyed("destination pass"));
  EXPECT_EQ(again.read([](Connection& c) { return *c.scalar<std::string>("SELECT v FROM t WHERE rowid = 500"); }),
            "row 499");
  EXPECT_THROW(DatabaseQueue(dst, keyed("source pass")).read([](Connection& c) {
    c.execute("SELECT COUNT(*) FROM sqlite_master");
  }),
               SQLError);
}

TEST(Backup, GivesUpOnASourceThatStaysLockedPastItsDeadline) {
  TempDir dir;
  const auto src = (dir / "src.db").string(), dst = (dir / "dst.db").string();
  DatabaseQueue from(src, keyed("k"));  // rollback journal: an exclusive lock keeps readers out
  from.write([](Connection& c) { c.execute("CREATE TABLE t (v)"); });
  auto holder = Connection::open(src);
  holder->key("k");
  holder->execute("BEGIN EXCLUSIVE");
  holder->execute("INSERT INTO t VALUES (1)");
  DatabaseQueue to(dst, keyed("k"));
  const auto start = Clock::now();
  try {
    backup(from, to, -1, 0.2);
    ADD_FAILURE() << "the backup should have given up";
  } catch (const SQLError& e) {
    EXPECT_TRUE(e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED) << e.what();
    EXPECT_NE(e.message().find("stayed locked"), std::string::npos);
  }
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  // The destination is free again once the backup gave up.
  EXPECT_NO_THROW(to.write([](Connection& c) { c.execute("CREATE TABLE u (x)"); }));
  holder->execute("COMMIT");
}

// A backup put back under a running store: a connection opened after the file was put
// back opens that file, finds no log beside it yet (it makes one), and the backup's log is
// then copied in over it. That connection is the file's only one: an ordinary one folds
// the log it never read away as it closes, and the rows only the log held go with it. A
// look opened not to fold, and a pool's reader, leave it; a pool over its own file still
// folds its log in as it closes.
TEST(Connection, ALogCopiedInUnderALookIsLeftForTheNextOpenNotFoldedAway) {
  TempDir dir;
  // The backup: two rows in its file, three more only in its log.
  fs::create_directories(dir / "backup");
  fs::create_directories(dir / "copy");
  {
    auto w = Connection::open((dir / "backup" / "s.db").string());
    w->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1), (2);");
    w->execute("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0;");
    w->execute("INSERT INTO t VALUES (3), (4), (5);");
    for (const char* side : {"s.db", "s.db-wal"}) fs::copy_file(dir / "backup" / side, dir / "copy" / side);
  }
  const auto rows = [](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); };
  enum class Who { look, ordinary, poolReader, ownPool };
  struct Case {
    const char* what;
    Who who;
    std::int64_t rowsAfter;
  };
  const Case cases[] = {
      {"a look opened not to fold keeps the log copied in", Who::look, 5},
      {"a pool's reader keeps it", Who::poolReader, 5},
      {"an ordinary connection folds it away: what the look is kept from", Who::ordinary, 2},
      {"a pool over its own file folds its log in as ever", Who::ownPool, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto live = dir / c.what;
    fs::create_directories(live);
    const auto file = (live / "s.db").string();
    const auto putBack = [&](const std::function<std::int64_t()>& read) {
      fs::copy_file(dir / "copy" / "s.db", live / "s.db");
      EXPECT_EQ(read(), 2);
      fs::copy_file(dir / "copy" / "s.db-wal", live / "s.db-wal", fs::copy_options::overwrite_existing);
    };
    if (c.who == Who::look || c.who == Who::ordinary) {
      OpenFlags flags;
      flags.foldLogOnClose = c.who == Who::ordinary;
      std::unique_ptr<Connection> look;
      putBack([&] {
        look = Connection::open(file, flags);
        return rows(*look);
      });
      look.reset();
    } else {
      DatabasePool pool(file, Configuration{});
      pool.write([](Connection& w) { w.execute("CREATE TABLE t (v); INSERT INTO t VALUES (0);"); });
      if (c.who == Who::poolReader) {
        for (const char* side : {"s.db", "s.db-wal", "s.db-shm"}) fs::remove(live / side);
        putBack([&] { return pool.read(rows); });
      } else {
        pool.write([](Connection& w) { w.execute("INSERT INTO t VALUES (1)"); });
        EXPECT_EQ(pool.read(rows), 2);
      }
    }
    if (c.who == Who::ownPool) {
      EXPECT_FALSE(fs::exists(live / "s.db-wal")) << "the pool's close folds its log into its file";
    }
    auto again = Connection::open(file);
    EXPECT_EQ(rows(*again), c.rowsAfter);
  }
}

TEST(ReadOnly, NeverCreatesAFileAndNeverWrites) {
  TempDir dir;
  const auto missing = dir / "missing.db";
  Configuration ro;
  ro.readOnly = true;
  EXPECT_THROW(DatabaseQueue(missing.string(), ro), SQLError);
  Configuration roKeyed = keyed("k");
  roKeyed.readOnly = true;
  EXPECT_THROW(DatabaseQueue(missing.string(), roKeyed), SQLError);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Another program's plain SQLite file opens unkeyed and read-only.
  const auto plain = dir / "plain.db";
  {
    auto c = Connection::open(plain.string());
    c->execute("CREATE TABLE t (v); INSERT INTO t VALUES ('hello');");
  }
  const auto before = quorvan::testing::readFile(plain);
  DatabaseQueue reader(plain.string(), ro);
  EXPECT_TRUE(reader.isReadOnly());
  EXPECT_EQ(reader.read([](Connection& c) { return *c.scalar<std::string>("SELECT v FROM t"); }), "hello");
  try {
    reader.write([](Connection& c) { c.execute("INSERT INTO t VALUES ('no')"); });
    ADD_FAILURE() << "a read-only connection wrote";
  } catch (const SQLError& e) {
    EXPECT_EQ(e.code(), SQLITE_READONLY);
  }
  EXPECT_EQ(quorvan::testing::readFile(plain), before);

  // A closed keyed WAL database opens read-only, beside a live pool too.
  const auto wal = dir / "wal.db";
  { DatabasePool(wal.string(), keyed("k")).write([](Connection& c) { c.execute("CREATE TABLE t (v)"); }); }
  {
    DatabaseQueue peek(wal.string(), roKeyed);
    EXPECT_EQ(peek.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 0);
    DatabasePool live(wal.string(), keyed("k"));
    live.write([](Connection& c) { c.execute("INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(peek.read([](Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); }), 1);
  }
}

}  // namespace
