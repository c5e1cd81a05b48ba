// The run ledger over a real encrypted store: what it keeps of each run's report, what
// it prunes as runs pile up, and what a read of it costs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Mods/StoreModRunLog.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanRules/Runtime/ModSpawn.h"

namespace quorvan::daemon {
namespace {

using rules::ModResultBounds;
using rules::ModRunRow;

const std::string kModRunLogKey(32, 'a');

ModRunRow run(const std::string& mod, double started, const std::string& outcome, std::optional<std::string> report) {
  ModRunRow row;
  row.mod = mod;
  row.behavior = "digest";
  row.scope = "/";
  row.trigger = "cron 0 9 * * *";
  row.startedAt = engine::Instant(started);
  row.endedAt = engine::Instant(started + 1);
  row.outcome = outcome;
  row.report = std::move(report);
  return row;
}

struct Ledger {
  ::quorvan::testing::TempDir dir;
  std::shared_ptr<store::EncryptedDataStore> store =
      std::make_shared<store::EncryptedDataStore>((dir / "data.db").string(), (dir / "frames").string(), kModRunLogKey);
  StoreModRunLog log{store->data()};
  std::int64_t storedReportBytes() {
    return store->data()->read([](sql::Connection& c) {
      return c.scalar<std::int64_t>("SELECT COALESCE(SUM(LENGTH(CAST(report AS BLOB))), 0) FROM mod_run").value_or(-1);
    });
  }
  std::int64_t runs() {
    return store->data()->read(
        [](sql::Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM mod_run").value_or(-1); });
  }
};

// A report is kept up to its cap with the rest counted; one within it is kept whole. A
// read shows at most its own bound of each, marked when cut.
TEST(StoreModRunLog, KeepsAndShowsAReportUpToItsBounds) {
  struct Case {
    std::string name;
    std::size_t bytes;
    bool keptWhole, shownWhole;
  };
  const std::vector<Case> cases = {
      {"a short report", 2000, true, true},
      {"a report at the read bound", ModResultBounds::reportShown, true, true},
      {"a report past the read bound", ModResultBounds::reportShown + 1, true, false},
      {"a 3 MB report", 3'000'000, false, false},
  };
  for (const auto& c : cases) {
    Ledger l;
    l.log.recordRun(run("standup", 100, "ok", std::string(c.bytes, 'r')));
    const auto stored = l.storedReportBytes();
    if (c.keptWhole) {
      EXPECT_EQ(stored, static_cast<std::int64_t>(c.bytes)) << c.name;
    } else {
      EXPECT_LE(stored, static_cast<std::int64_t>(ModResultBounds::reportKept + 100)) << c.name;
    }
    const auto rows = l.log.recentRuns(std::nullopt, 10);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    const auto& shown = rows[0].report.value_or("");
    if (c.shownWhole) {
      EXPECT_EQ(shown, std::string(c.bytes, 'r')) << c.name;
    } else {
      EXPECT_EQ(shown.rfind(std::string(ModResultBounds::reportShown, 'r'), 0), 0u) << c.name;
      EXPECT_EQ(shown.substr(ModResultBounds::reportShown), std::string(StoreModRunLog::reportCutShort)) << c.name;
    }
  }
}

// Runs piling up: reports past the byte budget are dropped, newest kept, the runs stay;
// runs past the count go, except each lane's last run and last success.
TEST(StoreModRunLog, PrunesByBytesAndByCountButKeepsEachLanesLastRuns) {
  Ledger l;
  const std::size_t full = ModResultBounds::reportKept;
  const std::size_t fit = StoreModRunLog::reportBudget / full;
  l.log.recordRun(run("rare", 1, "ok", std::string("its only success")));
  for (std::size_t i = 0; i < fit + 4; ++i) l.log.recordRun(run("busy", 10.0 + static_cast<double>(i), "ok", std::string(full, 'x')));
  EXPECT_LE(l.storedReportBytes(), static_cast<std::int64_t>(StoreModRunLog::reportBudget));
  EXPECT_GE(l.storedReportBytes(), static_cast<std::int64_t>(StoreModRunLog::reportBudget - full));
  const auto newest = l.log.recentRuns(std::string("busy"), 1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].report.value_or("").rfind(std::string(ModResultBounds::reportShown, 'x'), 0), 0u)
      << "the newest report is kept";
  const auto oldest = l.log.recentRuns(std::string("busy"), 1000).back();
  EXPECT_FALSE(oldest.report) << "the oldest report went";
  EXPECT_EQ(l.runs(), static_cast<std::int64_t>(fit + 5)) << "the runs stay, only old reports go";

  for (std::size_t i = 0; i < StoreModRunLog::runsKept + 10; ++i)
    l.log.recordRun(run("busy", 10000.0 + static_cast<double>(i), "failed", std::nullopt));
  EXPECT_LE(l.runs(), static_cast<std::int64_t>(StoreModRunLog::runsKept + 2));
  const auto lanes = l.log.lastSuccessByLane();
  EXPECT_EQ(lanes.count(rules::ModLaneID{"rare", "digest"}), 1u) << "an old lane's last success survives";
  EXPECT_EQ(lanes.count(rules::ModLaneID{"busy", "digest"}), 1u) << "a busy lane's last success survives";
}

// Rows an old build wrote: one that cannot be read as its types is left out of the read
// and named in health by its id; the runs beside it, and rows whose values only look
// odd (a time stored as a whole number, no exit code), are served.
TEST(StoreModRunLog, AReadSkipsAndNamesARowItCannotReadAndServesTheRest) {
  struct Case {
    const char* name;
    const char* startedAt;  // SQL literals
    const char* endedAt;
    const char* exitCode;
    bool served;
  };
  const Case cases[] = {
      {"an end past any date", "150", "9e999", "0", false},
      {"a start held as a word", "'now'", "151", "0", false},
      {"an exit code held as a word", "150", "151", "'zero'", false},
      {"an end before the epoch by a lifetime", "150", "-9e99", "0", false},
      {"times as whole numbers", "150", "151", "0", true},
      {"no exit code", "150.5", "151.5", "NULL", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::UnreadableRows::forget();
    Ledger l;
    l.log.recordRun(run("good", 100, "ok", std::string("fine")));
    const auto id = l.store->data()->write([&](sql::Connection& db) {
      db.execute(std::string("INSERT INTO mod_run (mod, behavior, scope, trigger_line, started_at, ended_at, "
                             "exit_code, outcome) VALUES ('old', 'digest', '/', 'cron 0 9 * * *', ") +
                 c.startedAt + ", " + c.endedAt + ", " + c.exitCode + ", 'ok')");
      return db.lastInsertRowid();
    });
    std::vector<std::string> mods;
    for (const auto& r : l.log.recentRuns(std::nullopt, 10)) mods.push_back(r.mod);
    const auto counted = store::UnreadableRows::count();
    if (c.served) {
      EXPECT_EQ(mods, (std::vector<std::string>{"old", "good"}));
      EXPECT_EQ(counted.rows, 0);
    } else {
      EXPECT_EQ(mods, std::vector<std::string>{"good"});
      EXPECT_EQ(counted.rows, 1);
      EXPECT_EQ(counted.lastRow, "mod_run:" + std::to_string(id));
    }
    // The schedule's seeds read past such a row too.
    EXPECT_EQ(l.log.lastRunByLane().count(rules::ModLaneID{"good", "digest"}), 1u);
  }
  store::UnreadableRows::forget();
}

// One run's report read whole by the number the board carries: a report past the
// board's preview whole, one at the kept bound as kept (the rest counted), a run with no
// report, a number the ledger holds no run under; an old build's rows: a report longer
// than the bound is cut to it on the way out, one of bytes that are not UTF-8 (a Latin-1
// "café") is unreadable, named in health and answered as such, never thrown.
TEST(StoreModRunLog, ReadsOneRunsReportWholeByItsNumber) {
  using Status = rules::BankedReport::Status;
  store::UnreadableRows::forget();
  Ledger l;
  const std::string past(ModResultBounds::reportShown + 5000, 'p');
  const std::string atCap(ModResultBounds::reportKept, 'c');
  const std::string huge(3'000'000, 'h');
  l.log.recordRun(run("notes", 100, "ok", past));
  l.log.recordRun(run("notes", 101, "ok", atCap));
  l.log.recordRun(run("notes", 102, "ok", huge));
  l.log.recordRun(run("notes", 103, "failed", std::nullopt));
  const auto rows = l.log.recentRuns(std::nullopt, 10);
  ASSERT_EQ(rows.size(), 4u);
  auto number = [&](double started) {
    for (const auto& r : rows)
      if (r.startedAt.seconds == started) return r.id.value_or(-1);
    return std::int64_t{-1};
  };
  const auto oldRows = l.store->data()->write([&](sql::Connection& c) {
    std::vector<std::int64_t> ids;
    for (const char* report : {"REPLACE(hex(zeroblob(1048576)), '00', 'o')", "'caf' || CAST(X'E9' AS TEXT)"}) {
      c.execute(std::string("INSERT INTO mod_run (mod, behavior, scope, trigger_line, started_at, ended_at, "
                            "exit_code, outcome, report) VALUES ('old', 'digest', '/', 'cron 0 9 * * *', 50, 51, 0, "
                            "'ok', ") +
                report + ")");
      ids.push_back(c.lastInsertRowid());
    }
    return ids;
  });
  const std::string oldCut =
      std::string(ModResultBounds::reportKept, 'o') + ModResultBounds::notKeptLine(1048576 - ModResultBounds::reportKept);
  struct Case {
    const char* name;
    std::int64_t run;
    rules::BankedReport want;
  };
  const Case cases[] = {
      {"past the preview: whole", number(100), {Status::kept, past}},
      {"at the kept bound: whole", number(101), {Status::kept, atCap}},
      {"past the kept bound: as kept", number(102), {Status::kept, ModResultBounds::keptReport(huge)}},
      {"no report", number(103), {Status::none, {}}},
      {"no such run", 999999, {Status::unknownRun, {}}},
      {"an old build's longer report: cut to the bound", oldRows[0], {Status::kept, oldCut}},
      {"a report that is not UTF-8", oldRows[1],
       {Status::unreadable, "column \"report\" holds bytes that are not UTF-8 text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = l.log.fullReport(c.run);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.text.size(), c.want.text.size());
    EXPECT_TRUE(got.text == c.want.text) << got.text.substr(0, 80);
  }
  // The board's preview of the same runs is still its preview.
  EXPECT_LT(rows[0].report.value_or("").size(), ModResultBounds::reportShown + 100);
  const auto counted = store::UnreadableRows::count();
  EXPECT_EQ(counted.rows, 1);
  EXPECT_EQ(counted.lastRow, "mod_run:" + std::to_string(oldRows[1]));
  store::UnreadableRows::forget();
}

}  // namespace
}  // namespace quorvan::daemon
