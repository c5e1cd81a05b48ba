#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "../Data/FakeStore.h"
#include "QuorvanEngine/Distil/Chapters/ChapterTitleChore.h"

namespace quorvan::engine {
namespace {

// Chapters held in memory, with a title write that can be made to fail.
class ChapterStore final : public testing::FakeDataStore {
 public:
  using DataStore::titleChapter;
  std::vector<DistChapter> rows;
  std::map<std::string, std::vector<MemberName>> members;
  std::map<std::string, std::string> keys;
  std::map<std::string, std::int64_t> pendingMine;
  bool titleFails = false;
  int memberReads = 0;
  int chapterReads = 0;
  std::optional<std::uint64_t> stamp;  // moved by every title write, when set

  std::optional<std::uint64_t> changeStamp() override { return stamp; }
  std::vector<DistChapter> chapters() override {
    ++chapterReads;
    return rows;
  }
  std::map<std::string, std::string> chapterTitleKeys() override { return keys; }
  std::vector<MemberName> chapterMemberNames(const std::string& id) override {
    ++memberReads;
    return members[id];
  }
  std::int64_t pendingMineCount(const std::string& id, std::int64_t, const DelegateList&,
                                const std::set<std::string>&) override {
    return pendingMine[id];
  }
  void titleChapter(const std::string& id, const std::string& title, const std::string& key) override {
    if (stamp) ++*stamp;
    if (titleFails) throw std::runtime_error("disk full");
    for (auto& c : rows)
      if (c.id == id) c.titleState = TitleState::titled(title);
    keys[id] = key;
  }

  void add(const std::string& id, double start, bool sealed = true) {
    DistChapter c;
    c.id = id;
    c.start = Instant(start);
    c.sealed = sealed;
    c.titleState = TitleState::pending();
    rows.push_back(c);
    members[id] = {{"Editing " + id + " notes", "Editor", 300}};
  }
  std::optional<std::string> title(const std::string& id) const {
    for (const auto& c : rows)
      if (c.id == id && c.titleState.title()) return *c.titleState.title();
    return std::nullopt;
  }
};

struct ScriptedModel final : ChapterTitleModel {
  mutable std::deque<std::optional<std::string>> answers;
  std::optional<std::string> fallback = "Quarterly planning review";
  mutable std::vector<std::vector<std::string>> asked;
  std::optional<std::string> title(const std::vector<std::string>& evidence) const override {
    asked.push_back(evidence);
    if (answers.empty()) return fallback;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

struct Fixture {
  ChapterStore store;
  ScriptedModel model;
  bool ready = true;
  ChapterTitleChore chore{store, model, DelegateList{}, 3, 5, 10, [this] { return ready; }};
};

TEST(ChapterTitleChore, TitlesTheNewestSealedChaptersWithinItsCalls) {
  Fixture f;
  f.store.add("ch:1", 100);
  f.store.add("ch:2", 200);
  f.store.add("ch:3", 300);
  f.store.add("ch:4", 400);
  f.store.add("ch:5", 500, false);
  f.ready = false;
  f.chore.run();
  EXPECT_TRUE(f.model.asked.empty());
  f.ready = true;
  f.chore.run();
  ASSERT_EQ(f.model.asked.size(), 3u);
  EXPECT_EQ(f.model.asked[0], std::vector<std::string>{"5m \xC2\xB7 Editing ch:4 notes"});
  EXPECT_EQ(f.store.title("ch:4"), "Quarterly planning review");
  EXPECT_FALSE(f.store.title("ch:1"));
  f.chore.run();
  EXPECT_EQ(f.store.title("ch:1"), "Quarterly planning review");
  EXPECT_FALSE(f.store.title("ch:5"));  // never sealed, never asked
  EXPECT_EQ(f.model.asked.size(), 4u);
  f.chore.run();  // nothing owed: no call
  EXPECT_EQ(f.model.asked.size(), 4u);
}

TEST(ChapterTitleChore, BadAnswersCountAttemptsUntilTheChapterIsLeftAlone) {
  Fixture f;
  f.store.add("ch:1", 100);
  f.model.answers = {std::nullopt, "9:30", "Team Sync", "  ", std::nullopt, "Fine title"};
  for (int i = 0; i < 7; ++i) f.chore.run();
  EXPECT_EQ(f.model.asked.size(), 5u);  // nil, clock time, exemplar echo, blank, nil
  EXPECT_FALSE(f.store.title("ch:1"));
}

TEST(ChapterTitleChore, AStoreFailureCostsNoAttempt) {
  Fixture f;
  f.store.add("ch:1", 100);
  f.store.titleFails = true;
  for (int i = 0; i < 6; ++i) f.chore.run();
  EXPECT_EQ(f.model.asked.size(), 6u);
  f.store.titleFails = false;
  f.chore.run();
  EXPECT_EQ(f.store.title("ch:1"), "Quarterly planning review");
}

TEST(ChapterTitleChore, HeldBlindAndUnchangedChaptersMakeNoCall) {
  Fixture f;
  f.store.add("ch:held", 100);
  f.store.pendingMine["ch:held"] = 1;
  f.store.add("ch:blind", 200);
  f.store.members["ch:blind"] = {{"Safari", "Safari", 10}, {"", "Mail", 10}, {"Docs", "Safari", 10}};
  f.store.add("ch:half", 300);
  f.store.members["ch:half"] = {{"Safari", "Safari", 10}, {"", "Mail", 10}, {"Docs", "Safari", 10}, {"Spec", "Safari", 10}};
  f.chore.run();
  ASSERT_EQ(f.model.asked.size(), 1u);
  EXPECT_EQ(f.model.asked[0], (std::vector<std::string>{"10s \xC2\xB7 Docs", "10s \xC2\xB7 Spec"}));
}

TEST(ChapterTitleChore, TheSweepRetitlesChaptersWhoseMembersWereRenamed) {
  Fixture f;
  f.store.add("ch:1", 100);
  f.store.add("ch:2", 200);
  f.chore.run();  // tick 1 titles both
  EXPECT_EQ(f.model.asked.size(), 2u);
  f.store.members["ch:1"] = {{"Renamed work", "Editor", 300}};
  f.model.fallback = "Renamed chapter title";
  const int readsBefore = f.store.memberReads;
  for (int tick = 2; tick <= 9; ++tick) f.chore.run();
  EXPECT_EQ(f.store.memberReads, readsBefore);  // titled chapters are not read off-sweep
  f.chore.run();                                // tick 10
  EXPECT_EQ(f.model.asked.size(), 3u);
  EXPECT_EQ(f.store.title("ch:1"), "Renamed chapter title");
  EXPECT_EQ(f.store.title("ch:2"), "Quarterly planning review");
}

// With a change stamp, runs after an idle one are passed over until the store changes;
// an idle plain run does not vouch for a sweep, but an idle sweep vouches for both.
TEST(ChapterTitleChore, PassesOverRunsWhileTheStoreIsUnchanged) {
  Fixture f;
  f.store.stamp = 0;
  f.store.add("ch:1", 100);
  f.store.add("ch:2", 200);
  f.chore.run();  // tick 1 titles both
  f.chore.run();  // tick 2 finds nothing
  const int looked = f.store.chapterReads;
  for (int tick = 3; tick <= 9; ++tick) f.chore.run();
  EXPECT_EQ(f.store.chapterReads, looked);
  f.chore.run();  // tick 10, the first sweep, looks at the titled chapters
  const int swept = f.store.chapterReads;
  EXPECT_GT(swept, looked);
  for (int tick = 11; tick <= 20; ++tick) f.chore.run();  // the sweep at 20 is vouched for
  EXPECT_EQ(f.store.chapterReads, swept);
  EXPECT_EQ(f.model.asked.size(), 2u);

  f.store.members["ch:1"] = {{"Renamed work", "Editor", 300}};
  ++*f.store.stamp;  // the rename is a write
  f.model.fallback = "Renamed chapter title";
  for (int tick = 21; tick <= 30; ++tick) f.chore.run();
  EXPECT_EQ(f.model.asked.size(), 3u);
  EXPECT_EQ(f.store.title("ch:1"), "Renamed chapter title");
}

}  // namespace
}  // namespace quorvan::engine
