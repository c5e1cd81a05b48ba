// V025_FlightRecorderOut on stores of the era that still carried the flight recorder.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V025_FlightRecorderOut.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V025_FlightRecorderOut;
using testing::TempDir;

TEST(V025_FlightRecorderOut, DropsEmptyLabTablesAndRefusesToDeleteBankedTapes) {
  struct Case {
    std::string name;
    bool snapshots, events;
    int snapshotRows;
    std::string because;
    bool runs;
  };
  const std::vector<Case> cases{
      {"only an empty meeting_event", false, true, 0, "meeting_event still here, carrying 0 row(s) of lab telemetry", true},
      {"banked tapes", true, true, 3, "ax_snapshot + meeting_event still here, carrying 3 row(s) of lab telemetry", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = (dir / "data.db").string();
    testing::openStore(path, std::nullopt)->write([&](sql::Connection& db) {
      db.execute("CREATE TABLE note (id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
      db.execute("INSERT INTO note (text) VALUES ('kept')");
      if (c.snapshots) db.execute("CREATE TABLE ax_snapshot (id INTEGER PRIMARY KEY, meeting TEXT, at REAL, tape BLOB)");
      if (c.events) db.execute("CREATE TABLE meeting_event (id INTEGER PRIMARY KEY, meeting TEXT, at REAL, kind TEXT)");
      for (int i = 0; i < c.snapshotRows; ++i)
        db.execute("INSERT INTO ax_snapshot (meeting, at, tape) VALUES ('meeting:zoom:1', 1786000000, X'00FF')");
    });
    const std::vector<AnyStep> roster{AnyStep::of<V025_FlightRecorderOut>()};
    EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because, c.because);
    if (c.runs) {
      auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
      EXPECT_EQ(receipt.steps[0].tally["tablesDropped"], 2);
      EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
    } else {
      try {
        Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
        FAIL() << "banked tapes must stop the run";
      } catch (const Migrator::Refusal& r) {
        EXPECT_NE(std::string(r.what()).find("this store holds 3 snapshot(s) and 0 event(s)"), std::string::npos);
      }
      EXPECT_EQ(testing::countRows(path, std::nullopt, "ax_snapshot"), 3);
    }
    EXPECT_EQ(testing::countRows(path, std::nullopt, "note"), 1);
  }
}

}  // namespace
}  // namespace quorvan::migrations
