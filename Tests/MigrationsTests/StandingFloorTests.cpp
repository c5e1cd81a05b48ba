// The standing floor after a migration, on stores of every age: a store set up today
// (nothing stored yet, or a day of moments that no chapter covers yet) stands, and so
// does one whose days of moments lost every chapter: chapters are distilled again from
// the moments the user keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Fixtures/TempDir.h"
#include "Migrations/Migrator.h"
#include "Migrations/Rehearsal.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Age {
  const char* name;
  int days;          // days that hold moments (two moments each)
  bool chapter;      // one sealed chapter over the first moments
  bool green;
  const char* failing = "";  // the check that fails when not green
  int outOfRange = 0;        // moments stamped in milliseconds or at 1e13: the first is read in seconds, the second dropped
};

TEST(StandingFloor, AStoreStandsByItsMomentsWithOrWithoutChapters) {
  const std::vector<Age> ages{
      {"set up today, nothing stored yet", 0, false, true},
      {"one day of moments, no chapter yet", 1, false, true},
      {"three days of moments and a chapter", 3, true, true},
      {"three days of moments, every chapter gone", 3, false, true},
      {"three days of moments and a chapter, two stamped outside any day", 3, true, true, "", 2},
      {"nothing but moments stamped outside any day", 0, false, true, "", 2},
  };
  for (const auto& age : ages) {
    SCOPED_TRACE(age.name);
    TempDir dir;
    const auto path = (dir / "data.db").string();
    { store::EncryptedDataStore fresh(store::EncryptedDataStore::PlaintextOnDisk{}, path, (dir / "frames").string()); }
    testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
      const double day0 = 1786000000.0;
      for (int d = 0; d < age.days; ++d)
        for (int i = 0; i < 2; ++i) {
          const int id = d * 2 + i + 1;
          c.execute("INSERT INTO moment (id, at, window, sub, app, kind, title, title_source, route, dwell_attended, "
                    "focus_state) VALUES (?, ?, '{}', NULL, 'Terminal', 'window', 'build', 'window', 'screen', 30, "
                    "'focused')",
                    {id, day0 + 86400.0 * d + 60.0 * i});
        }
      for (int i = 0; i < age.outOfRange; ++i)
        c.execute("INSERT INTO moment (id, at, window, sub, app, kind, title, title_source, route, dwell_attended, "
                  "focus_state) VALUES (?, ?, '{}', NULL, 'Terminal', 'window', 'build', 'window', 'screen', 30, "
                  "'focused')",
                  {100 + i, i % 2 ? 1e13 : day0 * 1000.0});
      if (age.chapter)
        c.execute("INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, dwell) "
                  "VALUES ('ch-1', 'work', 1786000000, 1786000060, 1, 'Builds', 'set', 60)");
    });
    ASSERT_NO_THROW(Migrator::apply(path, (dir / "backups").string(), Roster::all(), false, std::nullopt,
                                    [](const std::string&) {}));
    const auto floor = Rehearsal::standingFloor(path, Roster::all(), std::nullopt);
    std::string failed;
    for (const auto& f : floor.failures()) failed += f.name + ": " + f.detail + "\n";
    EXPECT_EQ(floor.green(), age.green) << failed;
    if (!age.green) {
      ASSERT_EQ(floor.failures().size(), 1u) << failed;
      EXPECT_EQ(floor.failures()[0].name, age.failing);
    }
    const auto byDay = std::find_if(floor.checks.begin(), floor.checks.end(),
                                    [](const auto& c) { return c.name == "storage-by-day reads"; });
    ASSERT_NE(byDay, floor.checks.end());
    // The migration left no time outside any day for the floor's reads to skip.
    EXPECT_EQ(byDay->detail.find("with a time outside any day skipped"), std::string::npos) << byDay->detail;
    EXPECT_EQ(testing::countRows(path, std::nullopt, "moment"), 2 * age.days + age.outOfRange / 2);
  }
}

}  // namespace
}  // namespace quorvan::migrations
