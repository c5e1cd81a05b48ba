#include "QuorvanEngineStore/RecallRank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <queue>
#include <vector>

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
  rc = api->xCreateFunction(api, "recall_row_count", nullptr, &recallRowCount, nullptr);
  if (rc != SQLITE_OK) throw sql::SQLError(rc & 0xff, rc, "cannot register recall_row_count", "recall_row_count");
  sqlite3_set_clientdata(handle, kRegisteredKey, &registered, nullptr);
}

}  // namespace quorvan::store::RecallRank
