// The encrypted browse store's own behaviour: copy names and the live flag, the
// chunked republish and its crash safety, retire batches, forgetting a kind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/RepublishTimings.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"

namespace quorvan::recall {
namespace {

using Rids = std::vector<std::int64_t>;

// Passes every call to the real database, but fails (or ends the process) when the
// chosen write begins: the disk failing, or the daemon killed, at that point.
class FailingWriter final : public sql::DatabaseWriter {
 public:
  enum class Mode { throwError, killProcess };
  FailingWriter(std::shared_ptr<sql::DatabaseWriter> inner, int failAt, Mode mode)
      : inner_(std::move(inner)), failAt_(failAt), mode_(mode) {}
  bool isReadOnly() const override { return inner_->isReadOnly(); }
  const std::optional<std::string>& path() const override { return inner_->path(); }
  int writes = 0;

 protected:
  void runWrite(const std::function<void(sql::Connection&)>& body, bool transaction) override {
    if (++writes == failAt_) {
      if (mode_ == Mode::killProcess) _exit(0);
      throw std::runtime_error("disk I/O error");
    }
    if (transaction) {
      inner_->write(body);
    } else {
      inner_->writeWithoutTransaction(body);
    }
  }
  void runRead(const std::function<void(sql::Connection&)>& body, bool) override { inner_->read(body); }

 private:
  std::shared_ptr<sql::DatabaseWriter> inner_;
  int failAt_;
  Mode mode_;
};

BrowseRowRecord tableRow(std::int64_t rid, std::string id) {
  return {rid, std::move(id), "", "", "", "", Instant(static_cast<double>(rid)), std::nullopt, {}};
}
std::vector<BrowseRowRecord> rows(std::int64_t n, const std::string& tag) {
  std::vector<BrowseRowRecord> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back(tableRow(i, tag + std::to_string(i)));
  return out;
}
std::vector<BrowseTermBlob> terms(std::int64_t n) {
  std::vector<BrowseTermBlob> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back({"t" + std::to_string(100000 + i), 1, BrowseIndex::pack({0})});
  return out;
}
Rids tableRidsOf(const std::vector<BrowseRowRecord>& rs) {
  Rids out;
  for (const auto& r : rs) out.push_back(r.rid);
  return out;
}
std::int64_t count(store::EncryptedDataStore& d, const std::string& sql, const std::string& arg) {
  return d.db().read([&](sql::Connection& c) { return *c.scalar<std::int64_t>(sql, {arg}); });
}
std::optional<std::int64_t> gen(store::EncryptedDataStore& d, const std::string& kind) {
  return d.db().read([&](sql::Connection& c) { return c.scalar<std::int64_t>("SELECT gen FROM browse_gen WHERE kind = ?", {kind}); });
}

struct Fixture {
  testing::TempDir dir;
  std::string path = (dir / "truth.db").string();
  std::unique_ptr<store::EncryptedDataStore> data = open();
  std::unique_ptr<store::EncryptedDataStore> open() {
    return std::make_unique<store::EncryptedDataStore>(path, std::nullopt, std::string("browse key"));
  }
};

TEST(EncryptedBrowseTables, ReplaceAppendAndTheLiveFlag) {
  Fixture f;
  EncryptedBrowseStore s(*f.data);
  const auto g = s.browseReplace("memory", rows(2, "m:"), terms(3));
  EXPECT_EQ(gen(*f.data, "memory"), g);
  EXPECT_EQ(gen(*f.data, "memory~live"), 0);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_row WHERE kind <> ?", "memory"), 0);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_term WHERE kind <> ?", "memory"), 0);
  // Readers follow the flag: 1 is the alternate copy, any other value the plain one.
  f.data->db().write([](sql::Connection& c) { c.execute("UPDATE browse_gen SET gen = 1 WHERE kind = 'memory~live'"); });
  EXPECT_EQ(s.browseAppend("memory", {tableRow(9, "alt")}, {{"w", 9}}, {}), g + 1);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_row WHERE kind = ?", "memory~b"), 1);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_delta WHERE kind = ?", "memory~b"), 1);
  EXPECT_EQ(s.browseFetch("memory", {0, 9}).rows.size(), 1u);
  f.data->db().write([](sql::Connection& c) { c.execute("UPDATE browse_gen SET gen = 2 WHERE kind = 'memory~live'"); });
  EXPECT_EQ(s.browseFetch("memory", {0, 1, 9}).rows.size(), 2u);
  // Unreadable filter text reads as an empty map.
  f.data->db().write([](sql::Connection& c) { c.execute("UPDATE browse_row SET filters = '[1]' WHERE kind = 'memory'"); });
  EXPECT_TRUE(s.browseFetch("memory", {0}).rows.at(0).filters.empty());
  EXPECT_EQ(s.browseFetch("memory", {}).generation, g + 1);
}

// Reads go row by row: a stored cell that cannot be read as its type (an old or damaged
// store) leaves out that row alone, noted once for health, and every other row reads.
TEST(EncryptedBrowseTables, AnUnreadableCellLeavesOutItsRowAloneAndIsNoted) {
  struct Case {
    const char* what;
    const char* damage;
    std::size_t fetched;  // of rows 0 and 1
    std::int64_t rangeTerms;
    bool generationKept;
  };
  const Case cases[] = {
      {"nothing damaged", "SELECT 1", 2, 3, true},
      {"a generation that is a word", "UPDATE browse_gen SET gen = 'word' WHERE kind = 'memory'", 2, 3, false},
      {"a live flag that is a word", "INSERT OR REPLACE INTO browse_gen (kind, gen) VALUES ('memory~live', 'x')", 2, 3, true},
      {"a row's time that is a word", "UPDATE browse_row SET at = 'noon' WHERE kind = 'memory' AND rid = 1", 1, 3, true},
      {"a term's count that is a word", "UPDATE browse_term SET n = 'many' WHERE kind = 'memory' AND term = 't100001'", 2, 2,
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    store::UnreadableRows::forget();
    EncryptedBrowseStore s(*f.data);
    const auto g = s.browseReplace("memory", rows(2, "m:"), terms(3));
    f.data->db().write([&](sql::Connection& db) { db.execute(c.damage); });
    std::optional<BrowseFetched> fetched;
    ASSERT_NO_THROW(fetched = s.browseFetch("memory", {0, 1})) << c.what;
    EXPECT_EQ(fetched->rows.size(), c.fetched) << c.what;
    EXPECT_EQ(fetched->generation, c.generationKept ? g : 0) << c.what;
    std::optional<BrowseRange> range;
    ASSERT_NO_THROW(range = s.browseRange("memory", "t")) << c.what;
    EXPECT_EQ(range->terms, c.rangeTerms) << c.what;
    const bool damaged = std::string_view(c.damage) != "SELECT 1";
    EXPECT_EQ(store::UnreadableRows::count().rows > 0, damaged) << c.what;
  }
  store::UnreadableRows::forget();
}

// An append of many postings (several statements' worth, a repeat among them) keeps
// every one; a replaced row's postings go with it, whatever their words.
TEST(EncryptedBrowseTables, AppendKeepsEveryPostingAndDropsAReplacedRowsOwn) {
  Fixture f;
  EncryptedBrowseStore s(*f.data);
  s.browseReplace("memory", rows(1, "m:"), terms(1));
  std::vector<BrowsePosting> postings;
  for (std::int64_t rid : {5, 6}) {
    for (int w = 0; w < 300; ++w) postings.push_back({"w" + std::to_string(1000 + w), rid});
  }
  postings.push_back({"w1000", 5});
  s.browseAppend("memory", {tableRow(5, "a"), tableRow(6, "b")}, postings, {});
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_delta WHERE kind = ?", "memory"), 600);
  for (const auto* word : {"w1000", "w1127", "w1128", "w1299"}) {
    EXPECT_EQ(s.browseRange("memory", word).delta, (Rids{5, 6})) << word;
  }
  s.browseAppend("memory", {}, {}, {5});
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_delta WHERE kind = ?", "memory"), 300);
  EXPECT_EQ(s.browseRange("memory", "w1128").delta, (Rids{6}));
}

// Appends of every length from 1 to 40 postings: each keeps all its postings, and
// the writer prepares a few statements for them all, not one for each length.
TEST(EncryptedBrowseTables, AppendsOfEveryLengthShareAFewStatements) {
  Fixture f;
  EncryptedBrowseStore s(*f.data);
  s.browseReplace("memory", rows(1, "m:"), terms(1));
  const auto cached = [&] { return f.data->db().write([](sql::Connection& c) { return c.cachedStatementCount(); }); };
  const auto before = cached();
  std::int64_t all = 0;
  for (std::int64_t n = 1; n <= 40; ++n) {
    std::vector<BrowsePosting> postings;
    for (std::int64_t w = 0; w < n; ++w) postings.push_back({"w" + std::to_string(w), 100 + n});
    s.browseAppend("memory", {tableRow(100 + n, "a")}, postings, {});
    all += n;
  }
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_delta WHERE kind = ?", "memory"), all);
  EXPECT_EQ(s.browseRange("memory", "w39").delta, (Rids{140}));
  EXPECT_EQ(s.browseRange("memory", "w0").delta.size(), 40u);
  EXPECT_LE(cached(), before + 10);
}

// A retired copy's postings go too, however many chunks they fill (a chunk is a range
// of the key: ending mid-word, and on a word's last posting), and the live copy's stay,
// swept in one go or a bounded step at a time.
TEST(EncryptedBrowseTables, RetireSweepsEveryPostingOfTheOldCopyAndNoneOfTheLive) {
  Fixture f;
  EncryptedBrowseStore s(f.data->data());
  s.browseRepublish("moment", rows(10, "a"), {});  // live: the alternate copy
  std::vector<BrowsePosting> postings;
  for (int t = 0; t < 25; ++t) {
    for (std::int64_t r = 0; r < 97; ++r) postings.push_back({"w" + std::to_string(t), r});
  }
  s.browseAppend("moment", {}, postings, {});
  ASSERT_EQ(count(*f.data, "SELECT count(*) FROM browse_delta WHERE kind = ?", "moment~b"), 2425);
  s.browseRepublish("moment", rows(10, "b"), {});  // live: the plain copy
  s.browseAppend("moment", {}, {{"live", 1}, {"w3", 2}}, {});
  // Swept a write at a time, as a paced caller does: the live copy reads whole between.
  int more = 0;
  while (s.browseRetireSome("moment", 1)) {
    ASSERT_LT(++more, 10);
    ASSERT_EQ(s.browseRange("moment", "w3").delta, (Rids{2}));
    ASSERT_EQ(s.browseFetch("moment", {0}).rows.at(0).id, "b0");
  }
  // The rows and the first thousand postings, the next thousand, the last 425.
  EXPECT_EQ(more, 2);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_delta WHERE kind = ?", "moment~b"), 0);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_row WHERE kind = ?", "moment~b"), 0);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_delta WHERE kind = ?", "moment"), 2);
  EXPECT_EQ(s.browseRange("moment", "w3").delta, (Rids{2}));
  EXPECT_EQ(s.browseFetch("moment", {0}).rows.at(0).id, "b0");
}

TEST(EncryptedBrowseTables, RepublishAlternatesCopiesInChunksAndRetireSweeps) {
  Fixture f;
  store::RepublishTimings timings;
  EncryptedBrowseStore s(f.data->data(), &timings);
  EXPECT_EQ(s.browseRepublish("moment", rows(1000, "a"), terms(2500)), 1);
  EXPECT_EQ(timings.chunks(), 4);  // terms 1000 + 1000 + 500, rows 1000
  EXPECT_EQ(timings.retiredCopy(), "moment");
  EXPECT_EQ(gen(*f.data, "moment~live"), 1);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_term WHERE kind = ?", "moment~b"), 2500);
  s.browseRetire("moment");  // the plain copy is empty: one batch that finds nothing
  EXPECT_EQ(timings.retires(), 1);

  timings.reset();
  EXPECT_EQ(s.browseRepublish("moment", rows(10, "b"), {}), 2);
  EXPECT_EQ(gen(*f.data, "moment~live"), 0);
  EXPECT_EQ(s.browseFetch("moment", {0}).rows.at(0).id, "b0");
  // 2500 terms, 1000 rows: a batch a full chunk of terms, the third taking the last
  // terms and going on to the rows' one chunk, and one that finds nothing left.
  s.browseRetire("moment");
  EXPECT_EQ(timings.retires(), 4);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_term WHERE kind = ?", "moment~b"), 0);
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_row WHERE kind = ?", "moment~b"), 0);

  // Forget removes both copies and the flag but keeps counting generations.
  s.browseForget("moment");
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_row WHERE kind LIKE ?", "moment%"), 0);
  EXPECT_EQ(gen(*f.data, "moment~live"), std::nullopt);
  EXPECT_EQ(s.browseReplace("moment", {}, {}), 3);
  auto bytes = s.browseTableBytes();
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(bytes[0].table, "browse_term");
  EXPECT_EQ(bytes[2].rows, 0);
}

TEST(EncryptedBrowseTables, AFailedRepublishLeavesTheOldGenerationServed) {
  Fixture f;
  EncryptedBrowseStore plain(*f.data);
  plain.browseReplace("memory", rows(3, "old"), terms(1));
  auto failing = std::make_shared<FailingWriter>(f.data->data(), 3, FailingWriter::Mode::throwError);
  EncryptedBrowseStore s(failing);
  // Writes: clear, first term chunk, second term chunk (fails).
  EXPECT_THROW(s.browseRepublish("memory", rows(5, "new"), terms(1500)), std::runtime_error);
  EXPECT_EQ(plain.browseFetch("memory", {0}).generation, 1);
  EXPECT_EQ(plain.browseFetch("memory", {0}).rows.at(0).id, "old0");
  // The partial copy is the one not live: retire clears it, a new republish works.
  plain.browseRetire("memory");
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_term WHERE kind = ?", "memory~b"), 0);
  EXPECT_EQ(plain.browseRepublish("memory", rows(5, "new"), terms(2)), 2);
  EXPECT_EQ(plain.browseFetch("memory", {4}).rows.at(0).id, "new4");
}

TEST(EncryptedBrowseTables, AKillBeforeThePromoteLeavesTheOldGenerationServed) {
  Fixture f;
  EncryptedBrowseStore(*f.data).browseReplace("meeting", rows(2, "old"), terms(1));
  f.data.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto data = std::make_unique<store::EncryptedDataStore>(f.path, std::nullopt, std::string("browse key"));
    // Writes: clear, one term chunk, one row chunk, then the promote: killed there.
    auto killing = std::make_shared<FailingWriter>(data->data(), 4, FailingWriter::Mode::killProcess);
    EncryptedBrowseStore(killing).browseRepublish("meeting", rows(3, "new"), terms(5));
    _exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  f.data = f.open();
  EncryptedBrowseStore s(*f.data);
  auto fetched = s.browseFetch("meeting", {0, 1, 2});
  EXPECT_EQ(fetched.generation, 1);
  EXPECT_EQ(tableRidsOf(fetched.rows), (Rids{0, 1}));
  EXPECT_EQ(fetched.rows[0].id, "old0");
  EXPECT_EQ(count(*f.data, "SELECT count(*) FROM browse_row WHERE kind = ?", "meeting~b"), 3);  // unread
}

}  // namespace
}  // namespace quorvan::recall
