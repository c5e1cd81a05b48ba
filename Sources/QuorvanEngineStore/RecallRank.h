// RecallRank: "recall_bm25", FTS5's bm25 with the document count of each phrase
// given as an argument instead of counted. FTS5's own bm25 counts the documents of
// every phrase by reading its whole doclist on each query, which for a common word
// costs more than everything else; the vocabulary already holds those counts.
//
//   recall_bm25(<table>, <documents of phrase 1>, <documents of phrase 2>, ...)
//
// answers the negative score, like bm25 (k1 1.2, b 0.75, every column weight 1).
//
//   recall_bm25_top(<table>, <limit>, <documents of phrase 1>, ...)
//
// answers the same for a query that keeps only its `limit` best rows (ORDER BY the
// score, ties by ascending rowid, LIMIT `limit`, visiting rows in ascending rowid
// order as a MATCH does). The document counts may be left out, from any phrase on:
// those phrases are counted over the table on the query's first row, as bm25 counts
// them. The average length and the idfs are worked out once per query. A row that cannot reach the best `limit` rows already met,
// even at the shortest length its words allow, answers the largest double instead of
// its score, without reading its size record: that read is most of what scoring a
// row costs. The rows the query keeps, and their scores, are those of recall_bm25.
//
//   recall_bm25_top_led(<table>, <limit>, <documents of phrase 2>, ...)
//
// the same, for an expression whose first phrase only leads the match (the rarest
// word of a query, ANDed with the query's own phrases): that phrase adds nothing, and
// the score of a row is recall_bm25_top's for the phrases after it, to the bit.
//
//   recall_bm25_scan(<table>, <limit>, <its size records' table>, <documents of phrase 1>, ...)
//
// for a plain OR of phrases over the one-column tables, every phrase's documents
// given, called on the match's first row only (LIMIT 1): walks every row the phrases
// match inside FTS5, a pass a phrase, without a statement step, a function call and a
// sort entry for each row, and answers the best `limit` rows as a blob, best first, 16
// bytes a row (the rowid, then the score's double, in the machine's order). Rows'
// lengths are read from the size records on one cursor moving forward with the pass.
// The rows and scores are recall_bm25_top's.
//
//   recall_count(<table>, <cap>)
//
// for a match of one phrase, called on its first row only (LIMIT 1): the rows the
// phrase matches, counted inside FTS5 and stopped at `cap`. NULL for a match of
// several phrases.
//
//   recall_row_count(<table>)
//
// answers the rows FTS5's totals record, the row count the scores' idfs are made of.
#pragma once

#include "QuorvanSQL/Connection.h"

namespace quorvan::store::RecallRank {

// Registers the function on the connection once: later calls on the same connection
// return at once and register nothing more. Throws SQLError when the connection has
// no FTS5.
void install(sql::Connection& db);

// More than any one phrase of `documents` documents can add to a row's score in a table
// of `rows` rows (its idf times k1 + 1, however often the row holds it).
double termBound(double rows, double documents);

}  // namespace quorvan::store::RecallRank
