// Proves the SQLCipher build: version 4, encrypted files, FTS5 with bm25, and the
// refusal of a wrong passphrase.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Fixtures/TempDir.h"

namespace {

using quorvan::testing::TempDir;

struct Db {
  sqlite3* h = nullptr;
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK); }
  ~Db() { sqlite3_close(h); }
  int exec(const std::string& sql) { return sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string one(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      auto t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return out;
  }
};

TEST(SQLCipherTarget, EncryptsSearchesAndRefusesAWrongKey) {
  TempDir dir;
  const std::string path = (dir / "t.db").string();
  {
    Db db(path);
    ASSERT_EQ(db.exec("PRAGMA key = 'right horse battery';"), SQLITE_OK);
    EXPECT_EQ(db.one("PRAGMA cipher_version;").substr(0, 1), "4");
    ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE t USING fts5(body);"
                      "INSERT INTO t(body) VALUES ('alpha beta'), ('beta beta gamma'), ('delta');"),
              SQLITE_OK);
    EXPECT_EQ(db.one("SELECT body FROM t WHERE t MATCH 'beta' ORDER BY bm25(t) LIMIT 1;"), "beta beta gamma");
    EXPECT_EQ(db.one("SELECT count(*) FROM dbstat;").empty(), false);
  }
  auto bytes = quorvan::testing::readFile(path);
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));

  Db wrong(path);
  ASSERT_EQ(wrong.exec("PRAGMA key = 'wrong';"), SQLITE_OK);  // keying is lazy
  EXPECT_NE(wrong.exec("SELECT count(*) FROM sqlite_master;"), SQLITE_OK);
  EXPECT_STREQ(sqlite3_errmsg(wrong.h), "file is not a database");
}

}  // namespace
