// The chapter titling sweep reads the store's kept list of titled chapters to look at
// again instead of every chapter's members. Whatever changes the store, every titled
// chapter a look at all of them finds drifted (its members' names no longer give the key
// stored with its title, or no key was stored) is on the list, and once the sweep has
// settled the others the list is exactly those.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Distil/Chapters/ChapterTitleChore.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace {

using namespace quorvan::engine;
using quorvan::store::EncryptedDataStore;
using quorvan::testing::TempDir;

using ChapterIds = std::set<std::string>;

// Moments 1 to 11; three sealed chapters of three (moment 9 has no mined title, so its
// window title names it), each titled on its members' names, and an open chapter.
struct RecheckStore {
  TempDir dir;
  std::unique_ptr<EncryptedDataStore> store;

  RecheckStore() {
    open();
    for (std::int64_t id = 1; id <= 11; ++id) moment(id, "doc " + std::to_string(id));
    for (std::int64_t id = 1; id <= 8; ++id) store->putMinedTitle(ref(id), id, "Work on item " + std::to_string(id));
    std::vector<DistChapter> chapters;
    for (const auto& [id, first, sealed] :
         {std::tuple{"ch:a", 1, true}, std::tuple{"ch:b", 4, true}, std::tuple{"ch:c", 7, true},
          std::tuple{"ch:open", 10, false}}) {
      DistChapter c;
      c.id = id;
      for (std::int64_t m = first; m < first + (sealed ? 3 : 2); ++m) c.momentIDs.push_back(m);
      c.start = Instant(at(first));
      c.end = Instant(at(first + 2));
      c.sealed = sealed;
      chapters.push_back(c);
    }
    store->reconcileChapters(chapters);
    for (const char* id : {"ch:a", "ch:b", "ch:c"}) store->titleChapter(id, "Planning the release", key(id));
    settle();
  }
  void open() {
    store = std::make_unique<EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                 std::string("recheck passphrase"));
  }
  static std::string ref(std::int64_t id) { return "m:" + std::to_string(id); }
  static double at(std::int64_t id) { return 1786000000.0 + 600.0 * static_cast<double>(id); }
  void moment(std::int64_t id, const std::string& title, std::int64_t dwell = 120) {
    Moment m;
    m.id = id;
    m.at = Instant(at(id));
    m.window = WindowID{"org.example.Editor", 1};
    m.app = "Editor";
    m.title = title;
    m.focusState = FocusState::focused;
    m.dwellAttended = dwell;
    store->append(m, "screen text of " + std::to_string(id), {}, {});
  }
  void sql(const std::string& statement) {
    store->db().write([&](quorvan::sql::Connection& c) { c.execute(statement); });
  }
  std::string key(const std::string& chapter) {
    return ChapterTitleChore::memberNameKey(store->chapterMemberNames(chapter));
  }
  // The full look: every titled chapter with members whose key is missing or stale.
  ChapterIds drifted() {
    const auto keys = store->chapterTitleKeys();
    ChapterIds out;
    for (const auto& c : store->chapters()) {
      if (!c.titleState.title()) continue;
      const auto members = store->chapterMemberNames(c.id);
      if (members.empty()) continue;
      const auto k = keys.find(c.id);
      if (k == keys.end() || k->second != ChapterTitleChore::memberNameKey(members)) out.insert(c.id);
    }
    return out;
  }
  ChapterIds listed() {
    ChapterIds out;
    for (const auto& r : store->chapterTitleRechecks()) out.insert(r.chapter.id);
    return out;
  }
  // What the sweep does with a listed chapter whose title still stands.
  void settle() {
    for (const auto& r : store->chapterTitleRechecks()) {
      const auto members = store->chapterMemberNames(r.chapter.id);
      if (members.empty() || r.key == ChapterTitleChore::memberNameKey(members))
        store->settleChapterTitleRecheck(r.chapter.id, r.mark);
    }
  }
};

struct RecheckChange {
  const char* what;
  std::function<void(RecheckStore&)> make;
  ChapterIds drifts;  // what the full look finds after it
};

TEST(ChapterTitleRecheckOnStore, TheKeptListAgreesWithTheFullLookAfterEveryKindOfChange) {
  const std::vector<RecheckChange> changes = {
      {"nothing", [](RecheckStore&) {}, {}},
      {"a member's mined title changes", [](RecheckStore& s) { s.store->putMinedTitle("m:2", 2, "Renamed work"); },
       {"ch:a"}},
      {"a mined title is written again unchanged",
       [](RecheckStore& s) { s.store->putMinedTitle("m:5", 5, "Work on item 5"); }, {}},
      {"a mined title becomes an abstention", [](RecheckStore& s) { s.store->putMinedTitle("m:8", 8, std::nullopt); },
       {"ch:c"}},
      {"a mined title is deleted", [](RecheckStore& s) { s.sql("DELETE FROM mined_title WHERE ref = 'm:1'"); },
       {"ch:a"}},
      {"a mined title is edited in place",
       [](RecheckStore& s) { s.sql("UPDATE mined_title SET title = 'Edited' WHERE ref = 'm:4'"); }, {"ch:b"}},
      {"a re-armed mined title", [](RecheckStore& s) { s.store->rearmMinedTitle("m:6"); }, {}},
      {"an unnamed member is captured again under another title",
       [](RecheckStore& s) { s.moment(9, "doc nine"); }, {"ch:c"}},
      {"a named member is captured again under another title", [](RecheckStore& s) { s.moment(3, "doc three"); },
       {}},
      {"a member's dwell changes", [](RecheckStore& s) { s.store->stampDwell(9, 999, 0, 0, false); }, {}},
      {"a member's window title is edited in place",
       [](RecheckStore& s) { s.sql("UPDATE moment SET title = 'edited' WHERE id = 9"); }, {"ch:c"}},
      {"a member moment is deleted", [](RecheckStore& s) { s.sql("DELETE FROM moment WHERE id = 6"); }, {"ch:b"}},
      {"a member leaves its chapter",
       [](RecheckStore& s) { s.sql("DELETE FROM chapter_moment WHERE moment = 5"); }, {"ch:b"}},
      {"a moment joins a chapter",
       [](RecheckStore& s) { s.sql("INSERT INTO chapter_moment (chapter, moment) VALUES ('ch:b', 10)"); }, {"ch:b"}},
      {"a member moves to another chapter",
       [](RecheckStore& s) { s.sql("UPDATE chapter_moment SET chapter = 'ch:c' WHERE moment = 1"); },
       {"ch:a", "ch:c"}},
      {"every member of a chapter leaves",
       [](RecheckStore& s) { s.sql("DELETE FROM chapter_moment WHERE chapter = 'ch:a'"); }, {}},
      {"a chapter is titled again with a stale key",
       [](RecheckStore& s) { s.store->titleChapter("ch:a", "Another title", "stale"); }, {"ch:a"}},
      {"a chapter is titled again with its key",
       [](RecheckStore& s) { s.store->titleChapter("ch:b", "Another title", s.key("ch:b")); }, {}},
      {"a chapter is titled without a key", [](RecheckStore& s) { s.store->titleChapter("ch:open", "Open work"); },
       {"ch:open"}},
      {"a chapter's key is edited in place",
       [](RecheckStore& s) { s.sql("UPDATE chapter SET title_key = 'edited' WHERE id = 'ch:c'"); }, {"ch:c"}},
      {"a chapter comes back titled from a reconcile",
       [](RecheckStore& s) {
         DistChapter c;
         c.id = "ch:open";
         c.momentIDs = {10, 11};
         c.start = Instant(RecheckStore::at(10));
         c.end = Instant(RecheckStore::at(11));
         c.titleState = TitleState::titled("Open work");
         s.store->reconcileChapters({c});
       },
       {"ch:open"}},
      {"a titled chapter is deleted", [](RecheckStore& s) { s.sql("DELETE FROM chapter WHERE id = 'ch:a'"); }, {}},
      {"the store is wiped", [](RecheckStore& s) { s.store->wipe(); }, {}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    RecheckStore s;
    ASSERT_TRUE(s.listed().empty());
    change.make(s);
    const auto drifted = s.drifted();
    EXPECT_EQ(drifted, change.drifts);
    const auto listed = s.listed();
    EXPECT_TRUE(std::includes(listed.begin(), listed.end(), drifted.begin(), drifted.end()));
    s.settle();
    EXPECT_EQ(s.listed(), drifted);
  }
}

// A rename after the sweep read the list marks the chapter again, and the sweep's settle
// with the mark it read leaves the chapter listed for the next sweep.
TEST(ChapterTitleRecheckOnStore, AMarkMadeAfterTheListWasReadOutlivesTheSettle) {
  RecheckStore s;
  s.store->titleChapter("ch:a", "Another title", s.key("ch:a"));
  const auto read = s.store->chapterTitleRechecks();
  ASSERT_EQ(read.size(), 1u);
  s.store->putMinedTitle("m:2", 2, "Renamed work");
  s.store->settleChapterTitleRecheck(read[0].chapter.id, read[0].mark);
  EXPECT_EQ(s.listed(), ChapterIds{"ch:a"});
  EXPECT_EQ(s.drifted(), ChapterIds{"ch:a"});
}

// A store from before the list: this build's open puts every titled chapter on it once,
// and the list is kept from then on.
TEST(ChapterTitleRecheckOnStore, AStoreFromBeforeTheListHasEveryTitledChapterListedOnce) {
  RecheckStore s;
  s.store->db().write([](quorvan::sql::Connection& c) {
    for (const auto& name : c.column<std::string>(
             "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'chapter_recheck_%'"))
      c.execute("DROP TRIGGER " + name);
    c.execute("DROP TABLE chapter_title_recheck");
  });
  s.store->putMinedTitle("m:2", 2, "Renamed while unkept");
  s.store.reset();
  s.open();
  EXPECT_EQ(s.listed(), (ChapterIds{"ch:a", "ch:b", "ch:c"}));
  s.settle();
  EXPECT_EQ(s.listed(), ChapterIds{"ch:a"});
  s.store.reset();
  s.open();  // filled once: a second open keeps what was settled
  EXPECT_EQ(s.listed(), ChapterIds{"ch:a"});
  s.store->putMinedTitle("m:5", 5, "Renamed when kept");
  EXPECT_EQ(s.listed(), (ChapterIds{"ch:a", "ch:b"}));
}

struct RecheckModel final : ChapterTitleModel {
  mutable std::vector<std::vector<std::string>> asked;
  std::optional<std::string> title(const std::vector<std::string>& evidence) const override {
    asked.push_back(evidence);
    return "Reviewing the renamed work";
  }
};

// The chore on the store: a sweep re-titles the chapter a member's new name drifted and
// no other, and the sweep after it has nothing to ask.
TEST(ChapterTitleRecheckOnStore, TheSweepRetitlesOnlyTheRenamedChapter) {
  RecheckStore s;
  RecheckModel model;
  ChapterTitleChore chore(*s.store, model, DelegateList{}, 3, 5, 2, [] { return true; });
  chore.run();
  chore.run();  // a sweep: nothing drifted
  EXPECT_TRUE(model.asked.empty());
  s.store->putMinedTitle("m:5", 5, "Drafting the changelog");
  chore.run();
  EXPECT_TRUE(model.asked.empty());  // titled chapters wait for the sweep
  chore.run();
  ASSERT_EQ(model.asked.size(), 1u);
  EXPECT_NE(std::find(model.asked[0].begin(), model.asked[0].end(), "2m \xC2\xB7 Drafting the changelog"),
            model.asked[0].end());
  EXPECT_EQ(s.store->chapter("ch:b")->titleState, TitleState::titled("Reviewing the renamed work"));
  EXPECT_EQ(s.store->chapterTitleKeys().at("ch:b"), s.key("ch:b"));
  chore.run();
  chore.run();  // the sweep settles the new title and asks nothing
  EXPECT_EQ(model.asked.size(), 1u);
  EXPECT_TRUE(s.listed().empty());
}

}  // namespace
