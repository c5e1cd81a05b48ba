// Person clusters and the learned caches on a real encrypted store file.
#include <gtest/gtest.h>

#include "QuorvanEngineStoreTests/Notes/NotesStoreFixture.h"
#include "Fixtures/NotesContractCases.h"
#include "QuorvanFoundations/Instance.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::testing::OpenNotesStore;

namespace {
std::int64_t count(OpenNotesStore& s, const std::string& sql) {
  return s.db().read([&](sql::Connection& c) { return c.scalar<std::int64_t>(sql).value_or(-1); });
}
Match q(const std::string& s) { return Match{s, s, {}}; }
std::vector<std::string> ids(const std::vector<ScoredID>& v) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(x.id);
  return out;
}
void insertMoment(OpenNotesStore& s, std::int64_t id, double at, std::int64_t dwell, const std::string& app,
                  const std::optional<std::string>& bundle, const char* focus = "focused") {
  s.db().write([&](sql::Connection& c) {
    c.execute(
        "INSERT INTO moment (id, at, window, app, bundle_id, kind, title, title_source, route, dwell_attended, focus_state) "
        "VALUES (?, ?, '{\"bundle\":\"b\",\"number\":1}', ?, ?, 'app', 'T', 'raw', 'full', ?, ?)",
        {id, at, app, bundle, dwell, focus});
    c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {id, "text of " + std::to_string(id)});
  });
}
}  // namespace

TEST(PersonClusters, LabelsMergesAndResolution) {
  OpenNotesStore s;
  auto& st = *s.store;
  st.upsertPerson("person:1", "Ada Lovelace");
  st.upsertPerson("person:1", "Countess Ada");
  EXPECT_EQ(ids(st.resolvePerson(q("lovelace"), 5)), (std::vector<std::string>{"person:1"}));
  EXPECT_EQ(ids(st.resolvePerson(q("countess"), 5)), (std::vector<std::string>{"person:1"}));

  st.addPersonName("person:1", "Ada L", "sighting");
  st.addPersonName("person:1", "Ada L", "sighting");
  st.addPersonName("person:1", "Ada L", "mail");
  EXPECT_EQ(st.personNames("person:1"), (std::vector<PersonNameRow>{{"Ada L", "mail"}, {"Ada L", "sighting"}}));
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM person_name_fts WHERE label = 'Ada L'"), 1);

  st.upsertPerson("person:2", "Ada Byron");
  auto two = st.resolvePerson(q("ada"), 2);  // person:1 matches through three labels, listed once
  EXPECT_EQ(ids(two), (std::vector<std::string>{"person:1", "person:2"}));
  EXPECT_TRUE(st.resolvePerson(q(""), 2).empty());

  st.upsertMaybe("maybe:x", "Grace Hopper", Instant(50));
  st.upsertMaybe("maybe:x", "Admiral G", Instant(40));
  EXPECT_TRUE(st.resolvePerson(q("hopper"), 5).empty());
  EXPECT_EQ(ids(st.resolvePerson(q("admiral"), 5)), (std::vector<std::string>{"maybe:x"}));
  EXPECT_EQ(st.maybePerson("maybe:x"), (MaybePersonRow{"Admiral G", Instant(40)}));
  EXPECT_EQ(st.lastSeenOf("maybe:x"), Instant(40));
  EXPECT_EQ(st.lastAt("maybe:x"), Instant(40));
  EXPECT_EQ(st.lastSeenOf("person:1"), std::nullopt);
  EXPECT_EQ(st.lastSeenOf("maybe:none"), std::nullopt);

  st.bindStrongID("ada@example.org", "person:1", "sighting");
  st.bindStrongID("ada@example.org", "person:2", "mail");
  EXPECT_EQ(st.personForStrongID("ada@example.org"), "person:2");
  EXPECT_TRUE(st.strongIDs("person:1").empty());
  EXPECT_EQ(st.strongIDs("person:2"), (std::vector<StrongIDRow>{{"ada@example.org", "mail"}}));

  st.recordMerge("person:2", "person:1", "same mail");
  st.undoMerge("person:2");
  st.undoMerge("person:none");
  EXPECT_EQ(st.personMerge("person:2"), (PersonMergeRow{"person:1", "same mail", true}));
  st.recordMerge("person:2", "person:3", "again");
  EXPECT_EQ(st.personMerge("person:2"), (PersonMergeRow{"person:3", "again", false}));
  EXPECT_EQ(st.person("person:1"), "Countess Ada");
  EXPECT_EQ(st.person("person:9"), std::nullopt);
}

TEST(LearnedCaches, MinedTitlesAndTheWorklist) {
  OpenNotesStore s;
  auto& st = *s.store;
  const double newest = 10 * 86400.0;
  insertMoment(s, 1, newest, 5, "Editor", std::nullopt);                            // too little dwell
  insertMoment(s, 2, newest - 10, 120, "Editor", std::nullopt);                     // long dwell
  insertMoment(s, 3, newest - 604800, 120, "Editor", std::nullopt);                 // exactly seven days: in
  insertMoment(s, 4, newest - 604801, 120, "Editor", std::nullopt);                 // older: out
  insertMoment(s, 5, newest - 20, 0, "ChatGPT", std::nullopt);                      // delegate by name
  insertMoment(s, 6, newest - 30, 0, "x", std::string(Instance::bundlePrefix) + ".transcript.codex");
  insertMoment(s, 7, newest - 40, 999, "Editor", std::nullopt, "live");             // live: never

  auto ids = [&](const DelegateList& d) {
    std::vector<std::int64_t> out;
    for (const auto& m : st.unminedLowSignal(60, d, 50, 0)) out.push_back(m.id);
    return out;
  };
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{2, 6, 3}));
  EXPECT_EQ(ids({{}, {"chatgpt"}}), (std::vector<std::int64_t>{2, 5, 6, 3}));

  st.putMinedTitle("m:2", 2, std::nullopt);  // abstained: off the worklist
  EXPECT_EQ(st.minedTitle(2), MinedTitleState::abstained());
  EXPECT_EQ(st.minedTitle(1), MinedTitleState::notMined());
  st.putMinedTitle("m:4", 4, std::string("Kettle design review"));
  st.rearmMinedTitle("m:4");  // re-armed at any age
  st.rearmMinedTitle("m:99");
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{6, 3, 4}));
  auto seam = std::make_shared<quorvan::testing::RecordingTextIndex>();
  st.setTextIndex(seam);
  st.putMinedTitle("m:4", 4, std::string("Kettle design review v2"));
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{6, 3}));
  EXPECT_EQ(st.minedTitle(4), MinedTitleState::titled("Kettle design review v2"));
  st.putMinedTitle("m:abc", 0, std::string("Other"));
  st.putMinedTitle("session:x:y", 0, std::string("Other"));
  EXPECT_EQ(seam->take(), (std::vector<std::string>{"changed:moment:4"}));
  EXPECT_EQ(st.minedTitles().size(), 4u);
  s.db().read([&](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT doc FROM title_fts_vocab WHERE term = 'kettle'"), 1);
  });

  s.db().write([&](sql::Connection& c) {
    c.execute("INSERT INTO chapter_moment (chapter, moment) VALUES ('ch:1', 3), ('ch:1', 6), ('ch:1', 1)");
  });
  EXPECT_EQ(st.pendingMineCount("ch:1", 60, {}, {}), 2);
  EXPECT_EQ(st.pendingMineCount("ch:1", 60, {}, {"x"}), 1);
  EXPECT_EQ(st.recentAppTexts("Editor", 2), (std::vector<std::string>{"text of 1", "text of 2"}));
}

TEST(LearnedCaches, SmallTables) {
  OpenNotesStore s;
  auto& st = *s.store;
  RepoIdentity repo{{"github.com", "org", "name", "org/name"}, "abc123", "/src/name", std::string("main")};
  st.putFolderRepos({{"/src/name", repo}, {"/tmp", std::nullopt}});
  st.putFolderRepos({});
  auto repos = st.folderRepos();
  repo.branch.reset();  // the branch is not stored
  EXPECT_EQ(repos.at("/src/name"), repo);
  ASSERT_TRUE(repos.count("/tmp"));
  EXPECT_EQ(repos.at("/tmp"), std::nullopt);

  st.putTracker("jira:ABC", "example.atlassian.net", "jira", true);
  EXPECT_EQ(st.tracker("jira:ABC"), (TrackerRow{"example.atlassian.net", "jira", true}));
  st.putAlias("QV", "project:q");
  EXPECT_EQ(st.aliasOf("QV"), "project:q");
  EXPECT_EQ(st.alias("none"), std::nullopt);

  st.addSelfName("Zed");
  st.setSelfNames({"Bo", "Al", "Bo", "Cy"});
  EXPECT_EQ(st.selfNames(), (std::vector<std::string>{"Bo", "Al", "Cy"}));
  st.addSelfID("b@x");
  st.addSelfID("a@x");
  st.addSelfID("a@x");
  EXPECT_EQ(st.selfIDs(), (std::vector<std::string>{"a@x", "b@x"}));
  st.addNeverTrack("zz");
  st.addNeverTrack("aa");
  EXPECT_EQ(st.neverTracks(), (std::vector<std::string>{"aa", "zz"}));
}
