// Session facts and the entity graph on a real encrypted store file.
#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvanEngineStoreTests/Notes/NotesStoreFixture.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::testing::OpenNotesStore;

TEST(SessionFacts, UpsertKeepsFirstFolderAndMovesLastSeenForwardOnly) {
  OpenNotesStore s;
  auto& st = *s.store;
  st.putSessionFacts("cursor", "s1", {std::string("/first"), std::string("Title"), std::string("loc1")}, std::nullopt,
                     Instant(100));
  st.putSessionFacts("cursor", "s1", {std::string("/second"), std::nullopt, std::string("loc2")}, std::string("p1"),
                     Instant(50));
  auto facts = st.sessionFacts({"session:cursor:s1"});
  EXPECT_EQ(facts.at("session:cursor:s1"), (AgentSessionFacts{std::string("/first"), std::string("Title"), std::string("loc2")}));
  auto seen = s.db().read([](sql::Connection& c) { return c.queryOne("SELECT first_seen, last_seen FROM session_facts"); });
  EXPECT_EQ(seen->get<double>(0), 100);
  EXPECT_EQ(seen->get<double>(1), 100);
  EXPECT_EQ(st.cursorParent("s1"), "p1");

  st.putSessionFacts("cursor", "s1", {std::nullopt, std::string(""), std::nullopt}, std::nullopt, Instant(200));
  EXPECT_EQ(st.sessionFacts({"session:cursor:s1"}).at("session:cursor:s1").title, "");

  st.fillSessionTitle("cursor", "s1", "filled");  // a title is stored: unchanged
  st.fillSessionTitle("cursor", "nobody", "x");
  st.renameSessionTitle("cursor", "nobody", "x");
  EXPECT_EQ(st.sessionFacts({"session:cursor:s1"}).at("session:cursor:s1").title, "");
  st.renameSessionTitle("cursor", "s1", "renamed");
  EXPECT_EQ(st.sessionFacts({"session:cursor:s1"}).at("session:cursor:s1").title, "renamed");
  EXPECT_EQ(st.sessionFacts({"session:cursor:nobody", "session:cursor:s1"}).size(), 1u);

  st.putSessionFacts("claude", "s2", {}, std::string("p"), Instant(1));
  EXPECT_EQ(st.cursorParent("s2"), std::nullopt);  // another tool
  st.putSessionFacts("cursor", "s3", {}, std::nullopt, Instant(1));
  EXPECT_EQ(st.cursorParent("s3"), std::nullopt);
  st.fillSessionTitle("cursor", "s3", "filled");
  EXPECT_EQ(st.sessionFacts({"session:cursor:s3"}).at("session:cursor:s3").title, "filled");
}

TEST(SessionFacts, ManyRefsAreAskedInChunks) {
  OpenNotesStore s;
  std::vector<std::string> refs;
  s.db().write([&](sql::Connection& c) {
    for (int i = 0; i < 401; ++i) {
      c.execute("INSERT INTO session_facts (tool, session, title, first_seen, last_seen) VALUES ('t', ?, ?, 0, 0)",
                {"s" + std::to_string(i), "T" + std::to_string(i)});
      refs.push_back("session:t:s" + std::to_string(i));
    }
  });
  refs.push_back(refs.front());
  refs.push_back("entity:t:s1");
  refs.push_back("session::s1");
  auto facts = s.store->sessionFacts(refs);
  EXPECT_EQ(facts.size(), 401u);
  EXPECT_EQ(facts.at("session:t:s400").title, "T400");
  EXPECT_TRUE(s.store->sessionFacts({"file:/x", "session:t:"}).empty());
}

TEST(EntityGraph, UpsertsNamesLinksAndTallies) {
  OpenNotesStore s;
  auto& st = *s.store;
  st.upsertEntity({"project:q", EntityKind::project, "Quorvan Engine", std::string("repo"), std::string("/src/q")});
  st.upsertEntity({"project:q", EntityKind::project, "Kettle", std::nullopt, std::nullopt});
  EXPECT_EQ(st.entity("project:q"), (Entity{"project:q", EntityKind::project, "Kettle", std::nullopt, std::string("/src/q")}));
  EXPECT_TRUE(st.resolveEntity(Match{"quorvan", "quorvan", {}}, 5).empty());
  auto found = st.resolveEntity(Match{"kettle", "kettle", {}}, 5);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (ScoredID{"project:q", 1.0}));
  EXPECT_TRUE(st.resolveEntity(Match{"", "", {}}, 5).empty());

  st.upsertEntities({{"artifact:s", EntityKind::artifact, "Kettle chat", std::string("session"), std::nullopt},
                     {"ticket:t", EntityKind::ticket, "T-1", std::nullopt, std::nullopt}},
                    {{"ticket:t", "project:q", EdgeRole::project}, {"ticket:t", "project:q", EdgeRole::project}});
  st.upsertEntities({}, {});
  auto sessions = st.resolveSessions(Match{"kettle", "kettle", {}}, 5);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, "artifact:s");
  auto searched = st.searchEntities(Match{"kettle", "kettle", {}});
  std::sort(searched.begin(), searched.end());
  EXPECT_EQ(searched, (std::vector<std::string>{"artifact:s", "project:q"}));
  EXPECT_TRUE(st.searchEntities(Match{"", "", {}}).empty());
  EXPECT_EQ(st.entityLinks("ticket:t"), (std::vector<EntityEdge>{{"project:q", EdgeRole::project}}));
  EXPECT_EQ(st.entitiesByKind(EntityKind::ticket).size(), 1u);

  st.upsertEntityStat("project:q", 4, 99, 60);
  EXPECT_EQ(st.entityStat("project:q"), (EntityStat{4, 99, 60}));
  EXPECT_EQ(st.inDegree("project:q"), 1);  // counted from the links
  EXPECT_EQ(st.visits("project:q"), 4);
  EXPECT_EQ(st.dwell("nothing"), 0);
  EXPECT_EQ(st.backLinks("project:q", 5), (std::vector<BackLink>{{"ticket:t", EdgeRole::project}}));

  st.upsertAffinity("A", "B", 3);
  EXPECT_EQ(st.affinityWeight("A", "B"), 3);
  EXPECT_EQ(st.affinity("B", "A"), 0);
  EXPECT_EQ(st.affinityNeighbours("B", 5).at(0).id, "A");
  EXPECT_EQ(st.affinityNeighbours("A", 5).at(0).id, "B");
}

TEST(EntityGraph, WalksBreadthFirstWithinCaps) {
  OpenNotesStore s;
  auto& st = *s.store;
  st.linkEntity("a", "b", EdgeRole::member);
  st.linkEntity("a", "c", EdgeRole::company);
  st.linkEntity("b", "c", EdgeRole::closes);
  st.linkEntity("c", "d", EdgeRole::continues);
  EXPECT_EQ(st.neighbours("a", 2, 10),
            (std::vector<Neighbour>{{"b", EdgeRole::member, 1}, {"c", EdgeRole::company, 1}, {"d", EdgeRole::continues, 2}}));
  EXPECT_EQ(st.neighbours("a", 1, 1), (std::vector<Neighbour>{{"b", EdgeRole::member, 1}}));
  EXPECT_TRUE(st.neighbours("a", 0, 10).empty());
  EXPECT_EQ(st.neighboursOf("a", 10).size(), 2u);
  EXPECT_EQ(st.lastAt("person:x"), std::nullopt);
  EXPECT_EQ(st.lastAt("project:none"), std::nullopt);
}

namespace {
Moment seen(std::int64_t id, double at) {
  Moment m;
  m.id = id;
  m.at = Instant(at);
  m.window = WindowID{"com.example.Browser", 1};
  m.app = "Browser";
  m.title = "t";
  m.focusState = FocusState::focused;
  return m;
}
}  // namespace

// When an entity was last seen and its newest chapters are read off the references'
// own instants: they follow the moments' times (not their ids), deletions, chapters
// rebuilt with a new start, and a store written before the references carried them.
TEST(EntityGraph, LastSeenAndNewestChaptersFollowTheirInstants) {
  OpenNotesStore s;
  auto& st = *s.store;
  st.append(seen(1, 500), std::nullopt, {"site:a.com"}, {});
  st.append(seen(2, 100), std::nullopt, {"site:a.com", "site:b.com"}, {});  // a later id, an earlier time
  EXPECT_EQ(st.lastAt("site:a.com"), Instant(500));
  EXPECT_EQ(st.lastAt("site:b.com"), Instant(100));
  st.deleteMoment(1);
  EXPECT_EQ(st.lastAt("site:a.com"), Instant(100));

  auto chapter = [](std::string id, double start, bool sealed) {
    return DistChapter{std::move(id), {}, ChapterKind::work, Instant(start), Instant(start + 50), sealed,
                       TitleState::pending(), {"site:a.com"}, 0};
  };
  st.reconcileChapters({chapter("ch:1", 10, true), chapter("ch:2", 20, false)});
  st.reconcileChapters({chapter("ch:2", 5, false)});  // the open chapter is rebuilt earlier
  st.attachChapterLink("ch:1", "site:b.com");
  auto ids = [&](const std::string& ref) {
    std::vector<std::string> out;
    for (const auto& c : st.chaptersLinking(ref, 5)) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids("site:a.com"), (std::vector<std::string>{"ch:1", "ch:2"}));
  EXPECT_EQ(ids("site:b.com"), std::vector<std::string>{"ch:1"});

  // A store from before: the columns and indexes are gone and come back filled at open.
  s.db().write([](sql::Connection& c) {
    c.execute("DROP INDEX moment_entity_e_at");
    c.execute("ALTER TABLE moment_entity DROP COLUMN at");
    c.execute("DROP INDEX chapter_link_e_start");
    c.execute("ALTER TABLE chapter_link DROP COLUMN start");
  });
  s.open();
  EXPECT_EQ(s.store->lastAt("site:a.com"), Instant(100));
  std::vector<std::string> reopened;
  for (const auto& c : s.store->chaptersLinking("site:a.com", 5)) reopened.push_back(c.id);
  EXPECT_EQ(reopened, (std::vector<std::string>{"ch:1", "ch:2"}));
}
