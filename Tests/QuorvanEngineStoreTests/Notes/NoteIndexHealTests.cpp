// The note index's totals, refill and heal on a real encrypted file: a damaged or
// emptied index comes back from the notes and the rebuild is proven.
#include <gtest/gtest.h>

#include "NotesStoreFixture.h"
#include "QuorvanEngine/Distil/NoteIndexHealChore.h"
#include "QuorvanEngineStore/RecallIndex.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::store::RecallIndex;
using quorvan::testing::OpenNotesStore;

namespace {

std::vector<std::int64_t> find(OpenNotesStore& s, const std::string& term) {
  return s.db().read([&](sql::Connection& c) {
    std::vector<std::int64_t> out;
    for (const auto& m : RecallIndex::matches(c, RecallTier::note, Match{term, term, {}}, 10, {})) out.push_back(m.owner);
    return out;
  });
}

// Writes an averages record that claims other totals than the index holds, as a
// crash between FTS5's row writes and its totals flush would leave it.
void damageTotals(OpenNotesStore& s, std::uint8_t rows, std::uint8_t tokens) {
  s.db().write([&](sql::Connection& c) {
    c.execute("UPDATE note_fts_data SET block = ? WHERE id = 1", {sql::Blob{rows, tokens}});
  });
}

}  // namespace

TEST(NoteIndexHeal, RefillCountsRowsAndTokensAndProvesThem) {
  OpenNotesStore s;
  s.db().write([&](sql::Connection& c) {
    EXPECT_EQ(RecallIndex::refillNoteIndex(c), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  });
  s.notes->write("two  words", "w", "me", Instant(1));
  s.notes->write("?!", "w", "me", Instant(1));
  s.db().write([&](sql::Connection& c) {
    auto written = RecallIndex::refillNoteIndex(c);
    EXPECT_EQ(written, (std::pair<std::int64_t, std::int64_t>{1, 2}));
    RecallIndex::syncNoteTotals(c);
    EXPECT_EQ(RecallIndex::noteAverages(c), written);
    EXPECT_EQ(RecallIndex::noteTotals(c), (RecallIndex::NoteTotals{1, 2, 1}));
  });
  EXPECT_THROW(s.db().writeWithoutTransaction([](sql::Connection& c) { RecallIndex::syncNoteTotals(c); }),
               RecallIndex::NoteTotalsOutsideATransaction);
}

TEST(NoteIndexHeal, TheChoreHealsDriftedTotalsOnARealFile) {
  OpenNotesStore s;
  auto a = s.notes->write("alpha one", "w", "me", Instant(1));
  auto b = s.notes->write("alpha two three", "w", "me", Instant(2));
  s.notes->write("beta", "w", "me", Instant(3));
  EXPECT_EQ(s.store->noteIndexDrift(), std::nullopt);

  damageTotals(s, 10, 40);
  auto drift = s.store->noteIndexDrift();
  ASSERT_TRUE(drift);
  EXPECT_EQ(drift->recorded, 10);
  EXPECT_EQ(drift->tokens, 40);
  EXPECT_EQ(drift->held, 3);

  double clock = 1000;
  NoteIndexHealChore chore(*s.store, [] { return MeetingQuiet::quiet(); }, [&] { return Instant(clock); });
  auto report = chore.run();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recorded, 10);
  EXPECT_EQ(report->held, 3);
  EXPECT_EQ(report->rowsWritten, 3);
  EXPECT_EQ(report->tokensWritten, 6);
  EXPECT_EQ(s.store->noteIndexDrift(), std::nullopt);

  s.open();
  EXPECT_EQ(s.store->noteIndexDrift(), std::nullopt);
  EXPECT_EQ(find(s, "alpha"), (std::vector<std::int64_t>{a, b}));
  s.db().read([&](sql::Connection& c) { EXPECT_EQ(RecallIndex::noteTotals(c), (RecallIndex::NoteTotals{3, 6, 3})); });
}

TEST(NoteIndexHeal, AnEmptiedIndexComesBackFromTheNotes) {
  OpenNotesStore s;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(s.notes->write("kettle number " + std::to_string(i), "w", "me", Instant(i)));
  s.db().write([](sql::Connection& c) { c.execute("INSERT INTO note_fts(note_fts) VALUES('delete-all')"); });
  EXPECT_TRUE(find(s, "kettle").empty());

  auto report = s.store->healNoteIndex();
  EXPECT_EQ(report.rowsWritten, 50);
  EXPECT_EQ(report.tokensWritten, 150);
  s.open();
  EXPECT_EQ(find(s, "kettle").size(), 10u);  // the limit
  EXPECT_EQ(find(s, "7"), (std::vector<std::int64_t>{ids[7]}));
  s.db().read([&](sql::Connection& c) { EXPECT_EQ(RecallIndex::documentCount(c, RecallTier::note), 50); });
}
