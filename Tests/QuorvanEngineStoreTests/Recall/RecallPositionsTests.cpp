// A phrase's instances read from FTS5's position list directly answer what the API
// reads from the same list, row by row, whatever the table and the list's form: one
// column or several, detail full, column or none, contentless with deletes, lists
// across pages, merged and optimized segments, secure-delete, prefix and phrase
// queries, distances on both sides of each varint length. The reader takes only the
// simplest lists, and a damaged or cut-short list is left to FTS5 without a byte read
// outside it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/RecallPositions.h"
#include "QuorvanEngineStore/RecallRank.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/SQLError.h"

namespace recall_positions_tests {

namespace pos = quorvan::store::RecallPositions;
namespace sql = quorvan::sql;
using quorvan::store::RecallIndex;
using quorvan::engine::RecallTier;

struct Tally {
  int rows = 0;
  int direct = 0;
  int wrong = 0;
  std::string first;  // the first row read differently, for the failure message
};

// Reads phrase `p` of the cursor's row both ways and counts what differs.
int both(const Fts5ExtensionApi* api, Fts5Context* fts, int p, Tally& tally) {
  int n1 = 0, n2 = 0, reach1 = -7, reach2 = -7;
  std::vector<int> at1{42}, at2{42};
  pos::Read how = pos::Read::api;
  if (const int rc = pos::instances(api, fts, p, n1, reach1, &at1, true, &how); rc != SQLITE_OK) return rc;
  if (const int rc = pos::instances(api, fts, p, n2, reach2, &at2, false); rc != SQLITE_OK) return rc;
  // The count-only read agrees with the read of offsets.
  int n3 = 0, reach3 = -7;
  if (const int rc = pos::instances(api, fts, p, n3, reach3, nullptr); rc != SQLITE_OK) return rc;
  ++tally.rows;
  if (how == pos::Read::direct) ++tally.direct;
  if (n1 != n2 || reach1 != reach2 || at1 != at2 || n3 != n2 || reach3 != reach2) {
    if (tally.wrong++ == 0)
      tally.first = "row " + std::to_string(api->xRowid(fts)) + ": " + std::to_string(n1) + " against " +
                    std::to_string(n2) + " instances, reach " + std::to_string(reach1) + " against " +
                    std::to_string(reach2);
  }
  return SQLITE_OK;
}

int queried(const Fts5ExtensionApi* api, Fts5Context* fts, void* state) {
  return both(api, fts, 0, *static_cast<Tally*>(state));
}

// positions_both(<table>, <through xQueryPhrase>): on the match's row, every phrase read
// both ways; with the second argument 1, phrase 0 read both ways over every row it
// matches, on the cursor xQueryPhrase gives (the recall walk's). Call with LIMIT 1 for
// the second. Answers "rows direct wrong[: first]" summed over the calls it is given.
void positionsBoth(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int n, sqlite3_value** v) {
  auto* tally = static_cast<Tally*>(api->xUserData(fts));
  int rc = SQLITE_OK;
  if (n >= 1 && sqlite3_value_int(v[0]) == 1) {
    rc = api->xQueryPhrase(fts, 0, tally, &queried);
  } else {
    for (int p = 0; p < api->xPhraseCount(fts) && rc == SQLITE_OK; ++p) rc = both(api, fts, p, *tally);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(out, rc);
    return;
  }
  sqlite3_result_int(out, 0);
}

void installBoth(sqlite3* db, Tally* tally) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->xCreateFunction(api, "positions_both", tally, &positionsBoth, nullptr), SQLITE_OK);
}

// `count` instances of `word`, `distance` tokens apart, in filler.
std::string spread(const std::string& word, int distance, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += word + " ";
    if (i + 1 < count)
      for (int j = 1; j < distance; ++j) out += "x ";
  }
  return out;
}

// The rows every table gets: distances either side of one-, two- and three-byte
// varints (a distance d is written as d + 2), a word hundreds of times in a row, and
// rows that hold it once, first, or not at all.
std::vector<std::string> bodies() {
  std::vector<std::string> out;
  for (const int d : {1, 2, 125, 126, 127, 128, 16381, 16382, 16383, 16384}) out.push_back(spread("alpha", d, 3));
  out.push_back(spread("alpha", 3, 700) + "beta");
  out.push_back("beta gamma alpha");
  out.push_back("alpha");
  out.push_back("gamma beta");
  out.push_back(std::string(40, 'x') + " alpha alpha beta alpha");
  out.push_back("x " + spread("alpha", (1 << 21) - 2, 2));  // offsets 1 and 2^21 - 1: a four-byte distance
  return out;
}

struct Case {
  const char* name;
  const char* ddl;                    // the table t
  std::vector<const char*> after;     // statements after the rows go in
  bool twoColumns;                    // rows fill columns (a, b) as (body, body) or ("", body)
  const char* match;
  enum { none, some, all } directly;  // which rows the direct read answers
  int exactly = -1;                   // and, where given, how many
};

// Named in failures by its name, not its bytes (whose padding is never set).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecallPositionsTable : public ::testing::TestWithParam<Case> {};

TEST_P(RecallPositionsTable, DirectReadEqualsTheApisRead) {
  const Case& c = GetParam();
  auto db = sql::Connection::open(std::nullopt);
  Tally tally;
  installBoth(db->handle(), &tally);
  db->execute(c.ddl);
  db->execute("INSERT INTO t(t, rank) VALUES ('pgsz', 64)");  // lists that cross leaf pages
  std::int64_t id = 0;
  for (const auto& body : bodies()) {
    ++id;
    if (c.twoColumns) {
      db->execute("INSERT INTO t (rowid, a, b) VALUES (?, ?, ?)", {id, id % 2 ? body : std::string("y"), body});
    } else {
      db->execute("INSERT INTO t (rowid, body) VALUES (?, ?)", {id, body});
    }
  }
  for (const char* statement : c.after) db->execute(statement);
  for (const int through : {0, 1}) {
    tally = {};
    const std::string q = "SELECT positions_both(t, ?) FROM t WHERE t MATCH ?" + std::string(through ? " LIMIT 1" : "");
    db->forEach(q, {through, std::string(c.match)}, [](const sql::Row&) {});
    SCOPED_TRACE(std::string(c.name) + (through ? ", through xQueryPhrase" : ", on the row"));
    EXPECT_EQ(tally.wrong, 0) << tally.first;
    EXPECT_GT(tally.rows, 0);
    switch (c.directly) {
      case Case::none: EXPECT_EQ(tally.direct, 0); break;
      case Case::some:
        EXPECT_GT(tally.direct, 0);
        EXPECT_LT(tally.direct, tally.rows);
        break;
      case Case::all: EXPECT_EQ(tally.direct, tally.rows); break;
    }
    if (c.exactly >= 0) {
      EXPECT_EQ(tally.direct, c.exactly);
    }
  }
}

const std::string noteDdl = [] {
  std::string ddl = RecallIndex::ddl(RecallTier::note);
  return ddl.replace(ddl.find("note_fts"), 8, "t");
}();

INSTANTIATE_TEST_SUITE_P(
    Forms, RecallPositionsTable,
    ::testing::Values(
        // 15 rows hold the word; those at distances of 16,382 tokens and more (four rows) are
        // left to the API.
        Case{"one column", "CREATE VIRTUAL TABLE t USING fts5(body)", {}, false, "alpha", Case::some, 11},
        Case{"the recall tables' own form, rows deleted",
             noteDdl.c_str(),
             {"DELETE FROM t WHERE rowid IN (2, 12)", "INSERT INTO t (rowid, body) VALUES (30, 'alpha beta alpha')"},
             false,
             "alpha",
             Case::some},
        Case{"merged and optimized after deletes",
             "CREATE VIRTUAL TABLE t USING fts5(body)",
             {"DELETE FROM t WHERE rowid % 3 = 0", "INSERT INTO t(t, rank) VALUES ('merge', 500)",
              "INSERT INTO t(t) VALUES ('optimize')"},
             false,
             "alpha",
             Case::some},
        Case{"secure-delete",
             "CREATE VIRTUAL TABLE t USING fts5(body)",
             {"INSERT INTO t(t, rank) VALUES ('secure-delete', 1)", "DELETE FROM t WHERE rowid IN (1, 11, 13)"},
             false,
             "alpha",
             Case::some},
        Case{"short distances only", "CREATE VIRTUAL TABLE t USING fts5(body)", {}, false, "beta", Case::all},
        Case{"prefix, no prefix index", "CREATE VIRTUAL TABLE t USING fts5(body)", {}, false, "alp*", Case::some},
        Case{"prefix index", "CREATE VIRTUAL TABLE t USING fts5(body, prefix='2 3')", {}, false, "al*", Case::some},
        Case{"phrase", "CREATE VIRTUAL TABLE t USING fts5(body)", {}, false, "\"alpha alpha\"", Case::all},
        Case{"several phrases", "CREATE VIRTUAL TABLE t USING fts5(body)", {}, false, "alpha OR beta", Case::some},
        Case{"two columns, the word in both or the second",
             "CREATE VIRTUAL TABLE t USING fts5(a, b)",
             {},
             true,
             "alpha",
             Case::none},
        Case{"two columns, the second asked for", "CREATE VIRTUAL TABLE t USING fts5(a, b)", {}, true, "b : alpha",
             Case::none},
        Case{"two columns, the first asked for", "CREATE VIRTUAL TABLE t USING fts5(a, b)", {}, true, "a : alpha",
             Case::some},
        Case{"detail=column", "CREATE VIRTUAL TABLE t USING fts5(body, detail=column)", {}, false, "alpha",
             Case::some},
        Case{"detail=none", "CREATE VIRTUAL TABLE t USING fts5(body, detail=none)", {}, false, "alpha", Case::some}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name;
      for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// An index whose leaf pages were damaged, byte by byte: each query either fails with
// FTS5's error or reads every row as the API does.
TEST(RecallPositions, ADamagedIndexReadsAsTheApiReadsOrFails) {
  int failed = 0, read = 0;
  for (int seed = 1; seed <= 40; ++seed) {
    auto db = sql::Connection::open(std::nullopt);
    Tally tally;
    installBoth(db->handle(), &tally);
    db->execute("CREATE VIRTUAL TABLE t USING fts5(body)");
    db->execute("INSERT INTO t(t, rank) VALUES ('pgsz', 64)");
    std::int64_t id = 0;
    for (const auto& body : bodies())
      if (body.size() < 100000) db->execute("INSERT INTO t (rowid, body) VALUES (?, ?)", {++id, body});
    // Leaf pages only (ids past the structure and totals records), one byte in each of
    // a few of them set from the seed.
    db->execute(
        "UPDATE t_data SET block = substr(block, 1, (id * ?1) % length(block)) || char(((id + ?1) * 37) % 256) || "
        "substr(block, (id * ?1) % length(block) + 2) WHERE id > 10 AND (id + ?1) % 3 = 0",
        {seed});
    for (const int through : {0, 1}) {
      tally = {};
      SCOPED_TRACE("seed " + std::to_string(seed) + (through ? ", through xQueryPhrase" : ", on the row"));
      try {
        db->forEach("SELECT positions_both(t, ?) FROM t WHERE t MATCH 'alpha OR beta'" +
                        std::string(through ? " LIMIT 1" : ""),
                    {through}, [](const sql::Row&) {});
      } catch (const sql::SQLError&) {
        ++failed;  // FTS5 found the damage
        continue;
      }
      ++read;
      EXPECT_EQ(tally.wrong, 0) << tally.first;
    }
  }
  // Both kinds of damage were met: what FTS5 refuses and what it reads on from.
  EXPECT_GT(failed, 0);
  EXPECT_GT(read, 0);
}

// The reader on raw lists, each in a buffer of its own exact size (a read past it is
// caught under the sanitizers and valgrind): what it takes and what it leaves to FTS5.
TEST(RecallPositions, ReadsOnlyWhatItCanReadWholeAndNothingOutsideTheList) {
  struct Raw {
    std::vector<unsigned char> bytes;
    int first;
    bool taken;
    std::vector<int> offsets;  // after the 42 already held, when taken
  };
  const std::vector<Raw> table = {
      {{}, 5, true, {5}},
      {{0x02}, 5, true, {5, 5}},
      {{0x03, 0x7F}, 0, true, {0, 1, 126}},
      {{0x81, 0x00}, 0, true, {0, 126}},
      {{0xFF, 0x7F, 0x02}, 3, true, {3, 16384, 16384}},
      {{0x81, 0x80, 0x00}, 0, false, {}},        // three bytes: left to FTS5
      {{0x03, 0x01, 0x01, 0x02}, 0, false, {}},  // a column change
      {{0x03, 0x00}, 0, false, {}},              // 0x00
      {{0x03, 0x80}, 0, false, {}},              // a varint cut short by the list's end
      {{0x03, 0xFF}, 0, false, {}},
      {{0x7F}, INT_MAX - 100, false, {}},  // an offset past what any row holds
      {{0x02}, -2, false, {}},             // a first offset a damaged list gave
  };
  for (const auto& r : table) {
    SCOPED_TRACE("list of " + std::to_string(r.bytes.size()) + " bytes, first " + std::to_string(r.first));
    const auto size = r.bytes.size();
    std::unique_ptr<unsigned char[]> own(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(own.get(), r.bytes.data(), size);
    int n = -1, reach = -1;
    std::vector<int> offsets{42};
    EXPECT_EQ(pos::readRest(own.get(), own.get() + size, r.first, n, reach, &offsets), r.taken);
    if (r.taken) {
      std::vector<int> want{42};
      want.insert(want.end(), r.offsets.begin(), r.offsets.end());
      EXPECT_EQ(offsets, want);
      EXPECT_EQ(n, static_cast<int>(r.offsets.size()));
      EXPECT_EQ(reach, r.offsets.back());
    } else {
      EXPECT_EQ(offsets, std::vector<int>{42});
      EXPECT_EQ(n, -1);
      EXPECT_EQ(reach, -1);
    }
  }
}

}  // namespace recall_positions_tests
