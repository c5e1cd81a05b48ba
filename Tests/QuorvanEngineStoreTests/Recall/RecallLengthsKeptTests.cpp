// The walk reads rows' lengths as they are at each search, whatever it read before:
// after a row is rewritten longer or shorter under the same rowid, by another
// connection or the reader's own, inside a transaction rolled back or not, the walk
// answers what the statement scoring every row answers, to the bit. (A cache of
// lengths kept between searches was tried against this and dropped: no clear gain.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QuorvanEngine/Recall/FtsQuoting.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/RecallRank.h"
#include "QuorvanSQL/Connection.h"
#include "Fixtures/TempDir.h"

namespace recall_lengths_kept_tests {

namespace sql = quorvan::sql;
using quorvan::engine::FtsQuoting;
using quorvan::engine::RecallTier;
using quorvan::engine::TimeWindow;
using quorvan::store::RecallIndex;

using Ranked = std::vector<std::pair<std::int64_t, double>>;

// The best `limit` rows of `word` on `c`: the walk's and the statement's.
std::pair<Ranked, Ranked> both(sql::Connection& c, const std::string& word, std::int64_t limit) {
  RecallIndex::BoundedScoring bounded;
  bounded.phraseTerms = {word};
  bounded.expression = FtsQuoting::anyOf({word});
  bounded.phraseDocuments.push_back(
      c.scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE note_fts MATCH ?", {bounded.expression}).value_or(0));
  Ranked want;
  c.forEach(
      "SELECT rowid, -recall_bm25_top(note_fts, ?, ?) AS s FROM note_fts WHERE note_fts MATCH ? ORDER BY s DESC, "
      "rowid LIMIT ?",
      {limit, bounded.phraseDocuments[0], bounded.expression, limit},
      [&](const sql::Row& r) { want.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
  const auto walked = RecallIndex::scannedRows(c, RecallTier::note, bounded, limit, TimeWindow());
  return {walked.value_or(Ranked{}), want};
}

std::string body(int alphas, int others) {
  std::string out;
  for (int i = 0; i < alphas; ++i) out += "alpha ";
  for (int i = 0; i < others; ++i) out += "w" + std::to_string(i % 50) + " ";
  return out;
}

TEST(RecallLengthsKept, TheWalkFollowsEveryRewriteOfARowsLength) {
  quorvan::testing::TempDir dir;
  const std::string path = (dir / "index.db").string();
  auto writer = sql::Connection::open(path);
  writer->execute("PRAGMA journal_mode=WAL");
  quorvan::store::RecallRank::install(*writer);
  writer->execute(RecallIndex::ddl(RecallTier::note));
  writer->execute(RecallIndex::vocabularyDDL(RecallTier::note));
  writer->execute("BEGIN");
  for (int id = 1; id <= 400; ++id) writer->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {id, body(1 + id % 3, 5 + id % 40)});
  writer->execute("COMMIT");
  auto reader = sql::Connection::open(path);
  quorvan::store::RecallRank::install(*reader);
  // Row `id` rewritten on `c` to `alphas` instances among `others` other words.
  const auto rewrite = [](sql::Connection& c, int id, int alphas, int others) {
    c.execute("DELETE FROM note_fts WHERE rowid = ?", {id});
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {id, body(alphas, others)});
  };
  // Row `id` made short on `c` in a transaction the reader walks in (or beside), then
  // rolled back.
  const auto rolledBack = [&](sql::Connection& c, int id) {
    c.execute("BEGIN");
    rewrite(c, id, 3, 0);
    const auto [walked, want] = both(*reader, "alpha", 5);
    EXPECT_EQ(walked, want) << "while the transaction is open";
    c.execute("ROLLBACK");
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}},
      {"nothing changed, asked again", [] {}},
      {"the best row made long by another connection", [&] { rewrite(*writer, 3, 3, 400); }},
      {"a row made short by another connection", [&] { rewrite(*writer, 200, 3, 0); }},
      {"a row made short by the reader itself", [&] { rewrite(*reader, 101, 3, 0); }},
      {"a row made long by the reader itself", [&] { rewrite(*reader, 101, 3, 300); }},
      {"a row made short in a transaction rolled back after a walk in it", [&] { rolledBack(*reader, 50); }},
      {"a row made short by another connection in a transaction rolled back", [&] { rolledBack(*writer, 60); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{5}, std::int64_t{50}}) {
      const auto [walked, want] = both(*reader, "alpha", limit);
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(walked, want) << "the best " << limit;
    }
  }
}

}  // namespace recall_lengths_kept_tests
