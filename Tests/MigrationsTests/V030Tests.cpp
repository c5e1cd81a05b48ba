// V030_NoteIndexRebuild on a store whose memory index drifted from its memories: the
// index holds documents of deleted memories and its averages record counts too many.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Ledger.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V030_NoteIndexRebuild.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V030_NoteIndexRebuild;
using testing::TempDir;

// Seven memories with words, one blank, one of punctuation only; the index also holds
// three documents of memories deleted without the index following, and a record that
// counts twelve documents.
void driftTheNoteIndex(const std::string& path, const std::optional<std::string>& key) {
  testing::openStore(path, key)->write([](sql::Connection& c) {
    const std::vector<std::string> texts{"ship the migrator",  "backup before write", "latch then guard",
                                         "verify every step",   "ledger row per step", "keyed stores only",
                                         "census of meetings",  "   ",                 "?!?"};
    for (const auto& t : texts)
      c.execute("INSERT INTO note (text, why, writer, created_at) VALUES (?, 'test', 'test', 1786000000)", {t});
    c.forEach("SELECT id, text FROM note", {}, [&](const sql::Row& r) {
      auto body = store::RecallIndex::body(r.get<std::string>(1));
      if (!body.empty()) c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {r.get<std::int64_t>(0), body});
    });
    for (int gone = 1000; gone < 1003; ++gone)
      c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, 'forgotten memory')", {gone});
  });
  testing::openStore(path, key)->write([](sql::Connection& c) {
    c.execute("UPDATE note_fts_data SET block = X'0C05' WHERE id = 1");
  });
}

TEST(V030_NoteIndexRebuild, RebuildsADriftedIndexAndItsAveragesOnAnOldStore) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  testing::makeCurrentStore(path, "k");
  driftTheNoteIndex(path, "k");
  const std::vector<AnyStep> roster{AnyStep::of<V030_NoteIndexRebuild>()};

  auto plan = Migrator::plan(path, roster, "k");
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0].disposition, Disposition::pending);
  EXPECT_EQ(plan.steps[0].because, "the averages record counts 12 rows and the index holds 10");

  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, "k", [](const std::string&) {});
  ASSERT_EQ(receipt.steps.size(), 1u);
  const auto& t = receipt.steps[0].tally;
  EXPECT_EQ(t["noteRows"], 7);
  EXPECT_EQ(t["noteTextRows"], 8);
  EXPECT_EQ(t["averagesRowsBefore"], 12);
  EXPECT_EQ(t["averagesRowsAfter"], 7);
  EXPECT_EQ(t["averagesTokensAfter"], t["tokensWritten"]);

  // The product opens the migrated store and its memories are all still there.
  store::EncryptedDataStore product(path, (dir / "frames").string(), std::string("k"));
  product.db().read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM note"), 9);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE note_fts MATCH 'migrator'"), 1);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE note_fts MATCH 'forgotten'"), 0);
    EXPECT_EQ(Ledger::entries(c).size(), 1u);
  });
}

TEST(V030_NoteIndexRebuild, AdoptsAnIndexThatAgreesAndRefusesToRunOutsideATransaction) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  testing::makeCurrentStore(path, std::nullopt);
  auto db = testing::openStore(path, std::nullopt);
  db->read([](sql::Connection& c) {
    EXPECT_EQ(V030_NoteIndexRebuild::adopted(c).kind, Adoption::Kind::yes);
  });
  db->writeWithoutTransaction([](sql::Connection& c) {
    EXPECT_THROW(V030_NoteIndexRebuild::apply(c), V030_NoteIndexRebuild::NotInATransaction);
  });
}

TEST(V030_NoteIndexRebuild, ReadsVarintsAsTheEngineWritesThem) {
  struct Case {
    std::string bytes;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases{{"\x0c", 12},
                                {std::string("\x81\x00", 2), 128},
                                {"\x81", std::nullopt},
                                {"", std::nullopt},
                                {std::string(8, '\xff') + "\x01", std::nullopt},
                                {std::string(8, '\x80') + "\x05", 5}};
  for (const auto& c : cases) {
    std::size_t at = 0;
    EXPECT_EQ(V030_NoteIndexRebuild::varint(c.bytes, at), c.value);
  }
}

}  // namespace
}  // namespace quorvan::migrations
