#include "QuorvanEngineStore/RecallRank.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngineStore/RecallPositions.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::store::RecallRank {

namespace {

constexpr const char* kRegisteredKey = "quorvan.recall_bm25";

constexpr double k1 = 1.2;
constexpr double b = 0.75;

// What one row brings to the score: the index totals, the instances of each phrase
// and, for the bound, the positions those instances take.
struct RowHits {
  double rows = 0;
  double average = 1;
  std::vector<double> freq;
  int positions = 0;  // distinct token positions holding an instance: no row is shorter
};

bool readHits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, RowHits& hits) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK) {
    sqlite3_result_error(out, "recall_bm25: no index totals", -1);
    return false;
  }
  hits.rows = static_cast<double>(rows);
  hits.average = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;
  if (hits.average <= 0) hits.average = 1;
  const int phrases = api->xPhraseCount(fts);
  hits.freq.assign(static_cast<std::size_t>(std::max(phrases, 0)), 0);
  int instances = 0;
  if (api->xInstCount(fts, &instances) != SQLITE_OK) {
    sqlite3_result_error(out, "recall_bm25: no instances", -1);
    return false;
  }
  // Reused from row to row: a query calls this once per matched row.
  thread_local std::vector<std::int64_t> at;
  at.clear();
  for (int i = 0; i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && phrase >= 0 && phrase < phrases) {
      hits.freq[static_cast<std::size_t>(phrase)] += 1;
      at.push_back((static_cast<std::int64_t>(column) << 32) | static_cast<std::uint32_t>(offset));
    }
  }
  std::sort(at.begin(), at.end());
  hits.positions = static_cast<int>(std::unique(at.begin(), at.end()) - at.begin());
  return true;
}

// bm25 of a row `length` tokens long, from the phrases' document counts in `documents`.
double score(const RowHits& hits, double length, int nDocuments, sqlite3_value** documents) {
  double total = 0;
  for (std::size_t p = 0; p < hits.freq.size(); ++p) {
    const double n = static_cast<int>(p) < nDocuments ? static_cast<double>(sqlite3_value_int64(documents[p])) : 0;
    double idf = std::log((hits.rows - n + 0.5) / (n + 0.5));
    if (idf <= 0) idf = 1e-6;
    const double f = hits.freq[p];
    total += idf * (f * (k1 + 1)) / (f + k1 * (1 - b + b * length / hits.average));
  }
  return total;
}

double rowLength(const Fts5ExtensionApi* api, Fts5Context* fts) {
  int length = 0;
  if (api->xColumnSize(fts, -1, &length) != SQLITE_OK) length = 0;
  return static_cast<double>(length);
}

void recallBm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nValue, sqlite3_value** values) {
  thread_local RowHits hits;
  if (!readHits(api, fts, out, hits)) return;
  sqlite3_result_double(out, -score(hits, rowLength(api, fts), nValue, values));
}

// One query's fixed part of the score, worked out on its first row: the table's average
// length and each phrase's idf do not change from row to row. Beside it, the `limit`
// best scores met so far, lowest on top.
struct Leaders {
  std::size_t limit = 0;
  // Phrases before this one only lead the match (recall_bm25_top_led): they add nothing
  // to the score, and the documents given are those of the phrases after them.
  int first = 0;
  double average = 1;
  std::vector<double> idf;
  std::priority_queue<double, std::vector<double>, std::greater<>> scores;
  // The last row answered and its answer: a row asked about twice counts once.
  std::optional<sqlite3_int64> lastRow;
  double lastAnswer = 0;
  std::vector<double> freq;
  std::vector<std::int64_t> at;
  std::vector<int> reach;  // per column, the furthest instance offset of the current row
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

// The query's totals and idfs, from the given document counts or, for a phrase
// without one, counted over the table as FTS5's bm25 counts it.
bool prepare(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nDocuments,
             sqlite3_value** documents, Leaders& leaders) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK) {
    sqlite3_result_error(out, "recall_bm25_top: no index totals", -1);
    return false;
  }
  leaders.average = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;
  if (leaders.average <= 0) leaders.average = 1;
  const int phrases = std::max(api->xPhraseCount(fts), 0);
  leaders.idf.assign(static_cast<std::size_t>(phrases), 0);
  leaders.freq.assign(static_cast<std::size_t>(phrases), 0);
  leaders.reach.assign(static_cast<std::size_t>(std::max(api->xColumnCount(fts), 0)), -1);
  for (int p = leaders.first; p < phrases; ++p) {
    sqlite3_int64 n = 0;
    if (p - leaders.first < nDocuments) {
      n = sqlite3_value_int64(documents[p - leaders.first]);
    } else if (api->xQueryPhrase(fts, p, &n, &countRow) != SQLITE_OK) {
      sqlite3_result_error(out, "recall_bm25_top: cannot count a phrase's documents", -1);
      return false;
    }
    double idf = std::log((static_cast<double>(rows) - static_cast<double>(n) + 0.5) / (static_cast<double>(n) + 0.5));
    if (idf <= 0) idf = 1e-6;
    leaders.idf[static_cast<std::size_t>(p)] = idf;
  }
  return true;
}

// The same sum as FTS5's bm25, term for term, so that equal inputs give equal doubles.
double leadersScore(const Leaders& leaders, double length) {
  double total = 0;
  for (auto p = static_cast<std::size_t>(leaders.first); p < leaders.idf.size(); ++p) {
    const double f = leaders.freq[p];
    total += leaders.idf[p] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / leaders.average)));
  }
  return total;
}

void bm25Top(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nValue, sqlite3_value** values,
             int first) {
  auto* leaders = static_cast<Leaders*>(api->xGetAuxdata(fts, 0));
  if (leaders == nullptr) {
    if (nValue < 1 || sqlite3_value_int64(values[0]) < 1) {
      sqlite3_result_error(out, "recall_bm25_top: the limit must be a positive number", -1);
      return;
    }
    auto fresh = std::make_unique<Leaders>();
    fresh->limit = static_cast<std::size_t>(sqlite3_value_int64(values[0]));
    fresh->first = std::min(first, std::max(api->xPhraseCount(fts), 0));
    if (!prepare(api, fts, out, nValue - 1, values + 1, *fresh)) return;
    if (api->xSetAuxdata(fts, fresh.get(), [](void* p) { delete static_cast<Leaders*>(p); }) != SQLITE_OK) {
      sqlite3_result_error_nomem(out);
      return;
    }
    leaders = fresh.release();
  }
  const sqlite3_int64 row = api->xRowid(fts);
  if (leaders->lastRow == row) {
    sqlite3_result_double(out, leaders->lastAnswer);
    return;
  }
  // Each phrase's instances, counted phrase by phrase: cheaper than the merged list
  // of every instance, which only the tighter bound below needs.
  const int phrases = static_cast<int>(leaders->freq.size());
  int most = 0;
  // The furthest instance in each column: a column holds at least that many tokens
  // and one more, since instance offsets count the column's tokens from 0.
  std::fill(leaders->reach.begin(), leaders->reach.end(), -1);
  for (int p = 0; p < phrases; ++p) {
    Fts5PhraseIter it;
    int column = -1, offset = 0, n = 0;
    if (api->xPhraseFirst(fts, p, &it, &column, &offset) != SQLITE_OK) {
      sqlite3_result_error(out, "recall_bm25_top: no instances", -1);
      return;
    }
    for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
      ++n;
      if (static_cast<std::size_t>(column) < leaders->reach.size()) {
        auto& r = leaders->reach[static_cast<std::size_t>(column)];
        r = std::max(r, offset);
      }
    }
    leaders->freq[static_cast<std::size_t>(p)] = n;
    most = std::max(most, n);
  }
  std::int64_t reached = 0;
  for (const int r : leaders->reach) reached += r + 1;
  leaders->lastRow = row;
  const bool full = leaders->scores.size() >= leaders->limit;
  // No row is shorter than the positions its instances take, nor than its furthest
  // instance's offset and one more, and a shorter row scores higher: when even that
  // length cannot beat the lowest of `limit` rows already scored, the row's own length
  // (a read of its size record) is not needed. The cheap test first: the furthest
  // offsets, and the instances of one phrase; then, with several phrases, the distinct
  // positions of all their instances.
  if (full) {
    const auto shortest = std::max<std::int64_t>({most, reached, 1});
    bool beaten = leadersScore(*leaders, static_cast<double>(shortest)) < leaders->scores.top();
    if (!beaten && phrases > 1) {
      int instances = 0;
      if (api->xInstCount(fts, &instances) != SQLITE_OK) {
        sqlite3_result_error(out, "recall_bm25_top: no instances", -1);
        return;
      }
      leaders->at.clear();
      for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && phrase >= 0 && phrase < phrases) {
          leaders->at.push_back((static_cast<std::int64_t>(column) << 32) | static_cast<std::uint32_t>(offset));
        }
      }
      std::sort(leaders->at.begin(), leaders->at.end());
      const auto positions = std::unique(leaders->at.begin(), leaders->at.end()) - leaders->at.begin();
      beaten = leadersScore(*leaders, static_cast<double>(std::max<std::int64_t>(positions, shortest))) <
               leaders->scores.top();
    }
    if (beaten) {
      leaders->lastAnswer = std::numeric_limits<double>::max();
      sqlite3_result_double(out, leaders->lastAnswer);
      return;
    }
  }
  const double exact = leadersScore(*leaders, rowLength(api, fts));
  if (!full) {
    leaders->scores.push(exact);
  } else if (exact > leaders->scores.top()) {
    leaders->scores.pop();
    leaders->scores.push(exact);
  }
  leaders->lastAnswer = -exact;
  sqlite3_result_double(out, leaders->lastAnswer);
}

void recallBm25Top(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nValue,
                   sqlite3_value** values) {
  bm25Top(api, fts, out, nValue, values, 0);
}

void recallBm25TopLed(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nValue,
                      sqlite3_value** values) {
  bm25Top(api, fts, out, nValue, values, 1);
}

// Rows' lengths read from the size records through one blob handle moved from row to
// row, which keeps its cursor open: FTS5's own read of a row's size (xColumnSize) runs
// a statement afresh each time, and for a common word those reads were over half of
// what a pass cost. The length is the first varint of the record, as xColumnSize of a
// one-column table reads it. A row without a size record is 0 tokens long, as the
// scoring takes a failed xColumnSize; the handle is then opened again for the next.
class SizeRecords {
 public:
  SizeRecords() = default;
  SizeRecords(const SizeRecords&) = delete;
  SizeRecords& operator=(const SizeRecords&) = delete;
  ~SizeRecords() { sqlite3_blob_close(blob_); }

  // Checks that the table is there, so that a store without it fails the query
  // instead of scoring every row as empty.
  int open(sqlite3* db, std::string table) {
    db_ = db;
    table_ = std::move(table);
    sqlite3_stmt* check = nullptr;
    const std::string sql = "SELECT sz FROM \"" + table_ + "\" LIMIT 0";
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &check, nullptr);
    sqlite3_finalize(check);
    return rc;
  }

  double length(sqlite3_int64 row) {
    // A handle that failed is aborted for good: it is closed and a new one opened.
    if (blob_ == nullptr || sqlite3_blob_reopen(blob_, row) != SQLITE_OK) {
      sqlite3_blob_close(blob_);
      blob_ = nullptr;
      const int rc = sqlite3_blob_open(db_, "main", table_.c_str(), "sz", row, 0, &blob_);
      if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        return 0;
      }
    }
    unsigned char bytes[9] = {};
    const int size = std::min(sqlite3_blob_bytes(blob_), 9);
    if (size > 0 && sqlite3_blob_read(blob_, bytes, size, 0) != SQLITE_OK) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      if (i == 8) {
        value = (value << 8) | bytes[i];
        break;
      }
      value = (value << 7) | (bytes[i] & 0x7F);
      if ((bytes[i] & 0x80) == 0) break;
    }
    return static_cast<double>(static_cast<int>(value));
  }

 private:
  sqlite3* db_ = nullptr;
  std::string table_;
  sqlite3_blob* blob_ = nullptr;
};

// recall_bm25_scan: the best rows of a plain OR of phrases (quoted words, none a
// prefix) walked inside FTS5, one pass a phrase, without a statement step for each
// row. All phrases but the one in most documents are gathered (rowid, instances, their
// offsets) in rowid order; the pass of that one then scores every row in rowid order,
// those it does not hold from what was gathered.
// The scores and their order are recall_bm25_top's: the same sum over the same counts.
struct Scan {
  Leaders leaders;
  // The best rows met so far, the worst on top: a lower score, or an equal one at a
  // higher rowid (rows come in ascending rowid order, so a later equal row stays out).
  std::vector<std::pair<double, sqlite3_int64>> best;
  int failed = SQLITE_OK;
  // The gathered rows of the phrases walked before the last: their rowids, ascending,
  // each row's instances of each of those phrases (in the order walked) and its
  // furthest offset.
  std::size_t phrases = 1;
  // The phrases in the order walked: the one in most documents last, so that the rows
  // gathered are the fewest.
  std::vector<int> phraseAt{0};
  std::vector<sqlite3_int64> rows;
  std::vector<int> freq;
  std::vector<int> reach;
  // Each gathered row's instance offsets, all its phrases together: the row's are
  // those from `start` of it to `start` of the next (a last entry closes the list).
  std::vector<int> offsets;
  std::vector<std::size_t> start;
  std::vector<int> at;  // one row's offsets, to count the distinct ones
  // Every phrase is one token, and no two are the same token: a position holds one
  // token, so no two instances in a row share a position and a row's distinct
  // positions are its instances' count. No offset then needs keeping or sorting.
  bool disjoint = false;
  std::size_t next = 0;  // the first gathered row not yet scored
  // Every row's length, the gathered rows' and the last phrase's alike.
  SizeRecords sizes;
  // More than a row holding the last phrase alone can score, however short: idf times
  // k1 + 1, with room for rounding. Once the lowest kept score is above it, such a row
  // is passed without reading its instances.
  double lastAlone = std::numeric_limits<double>::max();
  // For a row holding one phrase only, `instances` times: the longest length at which
  // it still reaches `kept` (0 when none does), for the lowest kept score `kept`. The
  // score falls as the length grows, so a shorter row's test is a comparison of
  // lengths, not a score worked out afresh.
  struct Reach {
    bool known = false;
    double kept = 0;
    int length = 0;
  };
  std::vector<std::vector<Reach>> reaches;
};

// For the heap, whose top is then the worst row kept.
bool better(const std::pair<double, sqlite3_int64>& a, const std::pair<double, sqlite3_int64>& b) {
  return a.first > b.first || (a.first == b.first && a.second < b.second);
}

// A row's instances of the pass's one phrase, read as RecallPositions reads them.
int instances(const Fts5ExtensionApi* api, Fts5Context* fts, int& n, int& reach, std::vector<int>* offsets) {
  return RecallPositions::instances(api, fts, 0, n, reach, offsets);
}

int gatherRow(const Fts5ExtensionApi* api, Fts5Context* fts, void* state) {
  auto& scan = *static_cast<Scan*>(state);
  int n = 0, reach = -1;
  scan.start.push_back(scan.offsets.size());
  if (const int rc = instances(api, fts, n, reach, scan.disjoint ? nullptr : &scan.offsets); rc != SQLITE_OK)
    return scan.failed = rc;
  scan.rows.push_back(api->xRowid(fts));
  scan.freq.push_back(n);
  scan.reach.push_back(reach);
  return SQLITE_OK;
}

// Whether the row whose instances are in `leaders.freq` would score at least the lowest
// kept score at `length` tokens: leadersScore(length) >= that score, to the bit. A row
// of one phrase is answered from the longest length that still reaches it, found once
// for each count of instances and each lowest score by halving the lengths: the scores
// fall (never rise) with the length, step by step of their rounding too.
bool beatsAt(Scan& scan, int length) {
  auto& leaders = scan.leaders;
  const double kept = scan.best.front().first;
  int alone = -1;
  for (std::size_t p = 0; p < leaders.freq.size(); ++p) {
    if (leaders.freq[p] == 0) continue;
    if (alone >= 0) return !(leadersScore(leaders, static_cast<double>(length)) < kept);
    alone = static_cast<int>(p);
  }
  const auto f = alone < 0 ? 0 : static_cast<std::size_t>(leaders.freq[static_cast<std::size_t>(alone)]);
  if (alone < 0 || f > 4096) return !(leadersScore(leaders, static_cast<double>(length)) < kept);
  if (scan.reaches.size() < leaders.freq.size()) scan.reaches.resize(leaders.freq.size());
  auto& counts = scan.reaches[static_cast<std::size_t>(alone)];
  if (counts.size() <= f) counts.resize(f + 1);
  auto& r = counts[f];
  if (!r.known || r.kept != kept) {
    // A higher lowest score is reached by no longer a row than a lower one was.
    int lo = 0, hi = r.known && r.kept < kept ? r.length : 1 << 30;
    while (lo < hi) {
      const int mid = lo + (hi - lo + 1) / 2;
      if (leadersScore(leaders, static_cast<double>(mid)) < kept) {
        hi = mid - 1;
      } else {
        lo = mid;
      }
    }
    r = {true, kept, lo};
  }
  return length <= r.length;
}

// One row, its instances in `leaders.freq`: kept when it comes among the best.
// `length` reads its size record, only when the bound leaves it a chance.
// `positions` gives the distinct offsets of all its instances, asked only when the
// furthest offset and the instances of one phrase leave the row a chance.
template <class Positions, class Length>
void scoreRow(Scan& scan, sqlite3_int64 row, int most, int reach, Positions&& positions, Length&& length) {
  auto& leaders = scan.leaders;
  const bool full = scan.best.size() >= leaders.limit;
  // As recall_bm25_top: a row that cannot beat the lowest kept score even at the
  // shortest length its instances allow needs no read of its size record.
  if (full) {
    const int shortest = std::max({most, reach + 1, 1});
    if (!beatsAt(scan, shortest)) return;
    if (scan.phrases > 1 &&
        leadersScore(leaders, static_cast<double>(std::max(positions(), shortest))) < scan.best.front().first)
      return;
  }
  const double exact = leadersScore(leaders, length());
  if (!full) {
    scan.best.emplace_back(exact, row);
    std::push_heap(scan.best.begin(), scan.best.end(), better);
  } else if (exact > scan.best.front().first) {
    std::pop_heap(scan.best.begin(), scan.best.end(), better);
    scan.best.back() = {exact, row};
    std::push_heap(scan.best.begin(), scan.best.end(), better);
  }
}

// The instances of the row whose counts are in `leaders.freq`: its distinct positions
// when the phrases are disjoint.
int instanceCount(const Leaders& leaders) {
  int n = 0;
  for (const double f : leaders.freq) n += static_cast<int>(f);
  return n;
}

// Whether the query's phrases are disjoint (Scan::disjoint), from the tokens the
// table's tokenizer made of them. Without the API that tells, they are taken not to be.
bool disjointPhrases(const Fts5ExtensionApi* api, Fts5Context* fts, int phrases) {
  if (api->iVersion < 3) return false;
  std::vector<std::string_view> tokens;
  for (int p = 0; p < phrases; ++p) {
    const char* token = nullptr;
    int size = 0;
    if (api->xPhraseSize(fts, p) != 1 || api->xQueryToken(fts, p, 0, &token, &size) != SQLITE_OK || token == nullptr)
      return false;
    tokens.emplace_back(token, static_cast<std::size_t>(size));
  }
  std::sort(tokens.begin(), tokens.end());
  return std::adjacent_find(tokens.begin(), tokens.end()) == tokens.end();
}

// The distinct offsets of gathered row `i`'s instances and of `more`.
int distinctOffsets(Scan& scan, std::size_t i, const std::vector<int>* more) {
  scan.at.assign(scan.offsets.begin() + static_cast<std::ptrdiff_t>(scan.start[i]),
                 scan.offsets.begin() + static_cast<std::ptrdiff_t>(scan.start[i + 1]));
  if (more) scan.at.insert(scan.at.end(), more->begin(), more->end());
  std::sort(scan.at.begin(), scan.at.end());
  return static_cast<int>(std::unique(scan.at.begin(), scan.at.end()) - scan.at.begin());
}

// Scores the gathered rows before `until` (all of them with none), which the last
// phrase does not hold.
void scoreGathered(Scan& scan, std::optional<sqlite3_int64> until) {
  auto& leaders = scan.leaders;
  const std::size_t last = scan.phrases - 1;
  for (; scan.next < scan.rows.size() && (!until || scan.rows[scan.next] < *until); ++scan.next) {
    int most = 0;
    for (std::size_t p = 0; p < last; ++p) {
      leaders.freq[static_cast<std::size_t>(scan.phraseAt[p])] = scan.freq[scan.next * last + p];
      most = std::max(most, scan.freq[scan.next * last + p]);
    }
    leaders.freq[static_cast<std::size_t>(scan.phraseAt[last])] = 0;
    const auto row = scan.rows[scan.next];
    const auto i = scan.next;
    scoreRow(
        scan, row, most, scan.reach[i],
        [&] { return scan.disjoint ? instanceCount(leaders) : distinctOffsets(scan, i, nullptr); },
        [&] { return scan.sizes.length(row); });
  }
}

int scanRow(const Fts5ExtensionApi* api, Fts5Context* fts, void* state) {
  auto& scan = *static_cast<Scan*>(state);
  auto& leaders = scan.leaders;
  const sqlite3_int64 row = api->xRowid(fts);
  const std::size_t last = scan.phrases - 1;
  scoreGathered(scan, row);
  int n = 0, reach = -1, most = 0;
  std::optional<std::size_t> gathered;
  const bool held = scan.next < scan.rows.size() && scan.rows[scan.next] == row;
  // A row of the last phrase alone that could not come among the best at any length
  // or count of instances: nothing of it is read.
  if (!held && scan.best.size() >= leaders.limit && scan.lastAlone < scan.best.front().first) return SQLITE_OK;
  std::fill(leaders.freq.begin(), leaders.freq.end(), 0);
  if (held) {
    gathered = scan.next;
    for (std::size_t p = 0; p < last; ++p) {
      leaders.freq[static_cast<std::size_t>(scan.phraseAt[p])] = scan.freq[scan.next * last + p];
      most = std::max(most, scan.freq[scan.next * last + p]);
    }
    reach = scan.reach[scan.next];
    ++scan.next;
  }
  if (const int rc = instances(api, fts, n, reach, nullptr); rc != SQLITE_OK) return scan.failed = rc;
  leaders.freq[static_cast<std::size_t>(scan.phraseAt[last])] = n;
  scoreRow(
      scan, row, std::max(most, n), reach,
      [&] {
        if (scan.disjoint) return instanceCount(leaders);
        // The row's own offsets, read again only for the few rows the cheap bound
        // leaves a chance (a failed read fails the walk once the pass returns).
        thread_local std::vector<int> own;
        own.clear();
        int again = 0, furthest = -1;
        if (const int rc = instances(api, fts, again, furthest, &own); rc != SQLITE_OK) scan.failed = rc;
        if (gathered) return distinctOffsets(scan, *gathered, &own);
        std::sort(own.begin(), own.end());
        return static_cast<int>(std::unique(own.begin(), own.end()) - own.begin());
      },
      [&] { return scan.sizes.length(row); });
  return SQLITE_OK;
}

// Merges one more phrase's gathered rows (`rows`, `freq`, `reach` of a pass with one
// phrase a row) into the scan's, whose rows hold `p` phrases each so far.
void mergeGathered(Scan& scan, std::size_t p, const Scan& pass) {
  const auto& rows = pass.rows;
  const auto& freq = pass.freq;
  const auto& reach = pass.reach;
  const std::size_t width = scan.phrases - 1;
  std::vector<sqlite3_int64> mergedRows;
  std::vector<int> mergedFreq, mergedReach;
  mergedRows.reserve(scan.rows.size() + rows.size());
  mergedFreq.reserve((scan.rows.size() + rows.size()) * width);
  mergedReach.reserve(scan.rows.size() + rows.size());
  std::vector<int> mergedOffsets;
  std::vector<std::size_t> mergedStart;
  mergedOffsets.reserve(scan.offsets.size() + pass.offsets.size());
  mergedStart.reserve(scan.rows.size() + rows.size() + 1);
  std::size_t i = 0, j = 0;
  while (i < scan.rows.size() || j < rows.size()) {
    const bool mine = i < scan.rows.size() && (j >= rows.size() || scan.rows[i] <= rows[j]);
    const bool theirs = j < rows.size() && (i >= scan.rows.size() || rows[j] <= scan.rows[i]);
    mergedRows.push_back(mine ? scan.rows[i] : rows[j]);
    for (std::size_t q = 0; q < width; ++q) {
      int f = 0;
      if (mine && q < p) f = scan.freq[i * width + q];
      if (theirs && q == p) f = freq[j];
      mergedFreq.push_back(f);
    }
    mergedReach.push_back(std::max(mine ? scan.reach[i] : -1, theirs ? reach[j] : -1));
    mergedStart.push_back(mergedOffsets.size());
    if (mine) {
      mergedOffsets.insert(mergedOffsets.end(), scan.offsets.begin() + static_cast<std::ptrdiff_t>(scan.start[i]),
                           scan.offsets.begin() + static_cast<std::ptrdiff_t>(scan.start[i + 1]));
    }
    if (theirs) {
      mergedOffsets.insert(mergedOffsets.end(), pass.offsets.begin() + static_cast<std::ptrdiff_t>(pass.start[j]),
                           pass.offsets.begin() + static_cast<std::ptrdiff_t>(pass.start[j + 1]));
    }
    if (mine) ++i;
    if (theirs) ++j;
  }
  mergedStart.push_back(mergedOffsets.size());
  scan.rows = std::move(mergedRows);
  scan.offsets = std::move(mergedOffsets);
  scan.start = std::move(mergedStart);
  scan.freq = std::move(mergedFreq);
  scan.reach = std::move(mergedReach);
}

void recallBm25Scan(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nValue,
                    sqlite3_value** values) {
  const int phrases = api->xPhraseCount(fts);
  if (phrases < 1 || nValue != 2 + phrases || sqlite3_value_int64(values[0]) < 1 ||
      sqlite3_value_type(values[1]) != SQLITE_TEXT) {
    sqlite3_result_error(out,
                         "recall_bm25_scan: a positive limit, the size records' table and every phrase's documents "
                         "are needed",
                         -1);
    return;
  }
  if (api->xColumnCount(fts) != 1) {
    sqlite3_result_error(out, "recall_bm25_scan: one column only", -1);
    return;
  }
  Scan scan;
  scan.phrases = static_cast<std::size_t>(phrases);
  scan.leaders.limit = static_cast<std::size_t>(sqlite3_value_int64(values[0]));
  if (!prepare(api, fts, out, phrases, values + 2, scan.leaders)) return;
  const std::size_t width = scan.phrases - 1;
  scan.phraseAt.resize(scan.phrases);
  for (int p = 0; p < phrases; ++p) scan.phraseAt[static_cast<std::size_t>(p)] = p;
  const auto commonest = std::max_element(scan.phraseAt.begin(), scan.phraseAt.end(), [&](int a, int c) {
    return sqlite3_value_int64(values[2 + a]) < sqlite3_value_int64(values[2 + c]);
  });
  std::rotate(commonest, commonest + 1, scan.phraseAt.end());
  if (const int rc = scan.sizes.open(sqlite3_context_db_handle(out),
                                     reinterpret_cast<const char*>(sqlite3_value_text(values[1])));
      rc != SQLITE_OK) {
    sqlite3_result_error_code(out, rc);
    return;
  }
  scan.disjoint = disjointPhrases(api, fts, phrases);
  for (std::size_t p = 0; p < width; ++p) {
    Scan pass;
    pass.disjoint = scan.disjoint;
    // The phrase's documents are known: room for each of its rows is made once, rather
    // than grown (and copied) over and over along a common word's pass.
    const auto documents = static_cast<std::size_t>(
        std::clamp<sqlite3_int64>(sqlite3_value_int64(values[2 + scan.phraseAt[p]]), 0, sqlite3_int64{1} << 22));
    pass.rows.reserve(documents);
    pass.freq.reserve(documents);
    pass.reach.reserve(documents);
    pass.start.reserve(documents + 1);
    if (const int rc = api->xQueryPhrase(fts, scan.phraseAt[p], &pass, &gatherRow);
        rc != SQLITE_OK || pass.failed != SQLITE_OK) {
      sqlite3_result_error_code(out, rc != SQLITE_OK ? rc : pass.failed);
      return;
    }
    pass.start.push_back(pass.offsets.size());
    if (width == 1) {
      // Nothing gathered yet and one phrase a row: the merge would copy the pass as it is.
      scan.rows = std::move(pass.rows);
      scan.freq = std::move(pass.freq);
      scan.reach = std::move(pass.reach);
      scan.offsets = std::move(pass.offsets);
      scan.start = std::move(pass.start);
    } else {
      mergeGathered(scan, p, pass);
    }
  }
  scan.best.reserve(std::min<std::size_t>(scan.leaders.limit, 1 << 16));
  scan.lastAlone = scan.leaders.idf[static_cast<std::size_t>(scan.phraseAt[width])] * (k1 + 1.0) * (1 + 1e-9);
  const int rc = api->xQueryPhrase(fts, scan.phraseAt[width], &scan, &scanRow);
  if (rc != SQLITE_OK || scan.failed != SQLITE_OK) {
    sqlite3_result_error_code(out, rc != SQLITE_OK ? rc : scan.failed);
    return;
  }
  scoreGathered(scan, std::nullopt);
  std::sort_heap(scan.best.begin(), scan.best.end(), better);
  // Best first, each row as its rowid and its score's bits, 16 bytes.
  std::vector<unsigned char> bytes(scan.best.size() * 16);
  for (std::size_t i = 0; i < scan.best.size(); ++i) {
    std::memcpy(&bytes[i * 16], &scan.best[i].second, 8);
    std::memcpy(&bytes[i * 16 + 8], &scan.best[i].first, 8);
  }
  sqlite3_result_blob64(out, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// recall_count: the rows a one-phrase match holds, counted inside FTS5 no further than
// a cap; NULL for any other match, which the caller counts itself.
int countUpToCap(const Fts5ExtensionApi*, Fts5Context*, void* state) {
  auto& [count, cap] = *static_cast<std::pair<sqlite3_int64, sqlite3_int64>*>(state);
  return ++count >= cap ? SQLITE_DONE : SQLITE_OK;
}

void recallCount(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nValue,
                 sqlite3_value** values) {
  if (nValue != 1 || sqlite3_value_int64(values[0]) < 1) {
    sqlite3_result_error(out, "recall_count: a positive cap is needed", -1);
    return;
  }
  if (api->xPhraseCount(fts) != 1) {
    sqlite3_result_null(out);
    return;
  }
  std::pair<sqlite3_int64, sqlite3_int64> state{0, sqlite3_value_int64(values[0])};
  if (const int rc = api->xQueryPhrase(fts, 0, &state, &countUpToCap); rc != SQLITE_OK) {
    sqlite3_result_error_code(out, rc);
    return;
  }
  sqlite3_result_int64(out, state.first);
}

void recallRowCount(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int, sqlite3_value**) {
  sqlite3_int64 rows = 0;
  if (api->xRowCount(fts, &rows) != SQLITE_OK) {
    sqlite3_result_error(out, "recall_row_count: no index totals", -1);
    return;
  }
  sqlite3_result_int64(out, rows);
}

}  // namespace

double termBound(double rows, double documents) {
  double idf = std::log((rows - documents + 0.5) / (documents + 0.5));
  if (idf <= 0) idf = 1e-6;
  // f (k1 + 1) / (f + k1 (1 - b + b length / average)) stays under k1 + 1: 1 - b > 0.
  return idf * (k1 + 1.0);
}

void install(sql::Connection& db) {
  sqlite3* handle = db.handle();
  // FTS5 keeps every registration until the connection closes, so a second one
  // would only grow the connection: the connection's own client data remembers the
  // first (and goes with the connection, so a reused handle address starts clean).
  static char registered = 0;
  if (sqlite3_get_clientdata(handle, kRegisteredKey) == &registered) return;
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  if (!api || api->iVersion < 2) throw sql::SQLError(SQLITE_ERROR, SQLITE_ERROR, "no FTS5 API", "recall_bm25");
  rc = api->xCreateFunction(api, "recall_bm25", nullptr, &recallBm25, nullptr);
  if (rc != SQLITE_OK) throw sql::SQLError(rc & 0xff, rc, "cannot register recall_bm25", "recall_bm25");
  rc = api->xCreateFunction(api, "recall_bm25_top", nullptr, &recallBm25Top, nullptr);
  if (rc != SQLITE_OK) throw sql::SQLError(rc & 0xff, rc, "cannot register recall_bm25_top", "recall_bm25_top");
  rc = api->xCreateFunction(api, "recall_bm25_top_led", nullptr, &recallBm25TopLed, nullptr);
  if (rc != SQLITE_OK)
    throw sql::SQLError(rc & 0xff, rc, "cannot register recall_bm25_top_led", "recall_bm25_top_led");
  rc = api->xCreateFunction(api, "recall_bm25_scan", nullptr, &recallBm25Scan, nullptr);
  if (rc != SQLITE_OK) throw sql::SQLError(rc & 0xff, rc, "cannot register recall_bm25_scan", "recall_bm25_scan");
  rc = api->xCreateFunction(api, "recall_count", nullptr, &recallCount, nullptr);
  if (rc != SQLITE_OK) throw sql::SQLError(rc & 0xff, rc, "cannot register recall_count", "recall_count");
  rc = api->xCreateFunction(api, "recall_row_count", nullptr, &recallRowCount, nullptr);
  if (rc != SQLITE_OK) throw sql::SQLError(rc & 0xff, rc, "cannot register recall_row_count", "recall_row_count");
  sqlite3_set_clientdata(handle, kRegisteredKey, &registered, nullptr);
}

}  // namespace quorvan::store::RecallRank

// The direct read of a position list lives beside its one caller in the store.
namespace quorvan::store::RecallPositions {

bool readRest(const unsigned char* a, const unsigned char* end, int first, int& n, int& reach,
              std::vector<int>* offsets) {
  if (a == nullptr || end == nullptr || a > end || first < 0) return false;
  const std::size_t kept = offsets ? offsets->size() : 0;
  const auto refuse = [&] {
    if (offsets) offsets->resize(kept);
    return false;
  };
  int count = 1, at = first;
  if (offsets) offsets->push_back(first);
  while (a < end) {
    unsigned v = a[0];
    if ((v & 0x80) == 0) {
      a += 1;
    } else if (end - a >= 2 && (a[1] & 0x80) == 0) {
      v = ((v & 0x7F) << 7) | a[1];
      a += 2;
    } else {
      return refuse();
    }
    // A distance of 16,381 at most: an offset near INT_MAX can only be a damaged list,
    // which FTS5 then reads as it does.
    if (v < 2 || at > INT_MAX - 0x3FFF) return refuse();
    at += static_cast<int>(v - 2);
    ++count;
    if (offsets) offsets->push_back(at);
  }
  n = count;
  reach = std::max(reach, at);
  return true;
}

int instances(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, int& n, int& reach,
              std::vector<int>* offsets, bool allowDirect, Read* how) {
  Fts5PhraseIter it;
  int column = -1, offset = 0;
  n = 0;
  if (how) *how = Read::api;
  if (const int rc = api->xPhraseFirst(fts, phrase, &it, &column, &offset); rc != SQLITE_OK) return rc;
  if (column < 0) return SQLITE_OK;
  if (allowDirect && column == 0 && readRest(it.a, it.b, offset, n, reach, offsets)) {
    if (how) *how = Read::direct;
    return SQLITE_OK;
  }
  for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
    ++n;
    if (column == 0) {
      reach = std::max(reach, offset);
      if (offsets) offsets->push_back(offset);
    }
  }
  return SQLITE_OK;
}

}  // namespace quorvan::store::RecallPositions
