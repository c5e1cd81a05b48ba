// The title miner's selection reads the store's kept list of moments owed a mined title
// instead of looking one up for every moment of its window. Whatever changes the store,
// the list is exactly the moments with no mined title under their ref, and the selection
// gives what the full look gives: the owed moments of the last seven days and the
// re-armed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace {

using namespace quorvan::engine;
using quorvan::store::EncryptedDataStore;
using quorvan::testing::TempDir;

using MomentIds = std::set<std::int64_t>;

constexpr double kMineDay = 86400.0;
constexpr double kMineNow = 1786000000.0;

// Moments 1 to 6 a day apart up to now, and 7, ten days before: 1, 2 and 7 mined.
struct MineStore {
  TempDir dir;
  std::unique_ptr<EncryptedDataStore> store;

  MineStore() {
    open();
    for (std::int64_t id = 1; id <= 6; ++id) moment(id, kMineNow - static_cast<double>(6 - id) * kMineDay);
    moment(7, kMineNow - 10 * kMineDay);
    for (std::int64_t id : {1, 2, 7}) store->putMinedTitle("m:" + std::to_string(id), id, "Work on " + std::to_string(id));
  }
  void open() {
    store = std::make_unique<EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                 std::string("mine passphrase"));
  }
  void moment(std::int64_t id, double at) {
    Moment m;
    m.id = id;
    m.at = Instant(at);
    m.window = WindowID{"org.example.Editor", 1};
    m.app = "Editor";
    m.title = "doc " + std::to_string(id);
    m.focusState = FocusState::focused;
    m.dwellAttended = 120;
    store->append(m, "screen text of " + std::to_string(id), {}, {});
  }
  void sql(const std::string& statement) {
    store->db().write([&](quorvan::sql::Connection& c) { c.execute(statement); });
  }
  MomentIds ids(const std::string& query) {
    return store->db().read([&](quorvan::sql::Connection& c) {
      const auto column = c.column<std::int64_t>(query);
      return MomentIds(column.begin(), column.end());
    });
  }
  MomentIds owed() { return ids("SELECT id FROM moment_mine_owed"); }
  MomentIds unmined() { return ids("SELECT id FROM moment m WHERE NOT EXISTS (SELECT 1 FROM mined_title WHERE ref = 'm:' || m.id)"); }
  MomentIds selected() {
    MomentIds out;
    for (const auto& m : store->unminedLowSignal(0, DelegateList{}, 100)) out.insert(m.id);
    return out;
  }
};

struct MineChange {
  const char* what;
  std::function<void(MineStore&)> make;
  MomentIds selects;  // what the miner's selection gives after it
};

TEST(MineOwedOnStore, TheKeptListIsTheUnminedMomentsAfterEveryKindOfChange) {
  const std::vector<MineChange> changes = {
      {"nothing", [](MineStore&) {}, {3, 4, 5, 6}},
      {"a new moment", [](MineStore& s) { s.moment(8, kMineNow + 60); }, {3, 4, 5, 6, 8}},
      {"a moment is mined", [](MineStore& s) { s.store->putMinedTitle("m:4", 4, "Work on 4"); }, {3, 5, 6}},
      {"a moment is abstained on", [](MineStore& s) { s.store->putMinedTitle("m:5", 5, std::nullopt); }, {3, 4, 6}},
      {"a mined title is written again", [](MineStore& s) { s.store->putMinedTitle("m:1", 1, "Again"); },
       {3, 4, 5, 6}},
      {"a mined moment is captured again", [](MineStore& s) { s.moment(2, kMineNow - 4 * kMineDay); }, {3, 4, 5, 6}},
      {"an owed moment is captured again", [](MineStore& s) { s.moment(3, kMineNow - 3 * kMineDay); }, {3, 4, 5, 6}},
      {"a mined title is deleted", [](MineStore& s) { s.sql("DELETE FROM mined_title WHERE ref = 'm:2'"); },
       {2, 3, 4, 5, 6}},
      {"an old mined title is deleted", [](MineStore& s) { s.sql("DELETE FROM mined_title WHERE ref = 'm:7'"); },
       {3, 4, 5, 6}},
      {"a mined title's ref is rewritten", [](MineStore& s) { s.sql("UPDATE mined_title SET ref = 'm:3' WHERE ref = 'm:1'"); },
       {1, 4, 5, 6}},
      {"a ref written another way pays nothing", [](MineStore& s) { s.store->putMinedTitle("m:04", 4, "Odd"); },
       {3, 4, 5, 6}},
      {"a mined title is re-armed", [](MineStore& s) { s.store->rearmMinedTitle("m:7"); }, {3, 4, 5, 6, 7}},
      {"an owed moment is deleted", [](MineStore& s) { s.sql("DELETE FROM moment WHERE id = 6"); }, {3, 4, 5}},
      {"an owed moment moves out of the window",
       [](MineStore& s) { s.sql("UPDATE moment SET at = " + std::to_string(kMineNow - 9 * kMineDay) + " WHERE id = 3"); },
       {4, 5, 6}},
      {"a new moment moves the window on", [](MineStore& s) { s.moment(9, kMineNow + 4.5 * kMineDay); }, {4, 5, 6, 9}},
      {"the store is wiped", [](MineStore& s) { s.store->wipe(); }, {}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    MineStore s;
    change.make(s);
    EXPECT_EQ(s.owed(), s.unmined());
    EXPECT_EQ(s.selected(), change.selects);
  }
}

// A store from before the list: this build's open fills it once from the tables.
TEST(MineOwedOnStore, AStoreFromBeforeTheListHasItFilledOnOpen) {
  MineStore s;
  s.store->db().write([](quorvan::sql::Connection& c) {
    for (const auto& name :
         c.column<std::string>("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'moment_mine_%'"))
      c.execute("DROP TRIGGER " + name);
    c.execute("DROP TABLE moment_mine_owed");
  });
  s.store->putMinedTitle("m:3", 3, "Mined while unkept");
  s.store.reset();
  s.open();
  EXPECT_EQ(s.owed(), (MomentIds{4, 5, 6}));
  EXPECT_EQ(s.selected(), (MomentIds{4, 5, 6}));
  s.store->putMinedTitle("m:4", 4, "Mined when kept");
  EXPECT_EQ(s.owed(), (MomentIds{5, 6}));
}

}  // namespace
