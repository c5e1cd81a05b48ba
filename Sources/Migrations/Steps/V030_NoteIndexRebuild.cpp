#include "Migrations/Steps/V030_NoteIndexRebuild.h"

#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V030_NoteIndexRebuild;

const char* const V030_NoteIndexRebuild::sourceChecksum =
    "dc02fa9e891554cc2d207ff7f9fed49e98027e789c6c75f777e2740472a3aaf9";

namespace {

bool tableExists(sql::Connection& db, const std::string& name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {name}).value_or(0) > 0;
}

std::int64_t documentCount(sql::Connection& db) {
  return db.scalar<std::int64_t>("SELECT count(*) FROM note_fts").value_or(0);
}

// FTS5 keeps its running totals in memory until a savepoint opens or closes; the record
// must be current before it is read. Outside a transaction the savepoint's release would
// commit the run's work early, so that is refused.
void syncIndexTotals(sql::Connection& db) {
  if (!db.inTransaction()) throw Step::NotInATransaction(Step::id);
  db.execute("SAVEPOINT v030_fts5_totals_sync");
  db.execute("RELEASE v030_fts5_totals_sync");
}

}  // namespace

V030_NoteIndexRebuild::NotInATransaction::NotInATransaction(const std::string& step)
    : Error(step +
            " must run inside a transaction — it forces FTS5 to write its running totals with a savepoint, and "
            "outside a transaction that savepoint would COMMIT the run's work early") {}

std::optional<std::int64_t> Step::varint(const std::string& bytes, std::size_t& at) {
  std::size_t i = at;
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) {
    if (i >= bytes.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(bytes[i++]);
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) {
      at = i;
      return static_cast<std::int64_t>(v);
    }
  }
  if (i >= bytes.size()) return std::nullopt;
  if (v >> 55) return std::nullopt;  // shifting by 8 would set the sign bit
  v = (v << 8) | static_cast<unsigned char>(bytes[i++]);
  at = i;
  return static_cast<std::int64_t>(v);
}

std::optional<Step::Averages> Step::averages(sql::Connection& db) {
  auto row = db.queryOne("SELECT block FROM note_fts_data WHERE id = 1");
  if (!row || row->isNull(0)) return std::nullopt;
  const auto blob = row->get<sql::Blob>(0);
  const std::string bytes(blob.begin(), blob.end());
  if (bytes.empty()) return Averages{0, 0};
  std::size_t at = 0;
  auto rows = varint(bytes, at);
  if (!rows) return std::nullopt;
  auto tokens = varint(bytes, at);
  if (!tokens) return std::nullopt;
  return Averages{*rows, *tokens};
}

Adoption Step::adopted(sql::Connection& db) {
  if (!tableExists(db, "note")) return Adoption::cannotSense("no `note` table — there is no memory drawer here to index");
  if (!tableExists(db, "note_fts"))
    return Adoption::cannotSense("no `note_fts` — recall has never been indexed here, and V027 runs first");
  auto a = averages(db);
  if (!a) return Adoption::cannotSense("`note_fts`'s averages record could not be read — pending is the safe direction");
  const auto count = documentCount(db);
  if (a->rows == count)
    return Adoption::yes("the averages record and the index agree at " + std::to_string(a->rows) + " rows");
  return Adoption::no("the averages record counts " + std::to_string(a->rows) + " rows and the index holds " +
                      std::to_string(count));
}

Tally Step::apply(sql::Connection& db) {
  store::RecallIndex::createTables(db);
  syncIndexTotals(db);
  const auto before = averages(db).value_or(Averages{0, 0});
  db.execute("INSERT INTO note_fts(note_fts) VALUES('delete-all')");
  std::int64_t noteRows = 0, noteTextRows = 0, tokensWritten = 0;
  if (tableExists(db, "note")) {
    std::vector<std::pair<std::int64_t, std::string>> batch;
    db.forEach("SELECT id, text FROM note ORDER BY id", {}, [&](const sql::Row& r) {
      const std::string text = r.isNull(1) ? std::string() : r.get<std::string>(1);
      if (!text::trimmed(text).empty()) ++noteTextRows;
      std::string body = store::RecallIndex::body(text);
      if (body.empty()) return;
      for (std::size_t i = 0; i < body.size();) {
        auto j = body.find(' ', i);
        if (j == std::string::npos) j = body.size();
        if (j > i) ++tokensWritten;
        i = j + 1;
      }
      ++noteRows;
      db.execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {r.get<std::int64_t>(0), body});
    });
  }
  syncIndexTotals(db);
  const auto after = averages(db).value_or(Averages{-1, -1});
  return Tally({{"noteRows", noteRows},
                {"noteTextRows", noteTextRows},
                {"tokensWritten", tokensWritten},
                {"averagesRowsBefore", before.rows},
                {"averagesRowsAfter", after.rows},
                {"averagesTokensBefore", before.tokens},
                {"averagesTokensAfter", after.tokens}});
}

void Step::verify(sql::Connection& db, const Tally& tally) {
  const auto noteRows = tally["noteRows"], tokensWritten = tally["tokensWritten"];
  if (!noteRows || !tokensWritten)
    throw VerifyFailure(id, "the step counted its work", "the tally is missing one of its numbers");
  if (!tableExists(db, "note_fts")) throw VerifyFailure(id, "`note_fts` exists", "`note_fts` is absent after the step ran");
  const auto count = documentCount(db);
  if (count != *noteRows)
    throw VerifyFailure(id, "every document counted was written",
                        "the step wrote " + std::to_string(*noteRows) + " row(s) into `note_fts` and it holds " +
                            std::to_string(count));
  const auto a = averages(db);
  if (!a)
    throw VerifyFailure(id, "the averages record is readable",
                        "`note_fts`'s averages record could not be decoded after the rebuild");
  if (a->rows != *noteRows)
    throw VerifyFailure(id, "the averages record counts the documents that exist",
                        "the record says " + std::to_string(a->rows) + " row(s) and the step wrote " +
                            std::to_string(*noteRows));
  if (a->tokens != *tokensWritten)
    throw VerifyFailure(id, "the averages record totals the tokens that were written",
                        "the record says " + std::to_string(a->tokens) + " token(s) and the step wrote " +
                            std::to_string(*tokensWritten) +
                            " — unicode61 and KeywordCorpus.tokenize disagree about this corpus");
  if (tableExists(db, "note")) {
    const auto orphans =
        db.scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE rowid NOT IN (SELECT id FROM note)").value_or(0);
    if (orphans != 0)
      throw VerifyFailure(id, "every document belongs to a memory that exists",
                          std::to_string(orphans) + " document(s) are filed under an id no `note` carries");
  } else if (*noteRows != 0) {
    throw VerifyFailure(id, "every document belongs to a memory that exists",
                        "`note_fts` holds " + std::to_string(*noteRows) + " document(s) and there is no `note` table at all");
  }
}

}  // namespace quorvan::migrations::steps
