// RecallIndex: the full-text recall index of the truth database, one contentless
// FTS5 table per recall tier (slice_fts, title_fts, note_fts) with a vocabulary twin
// each, plus the note fingerprint table and the note-index totals.
//
// Stateless: every operation takes the caller's open connection and runs inside the
// caller's transaction, so an index row never lags behind the row it indexes (the
// writer deletes the owner's rows and inserts fresh ones in the same transaction).
// Bodies are the text's tokens (KeywordCorpus::tokenize) joined by single spaces;
// an empty body is never inserted. Slice rowids are moment id x 16 + slice index.
//
// Every operation throws the database layer's error (sql::SQLError) unchanged; the
// caller's transaction then rolls the index change back together with its cause.
// A match string that FTS5 refuses is such an error: it reaches the caller as an
// SQLError from `matches` and leaves the index untouched.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanFoundations/TimeWindow.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::store {

struct RecallIndex {
  // ---- tiers and bodies ---------------------------------------------------------------
  static constexpr std::int64_t slicesPerMoment = 16;
  static std::string table(engine::RecallTier tier);
  static std::string vocabulary(engine::RecallTier tier);
  // The tiers' tokenizer. Bodies are already search words (folded, accents gone), so
  // FTS5 only splits them at the spaces; marks stay inside words, as they do in the
  // bodies, and the query's phrases are split the same way.
  static constexpr std::string_view tokenizer = "'unicode61 remove_diacritics 2 categories ''L* N* Co M*'''";
  static std::string ddl(engine::RecallTier tier);
  static std::string vocabularyDDL(engine::RecallTier tier);
  static std::string body(std::string_view text);
  static constexpr std::int64_t sliceRowID(std::int64_t moment, std::int64_t slice) { return moment * slicesPerMoment + slice; }
  static constexpr std::int64_t owner(std::int64_t sliceRowID) { return sliceRowID / slicesPerMoment; }

  // The tier tables, their twins and `fingerprint`; harmless to run again.
  static void createTables(sql::Connection& db);
  // True when the tier's table exists and was built for an earlier way of splitting
  // words (its bodies then hold ASCII-only words that today's queries cannot meet).
  static bool holdsOlderWords(sql::Connection& db, engine::RecallTier tier);
  // Drops the tier's table and twin, creates them afresh and indexes every note, or
  // every moment when the tables moments are indexed from exist, again.
  static void rebuildTier(sql::Connection& db, engine::RecallTier tier);

  // ---- the folding the bodies were written with ---------------------------------------
  // Raised whenever a change of the words' folding or of the text as read reads some
  // stored words differently.
  static constexpr std::int64_t wordsVersion = 5;
  static constexpr std::string_view wordsVersionSetting = "recall_words_version";
  // The version the store's bodies were written with; 1 before versions were kept.
  static std::int64_t storedWordsVersion(sql::Connection& db);
  // Records that the bodies are folded as this build folds them.
  static void stampWordsVersion(sql::Connection& db);

  // ---- the re-index of rows an older build indexed --------------------------------------
  // Rows indexed before a change of the reading keep the words it read then. They are
  // indexed again in the background while the store serves, a batch a transaction, in
  // the order of their ids; the place reached is kept in the store (`rewordSetting`:
  // "since moment note looked of top", the version the rows were written with, the last
  // moment and note looked at, and the progress health tells: the moments looked at so
  // far, the moments to look at in all, and the highest id the count took in), so a re-index
  // cut short by a stop or a kill goes on from there at the next start. The progress is
  // counted as the steps go, never by counting the store again: a step costs the same
  // at any size. A row is indexed again when the reading reads it differently: the text as
  // read differs from the text as written (an escape, an encoded-word, a charset), or,
  // for rows written before version 4, it holds a character beyond ASCII (the folding
  // of Arabic marks, ı and Korean and Hebrew words changed then).
  static constexpr std::string_view rewordSetting = "recall_reword";
  struct Reword {
    std::int64_t since = 1;
    std::int64_t afterMoment = 0;
    std::int64_t afterNote = 0;
    // -1 until the first step counts them (a record an older build kept holds none):
    // the moments looked at, the moments to look at in all, and the highest moment id
    // the count took in.
    std::int64_t looked = -1;
    std::int64_t of = -1;
    std::int64_t top = -1;
    friend bool operator==(const Reword&, const Reword&) = default;
  };
  // The re-index still owed, absent when none is (or the record is no build's).
  static std::optional<Reword> rewordOwed(sql::Connection& db);
  // At the open that finds bodies of version `since`: the re-index is owed from the first
  // row, unless one is already under way, which goes on (from the older of the two
  // versions). Cheap: nothing is read but the record.
  static void oweReword(sql::Connection& db, std::int64_t since);
  // Whether a text an earlier build of version `since` indexed reads differently now.
  static bool readsOtherwise(std::string_view text, std::int64_t since);
  struct RewordStep {
    std::int64_t looked = 0;     // rows looked at in this step
    std::int64_t reindexed = 0;  // of them, indexed again
    std::int64_t skipped = 0;    // rows that could not be read, left as they were
    bool finished = true;        // nothing is owed after this step
  };
  // One step of the owed re-index, inside the caller's write transaction: at most
  // `batch` rows after the place reached, and the place moved past them. A row that
  // cannot be read is skipped and counted, never thrown past the step.
  static RewordStep rewordSome(sql::Connection& db, std::int64_t batch);
  // In the transaction that deletes `moment` (after its row is gone): a moment the
  // re-index had still to look at leaves its count.
  static void momentGone(sql::Connection& db, std::int64_t moment);
  // "indexing words again …: 1200 of 100000 moments so far …" while a re-index is owed;
  // absent otherwise. Reads the record alone.
  static std::optional<std::string> rewordSaid(sql::Connection& db);
  // What health says of the re-index while one is under way in this process (the store
  // that steps it keeps it told, see rewordUnderWay), or empty. Any thread.
  static std::string rewordSentence();
  static void rewordUnderWay(std::optional<std::string> said);


  // ---- writers ----------------------------------------------------------------------------
  // Re-indexes one note from `note.text` (a gone note ends up unindexed).
  static void writeNote(sql::Connection& db, std::int64_t note);
  static void deleteNote(sql::Connection& db, std::int64_t note);
  // Re-indexes one moment's title and slices (a gone moment ends up unindexed).
  static void writeMoment(sql::Connection& db, std::int64_t moment);
  static void deleteMoment(sql::Connection& db, std::int64_t moment);
  // The inserting half of writeMoment, for a moment that holds no index rows (just
  // deleted, or never indexed). It only inserts, so a batch can run it for each of
  // its moments after all their other rows without making the tables flush.
  static void indexMoment(sql::Connection& db, std::int64_t moment);
  // indexMoment for a moment whose title the caller has just written (`title`) and
  // that has no slices yet (a new or replaced moment of a batch append): its effective
  // title alone, without reading the moment back.
  static void indexNewMoment(sql::Connection& db, std::int64_t moment, const std::optional<std::string>& title);
  // Once a store: the title document of every moment whose mined title hid the window's
  // own is written again with both (an older build, or the migration that first filled
  // the index, indexed the mined title alone). Marked done in `setting`
  // (`windowTitlesSetting`, with the count of migrations recorded), so later opens read
  // two rows.
  static constexpr std::string_view windowTitlesSetting = "recall_window_titles";
  static std::int64_t indexWindowTitlesOnce(sql::Connection& db);

  // ---- reads ------------------------------------------------------------------------------
  // The indexed view of a moment (effective title, non-empty slice texts numbered
  // from 0 in slice order), absent when the moment does not exist.
  static std::optional<engine::MomentTextRow> indexRow(sql::Connection& db, std::int64_t moment);
  // A slice's stored line bound (`moment_slice.lo`/`hi`) as the line number it names: an
  // integer, a whole REAL, or a text of digits; none for anything else (an old build's
  // word), and such a slice is left out of the index, never the whole moment or store.
  static std::optional<std::int64_t> sliceBound(const sql::Value& stored);
  static std::optional<engine::MomentTextRow> momentTextRow(sql::Connection& db, std::int64_t moment) {
    return indexRow(db, moment);
  }
  // True when every table that moment indexing reads or writes exists.
  static bool canIndexMoments(sql::Connection& db);
  // bm25-ranked owners (higher score first, ties by lower rowid), at most `limit`,
  // inside the window. Empty without a query when the match string is empty or
  // the limit is not positive. Several slices of one moment give several entries.
  // Counts of matched rows kept by the caller while the tier's index stays unchanged,
  // so that a query asked again does not walk the same doclists to count them again.
  // A count is of the rows from `fromRow` on that match `expression`, stopped at `cap`
  // (so it equals `cap` when at least that many match).
  class MatchCounts {
   public:
    virtual ~MatchCounts() = default;
    // The count as it would come out now, when an earlier count settles it.
    virtual std::optional<std::int64_t> known(const std::string& expression, std::int64_t fromRow,
                                              std::int64_t cap) = 0;
    virtual void learned(const std::string& expression, std::int64_t fromRow, std::int64_t cap,
                         std::int64_t count) = 0;
  };
  static std::vector<engine::RecallMatch> matches(sql::Connection& db, engine::RecallTier tier, const engine::Match& match,
                                                  std::int64_t limit, const engine::TimeWindow& window,
                                                  std::int64_t budget = scoredRowBudget, MatchCounts* counts = nullptr);
  // The moments still owed their slices (a migrated store's backlog, a moment just
  // closed), matched on their raw text in the store's own full-text table, newest
  // first, at most `limit`, inside the window: until a moment is cut, its words are in
  // no tier, and a search must still find it. bm25 of that table, higher first. Empty
  // when nothing is owed, without a query.
  static std::vector<engine::RecallMatch> uncutMatches(sql::Connection& db, const engine::Match& match,
                                                       std::int64_t limit, const engine::TimeWindow& window);
  // bm25 costs a document-size read per matched row, so a query of common words
  // would score hundreds of thousands of rows. Above `budget` matched documents
  // (summed over the match's terms) `matches` narrows the rows it scores, keeping the
  // bm25-best ones in: it drops the terms found in more documents than the budget when
  // rarer ones remain; with only such terms, it scores every row they match while
  // those are at most `wideScoringFactor` budgets (with counts it already has, which
  // saves FTS5's own counting), else the documents holding every one of them when
  // those fit the budget, whatever their age; only words so common that even those do
  // not fit (near stop words of the store) are scored over the newest rows, about the
  // budget's worth.
  static constexpr std::int64_t scoredRowBudget = 20000;
  static constexpr std::int64_t wideScoringFactor = 10;
  struct BoundedScoring {
    std::string expression;                  // the MATCH expression to run
    std::optional<std::int64_t> lowestRowID;  // score only rows from here up
    // The documents of each phrase of `expression`, in order, when they are known
    // already (its words were counted, or their counts estimated, while narrowing);
    // empty when the scoring has to count them itself.
    std::vector<std::int64_t> phraseDocuments;
    // The words of those phrases, in order, when `expression` is their plain OR.
    std::vector<std::string> phraseTerms;
  };
  // The best `limit` rows of a plain OR of several words as `matches` scores them,
  // found among the rows holding its rarest word alone, when that word's rows are at
  // most `rarestShare` of the words' documents together and the rows without it provably
  // score under the lowest of them; none otherwise. Rowids and scores, best first.
  static constexpr double rarestShare = 0.6;
  // A row of the rarest word scored by the statement (an AND with the others, a step,
  // a function call and a sort entry a row) costs four to six rows walked inside FTS5
  // (scannedRows), and the rows it leaves are not always proved the best, when the walk
  // is paid as well: measured at 100k and 1M moments, the rarest word first lost to the
  // walk in every tier from an eighth of the words' documents up. When the rarest
  // word's rows are a larger share of them than this constant's inverse, the walk over
  // every row is tried first. Either gives the same rows and scores.
  static constexpr double ledRowCost = 8;
  static std::optional<std::vector<std::pair<std::int64_t, double>>> rarestLedRows(
      sql::Connection& db, engine::RecallTier tier, const BoundedScoring& bounded, std::int64_t limit,
      const engine::TimeWindow& window);
  // The best `limit` rows of a plain OR of words over every row they match, walked
  // inside FTS5 a pass a word (recall_bm25_scan) instead of a statement step, a score
  // and a sort entry for each matched row; none when the scoring has another shape (a
  // window, a first row, another expression, counts still to count). The rows and
  // scores of recall_bm25_top, to the bit, best first.
  static std::optional<std::vector<std::pair<std::int64_t, double>>> scannedRows(
      sql::Connection& db, engine::RecallTier tier, const BoundedScoring& bounded, std::int64_t limit,
      const engine::TimeWindow& window);
  static BoundedScoring boundScoring(sql::Connection& db, engine::RecallTier tier, const engine::Match& match,
                                     std::int64_t budget = scoredRowBudget, MatchCounts* counts = nullptr);
  // The first row of the newest rows holding about `budget` matches of the expressions
  // together, and each expression's documents over the tier as estimated from them.
  static std::pair<std::optional<std::int64_t>, std::vector<std::int64_t>> newestRows(
      sql::Connection& db, engine::RecallTier tier, const std::vector<std::string>& expressions, std::int64_t budget,
      MatchCounts* counts = nullptr);
  // Rows from `fromRow` on matching `expression`, counted no further than `cap`:
  // answered by `counts` when it can, else counted and told to it.
  static std::int64_t countUpTo(sql::Connection& db, engine::RecallTier tier, const std::string& expression,
                                std::int64_t cap, std::int64_t fromRow, MatchCounts* counts = nullptr);
  // Documents holding each term; terms not in the vocabulary are left out.
  static std::map<std::string, std::int64_t> termDocuments(sql::Connection& db, engine::RecallTier tier,
                                                           const std::vector<std::string>& terms);
  // The same, each count stopped at `atMost`: a term's rows are walked through the
  // match (at most `atMost` of them) instead of the vocabulary, which reads the term's
  // whole doclist and its positions. Bodies are already FTS5 tokens, so a term
  // matches exactly the rows the vocabulary counts for it.
  static std::map<std::string, std::int64_t> termDocumentsUpTo(sql::Connection& db, engine::RecallTier tier,
                                                               const std::vector<std::string>& terms,
                                                               std::int64_t atMost, MatchCounts* counts = nullptr);
  // The `fromRow` of countUpTo that counts every row.
  static constexpr std::int64_t anyRow = std::numeric_limits<std::int64_t>::min();
  static std::int64_t documentCount(sql::Connection& db, engine::RecallTier tier);
  // The same count read from the tier's size records (one row per document the index
  // holds, in a plain table): about a millisecond where FTS5's count walks the whole
  // index, a tenth of a second on a large store and more once a write has emptied the
  // reader's page cache. FTS5's averages record is no substitute: deleting a row does
  // not always take it off that record's count. documentCount for a table without
  // size records.
  static std::int64_t sizedDocumentCount(sql::Connection& db, engine::RecallTier tier);
  // The same, counted no further than `atMost`: a few pages of the size records where
  // the whole count reads all of them (thousands, decrypted afresh after every write).
  static std::int64_t sizedDocumentCountUpTo(sql::Connection& db, engine::RecallTier tier, std::int64_t atMost);

  // No fewer documents than the tier holds, from FTS5's averages record, one small read
  // where the count reads every size record (all of them decrypted afresh after each
  // write). For a table made with contentless_delete=1 every insert raises the record's
  // row count by one and adds at most one size record, and no delete lowers it (a
  // deleted row only loses its size record); emptying the table empties both. None when
  // that does not hold or cannot be seen: another kind of table, no record yet, or a
  // write transaction open on `db` (whose inserts are in the size records before their
  // count is in the record).
  static std::optional<std::int64_t> documentCeiling(sql::Connection& db, engine::RecallTier tier);

  // ---- note fingerprints --------------------------------------------------------------------
  static constexpr std::size_t fingerprintWidth = 768;
  static const char* fingerprintDDL();
  // 768 little-endian IEEE 754 single-precision values, 3072 bytes, no header.
  static sql::Blob encodeVector(const std::vector<float>& vector);
  static std::optional<std::vector<float>> decodeVector(const sql::Blob& blob);
  // Stores the vector only when it has 768 values and the note still has the
  // `editedAt` the caller computed it from; true when a row was written.
  static bool writeFingerprint(sql::Connection& db, std::int64_t note, const std::vector<float>& vector,
                               const std::string& model, engine::Instant at, std::optional<engine::Instant> editedAt);
  // (note, vector) of the model, ascending note id; blobs of the wrong size are skipped.
  static std::vector<std::pair<std::int64_t, std::vector<float>>> fingerprints(sql::Connection& db, const std::string& model);
  // Notes without a vector of this model, ascending id.
  static std::vector<std::int64_t> unfingerprinted(sql::Connection& db, const std::string& model);
  static void deleteFingerprint(sql::Connection& db, std::int64_t note);

  // ---- note-index totals ------------------------------------------------------------------------
  struct NoteTotals {
    std::int64_t recorded = 0;  // rows in FTS5's averages record of note_fts
    std::int64_t tokens = 0;    // tokens of `body` in that record
    std::int64_t held = 0;      // rows note_fts really holds
    bool agrees() const { return recorded == held; }
    std::string description() const;
    friend bool operator==(const NoteTotals&, const NoteTotals&) = default;
  };
  class NoteTotalsOutsideATransaction : public Error {
   public:
    NoteTotalsOutsideATransaction();
  };

  // (rows, tokens) of the averages record; absent when missing, empty or unreadable.
  static std::optional<std::pair<std::int64_t, std::int64_t>> noteAverages(sql::Connection& db);
  static std::int64_t noteDocumentCount(sql::Connection& db);
  static std::optional<NoteTotals> noteTotals(sql::Connection& db);
  // Makes FTS5 write its running totals (a savepoint release) without ending the
  // enclosing transaction; refuses outside a transaction, where the savepoint would
  // commit early.
  static void syncNoteTotals(sql::Connection& db);
  // Empties note_fts and indexes every note again; gives (rows, tokens) written.
  static std::pair<std::int64_t, std::int64_t> refillNoteIndex(sql::Connection& db);
  // SQLite's big-endian varint (1 to 9 bytes); absent, with `position` unchanged,
  // when the bytes run out or the value would not fit a signed 64-bit integer.
  static std::optional<std::int64_t> sqliteVarint(const std::vector<std::uint8_t>& bytes, std::size_t& position);
};

}  // namespace quorvan::store
