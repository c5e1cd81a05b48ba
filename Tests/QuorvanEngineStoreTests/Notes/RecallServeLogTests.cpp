// The recall serve log on a real encrypted store file.
#include <gtest/gtest.h>

#include "Fixtures/NotesContractCases.h"
#include "NotesStoreFixture.h"
#include "QuorvanEngineStore/Notes/EncryptedRecallServeStore.h"
#include "QuorvanEngineStore/UnreadableRows.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::store::EncryptedRecallServeStore;
using quorvan::testing::OpenNotesStore;

namespace {
struct Log {
  OpenNotesStore s;
  EncryptedRecallServeStore log{s.store->data()};
  std::vector<RecallServeRow> rows() { return log.serves(); }
};
const std::optional<std::string> kMain;
}  // namespace

TEST(RecallServeLog, ServesAndFoundByLanes) {
  Log l;
  l.log.serve(std::string("S"), std::string("/"), {}, std::nullopt, Instant(1));
  EXPECT_TRUE(l.rows().empty());
  l.log.serve(std::string("S"), std::string("/code"), {"m:1", "ch:2", "77"},
              std::vector<std::string>{"words", "meaning"}, Instant(10));
  auto rows = l.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].pos, 1);
  EXPECT_EQ(rows[0].kind, "memory");
  EXPECT_EQ(rows[1].kind, "chapter");
  EXPECT_EQ(rows[2].kind, "moment");
  EXPECT_EQ(rows[2].pos, 3);
  EXPECT_EQ(rows[2].foundBy, std::nullopt);
  auto lanes = l.log.foundByTotals(std::nullopt);
  EXPECT_EQ(lanes.at("unknown").shown, 1);
  EXPECT_EQ(lanes.at("words").shown, 1);
  EXPECT_EQ(l.log.totals(std::nullopt).promptsWithCards, 1);
}

TEST(RecallServeLog, StampsNewestFirstThenRecordsMisses) {
  Log l;
  l.log.serve(std::string("S"), std::nullopt, {"m:1"}, std::nullopt, Instant(10));
  l.log.serve(std::string("S"), std::nullopt, {"m:1"}, std::nullopt, Instant(20));
  l.log.serve(std::nullopt, std::nullopt, {"m:1"}, std::nullopt, Instant(30));  // no session: never stampable
  l.log.stampOpened("m:1", "S", std::string("helper"), Instant(21));  // a subagent first
  auto rows = l.rows();
  EXPECT_EQ(rows[1].openedBy, "helper");
  EXPECT_EQ(rows[0].openedAt, std::nullopt);
  l.log.stampOpened("m:1", "S", kMain, Instant(22));  // main takes over the subagent's row, keeping its time
  rows = l.rows();
  EXPECT_EQ(rows[1].openedBy, "main");
  EXPECT_EQ(rows[1].openedAt, Instant(21));
  l.log.stampOpened("m:1", "S", kMain, Instant(23));  // then the earlier row
  l.log.stampOpened("m:1", "S", kMain, Instant(24));  // then a miss
  l.log.stampOpened("m:9", "S", std::string("helper"), Instant(25));  // a subagent's miss is not recorded
  rows = l.rows();
  EXPECT_EQ(rows[0].openedAt, Instant(23));
  EXPECT_EQ(rows[2].openedAt, std::nullopt);
  l.s.db().read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM recall_open_miss"), 1);
  });
  auto t = l.log.totals(std::nullopt);
  EXPECT_EQ(t.shown, 3);
  EXPECT_EQ(t.distinct, 1);
  EXPECT_EQ(t.opened, 2);
  EXPECT_EQ(t.promptsWithCards, 3);
  EXPECT_EQ(t.ledgerStart, Instant(10));
  EXPECT_EQ(l.log.totals(Instant(15)).shown, 2);
}

TEST(RecallServeLog, CursorSubagentMissesCreditTheParentsCard) {
  Log l;
  l.s.store->putSessionFacts("cursor", "child", {}, std::string("parent"), Instant(1));
  l.log.serve(std::string("parent"), std::nullopt, {"m:5"}, std::vector<std::string>{"words"}, Instant(10));
  l.log.stampOpened("m:5", "child", kMain, Instant(5));  // an open before the serve credits nothing
  EXPECT_EQ(l.log.totals(std::nullopt).subagentOpened, 0);
  l.log.stampOpened("m:5", "child", kMain, Instant(12));
  auto t = l.log.totals(std::nullopt);
  EXPECT_EQ(t.subagentOpened, 1);
  EXPECT_EQ(t.opened, 0);
  EXPECT_EQ(l.log.foundByTotals(std::nullopt).at("words").subagentOpened, 1);
}

TEST(RecallServeLog, NowSlot) {
  Log l;
  l.log.serveNow(std::string("S"), std::nullopt, "memory", "k1", Instant(1));
  l.log.serveNow(std::string("S"), std::nullopt, "memory", "k1", Instant(2));
  l.log.serveNow(std::string("S"), std::nullopt, "memory", "k2", Instant(3));
  l.log.stampNowOpened("k1", "S", kMain, Instant(4));  // every row of the key
  l.log.stampNowOpened("k2", "S", std::string("helper"), Instant(5));
  EXPECT_EQ(l.log.nowOpened("S"), (std::set<std::string>{"k1"}));
  EXPECT_EQ(l.log.nowTotals(std::nullopt), (RecallNowTotals{3, 2, 1, 0}));
  EXPECT_EQ(l.log.totals(std::nullopt).shown, 0);
  EXPECT_EQ(l.log.totals(std::nullopt).ledgerStart, Instant(1));  // the ledger start looks at both slots
}

TEST(RecallServeLog, TheStoreDrainsItsLaneBeforeAWipeAndWhenItCloses) {
  OpenNotesStore s;
  auto count = [&] {
    return s.db().read([](sql::Connection& c) { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM recall_serve"); });
  };
  auto queue = [&](int n) {
    auto log = s.store->recallServe();
    for (int i = 0; i < n; ++i) log->serve(std::string("S"), std::nullopt, {"m:" + std::to_string(i)}, std::nullopt, Instant(i));
  };
  queue(300);
  s.store->wipe();  // every write queued before the wipe is wiped with the rest
  EXPECT_EQ(count(), 0);
  queue(300);
  s.open();  // closes the store with the writes still queued, then opens it again
  EXPECT_EQ(count(), 300);
}

TEST(EncryptedDataStore, HandsOutOneNotesStoreAndFreshSessionAndServeLogStores) {
  OpenNotesStore s;
  EXPECT_EQ(&s.store->notes(), &s.store->notes());
  EXPECT_NE(s.store->sessions(), s.store->sessions());
  EXPECT_NE(s.store->recallServe(), s.store->recallServe());
  // The seam set on the store reaches the notes writer.
  auto seam = std::make_shared<quorvan::testing::RecordingTextIndex>();
  s.store->setTextIndex(seam);
  const auto id = s.store->notes().write("a note", "why", "agent", Instant(5));
  EXPECT_EQ(seam->take(), std::vector<std::string>{"changed:memory:" + std::to_string(id)});
}

// A serve an old build stamped with a word for its time: the totals and the rows are read
// row by row, the ledger starting at the earliest serve that has a time, and the odd row
// left out of every count (a word sorts above any window's start) and named in health;
// the rows beside it are all kept.
TEST(RecallServeLog, AServeWhoseTimeIsAWordIsLeftOutAndTheRestRead) {
  Log l;
  store::UnreadableRows::forget();
  l.log.serve(std::string("S"), std::nullopt, {"m:1"}, std::nullopt, Instant(10));
  l.log.serve(std::string("S"), std::nullopt, {"m:2"}, std::nullopt, Instant(20));
  l.log.serve(std::string("S"), std::nullopt, {"m:3"}, std::nullopt, Instant(30));
  ASSERT_EQ(l.rows().size(), 3u);  // the serves are written on the log's lane: all in before they are spoilt
  const auto whole = l.log.totals(std::nullopt);
  EXPECT_EQ(whole.shown, 3);
  EXPECT_EQ(whole.promptsWithCards, 3);
  l.s.db().write([](sql::Connection& c) {
    c.execute("UPDATE recall_serve SET served_at = 'yesterday' WHERE rowid = (SELECT MIN(rowid) FROM recall_serve)");
    c.execute("UPDATE recall_serve SET served_at = 9.2e18 WHERE rowid = (SELECT MAX(rowid) FROM recall_serve)");
  });
  const auto t = l.log.totals(std::nullopt);
  EXPECT_EQ(t.ledgerStart, Instant(20));
  EXPECT_EQ(t.shown, 1);
  EXPECT_EQ(t.promptsWithCards, 1);
  EXPECT_EQ(l.log.totals(Instant(15)).shown, 1);
  const auto rows = l.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].servedAt, Instant(20));
  EXPECT_EQ(store::UnreadableRows::count().rows, 2) << store::UnreadableRows::sentence();
  store::UnreadableRows::forget();
}
