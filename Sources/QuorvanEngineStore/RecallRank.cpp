#include "QuorvanEngineStore/RecallRank.h"

#include <sqlite3.h>

#include <cmath>
#include <vector>

#include "QuorvanSQL/SQLError.h"

namespace quorvan::store::RecallRank {

namespace {

constexpr const char* kRegisteredKey = "quorvan.recall_bm25";

void recallBm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int nValue, sqlite3_value** values) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK) {
    sqlite3_result_error(out, "recall_bm25: no index totals", -1);
    return;
  }
  double average = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;
  if (average <= 0) average = 1;
  const int phrases = api->xPhraseCount(fts);
  std::vector<double> freq(static_cast<std::size_t>(std::max(phrases, 0)), 0);
  int instances = 0;
  if (api->xInstCount(fts, &instances) != SQLITE_OK) {
    sqlite3_result_error(out, "recall_bm25: no instances", -1);
    return;
  }
  for (int i = 0; i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && phrase >= 0 && phrase < phrases) {
      freq[static_cast<std::size_t>(phrase)] += 1;
    }
  }
  int length = 0;
  if (api->xColumnSize(fts, -1, &length) != SQLITE_OK) length = 0;
  double score = 0;
  for (int p = 0; p < phrases; ++p) {
    const double hits = p < nValue ? static_cast<double>(sqlite3_value_int64(values[p])) : 0;
    double idf = std::log((static_cast<double>(rows) - hits + 0.5) / (hits + 0.5));
    if (idf <= 0) idf = 1e-6;
    const double f = freq[static_cast<std::size_t>(p)];
    score += idf * (f * (k1 + 1)) / (f + k1 * (1 - b + b * length / average));
  }
  sqlite3_result_double(out, -score);
}

}  // namespace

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
  sqlite3_set_clientdata(handle, kRegisteredKey, &registered, nullptr);
}

}  // namespace quorvan::store::RecallRank
