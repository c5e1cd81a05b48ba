// The frozen-query harness on a store the migrator has just brought forward: the baseline
// is taken on the migrated store, the line backfill runs on a copy, and the gate passes it;
// a keep-last dedupe on another copy fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Backfill.h"
#include "LineBackfillKit/Gate.h"
#include "LineBackfillKit/Harness.h"
#include "LineBackfillKit/Sabotage.h"
#include "Migrations/Roster.h"
#include "Migrator/MigratorCommand.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngine/Moment/WindowID.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A store file and its write-ahead log, if any, copied side by side.
void copyStore(const fs::path& from, const fs::path& to) {
  for (const char* suffix : {"", "-wal"}) {
    const fs::path f = from.string() + suffix;
    if (fs::exists(f)) fs::copy_file(f, to.string() + suffix);
  }
}

TEST(HarnessRoundTrip, AMigratedStoreGatesTheBackfill) {
  TempDir dir;
  const auto store = dir / "data.db";
  testing::makeCurrentStore(store.string(), std::nullopt);
  // Two terminal windows repeating their prompt lines, as clean text written before
  // repeats were subtracted.
  testing::openStore(store.string(), std::nullopt)->write([](sql::Connection& c) {
    for (std::int64_t id = 1; id <= 6; ++id) {
      const std::string text = "make all in quorvan tree\nstep " + std::to_string(id) + " compiled";
      c.execute("UPDATE moment SET window = ? WHERE id = ?",
                {json::encodeText(engine::WindowID{"org.gnome.Terminal", id % 2 + 1}), id});
      c.execute("INSERT OR REPLACE INTO moment_text (rowid, text) VALUES (?, ?)", {id, text});
      c.execute("INSERT OR REPLACE INTO moment_clean (id, text, provenance) VALUES (?, ?, 'verbatim')", {id, text});
      c.execute("INSERT OR REPLACE INTO moment_slice (ref, slice, lo, hi) VALUES (?, 0, 1, 64)", {id});
      store::RecallIndex::writeMoment(c, id);
    }
  });
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_EQ(migrator::MigratorCommand::run({"--db", store.string(), "--apply", "--backup-dir", (dir / "b").string(),
                                            "--no-daemon-check"},
                                           Roster::all(), out, err),
            0);
  std::fclose(out);
  std::fclose(err);

  const std::vector<std::string> frozen{"make all in quorvan tree", "step 5 compiled"};
  const auto baseline = backfill::Harness::search(store.string(), frozen);
  ASSERT_EQ(baseline.queries[0].literalMomentTotal, 6);

  copyStore(store, dir / "dedupe.db");
  const auto report = backfill::Backfill::run(
      backfill::Corpus::openForWrite((dir / "dedupe.db").string(), backfill::WriteIntent::rehearsal, false, std::nullopt));
  EXPECT_EQ(report.linesDropped, 4);  // the prompt line stays in moments 1 and 2 only
  const auto passed = backfill::Gate::diff(baseline, backfill::Harness::search((dir / "dedupe.db").string(), frozen));
  EXPECT_TRUE(passed.passed()) << (passed.failures.empty() ? "" : passed.failures[0]);

  copyStore(store, dir / "keeplast.db");
  backfill::Backfill::runKeepLast(
      backfill::Corpus::openForWrite((dir / "keeplast.db").string(), backfill::WriteIntent::rehearsal, false, std::nullopt));
  EXPECT_FALSE(backfill::Gate::diff(baseline, backfill::Harness::search((dir / "keeplast.db").string(), frozen)).passed());
}

}  // namespace
}  // namespace quorvan::migrations
