// The Memories window's state over the seeded store: the search term rule, the search
// page, opening hits and the face changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvanEditor/EditorRootModel.h"
#include "QuorvanEditor/SeededStore.h"
#include "ScriptedLive.h"

namespace quorvan::editor {
namespace {

// A daemon whose one note is "Kiln firing log" under /kiln, as every read answers it.
wire::GatewayResponse kilnDaemon(const wire::GatewayRequest& r) {
  const auto v = EditorLiveStore::verb(r);
  if (v == "notes.scopeBoard") return wire::reply::ScopeBoard{{}};
  if (v == "read.meetingList") return wire::GatewayResponse::text("# meetings \u2014 all (0)\n");
  wire::TextBrowseAnswer b;
  b.ready = true;
  b.narrowed = true;
  b.total = 1;
  wire::TextBrowseRow row;
  row.id = "m:7";
  row.type = "note";
  row.scope = "/kiln";
  row.title = "Kiln firing log";
  b.rows.push_back(row);
  b.byType = {{"note", 1}};
  return wire::reply::TextBrowse{{b}};
}

// Over the live store: an emoji alone, which the daemon finds nothing in to search, lists
// nothing and the page knows why; a word the daemon narrows by lists its hit.
TEST(EditorRootModelTest, ASearchWithNothingToSearchListsNothing) {
  LiveRig rig;
  rig.client->answer = [](const wire::GatewayRequest& r) -> wire::GatewayResponse {
    if (EditorLiveStore::verb(r) != "read.textBrowse") return wire::GatewayResponse::text("");
    const auto& asked = std::get<wire::ReadRequest::TextBrowse>(std::get<wire::ReadRequest>(r.value).value);
    wire::TextBrowseAnswer a;
    a.ready = true;
    a.total = 1;
    a.narrowed = asked.term == std::optional<std::string>("glaze");
    wire::TextBrowseRow row;
    row.id = "m:1";
    row.type = "note";
    row.scope = "/";
    row.title = "glaze the pot";
    a.rows.push_back(row);
    a.byType = {{"note", 1}};
    return wire::reply::TextBrowse{{a}};
  };
  EditorRootModel root(rig.store, rig.main);
  root.start();
  rig.drain();
  struct Case {
    const char* text;
    bool unsearchable;
  };
  // The field cleared after an emoji ends the search, and the list is every memory again.
  for (const auto& c : {Case{"\xF0\x9F\x90\x9D", true}, Case{"glaze", false}, Case{"\xE2\x98\x95", true},
                        Case{"glaze", false}, Case{"7", true}, Case{"", false}}) {
    root.setSearchText(c.text);
    rig.drain();
    if (!*c.text) {
      EXPECT_FALSE(root.searching());
      EXPECT_FALSE(root.searchUnsearchable());
      ASSERT_EQ(root.shown().rows.size(), 1u);
      EXPECT_EQ(root.shown().rows[0].memory.title, "glaze the pot");
      continue;
    }
    ASSERT_TRUE(root.searching()) << c.text;
    EXPECT_FALSE(root.searchPending()) << c.text;
    EXPECT_EQ(root.searchUnsearchable(), c.unsearchable) << c.text;
    EXPECT_EQ(root.searchSections().empty(), c.unsearchable) << c.text;
  }
}

TEST(EditorRootModelTest, TermRuleAndSearchPage) {
  struct Case {
    std::string text, current, term;
  };
  const Case cases[] = {
      {"de", "", "de"}, {"   ", "de", ""}, {" deploy ", "", " deploy "},
      {"\u00e9\u00e9", "de", "\u00e9\u00e9"},
      {"\u63a5\u304e\u6728", "de", "\u63a5\u304e\u6728"}, {"\u0142\u00f3d\u017a", "", "\u0142\u00f3d\u017a"},
      // punctuation alone (a dash typed on the way to a word) keeps the term
      {"\u2014 \u00b7", "de", "de"},
      // words too short to search are a search of their own: the page says which it searches
      {"d", "", "d"}, {"d", "de", "d"}, {"a b", "de", "a b"}, {"\u03bb", "de", "\u03bb"}, {"7", "lanolin", "7"},
      {"C#", "lanolin", "C#"},
      // an emoji or a symbol alone is searched, so its answer replaces the last term's
      {"\U0001F355", "de", "\U0001F355"}, {" \U0001F469\u200D\U0001F33E ", "de", " \U0001F469\u200D\U0001F33E "},
      {"\u2605", "de", "\u2605"},
  };
  for (const auto& c : cases) EXPECT_EQ(EditorRootModel::reacting(c.text, c.current), c.term) << c.text;

  SeededStore store(SeedWorld::someData);
  kit::ManualMainQueue main;
  EditorRootModel root(store, main);
  root.start();
  EXPECT_EQ(root.shown().total, 28);
  // One letter is searched for what the page says of it: nothing listed, and why.
  root.setSearchText("s");
  ASSERT_TRUE(root.searching());
  EXPECT_TRUE(root.searchUnsearchable());
  root.setSearchText("st");
  ASSERT_TRUE(root.searching());
  ASSERT_FALSE(root.searchSections().empty());
  for (const auto& s : root.searchSections()) EXPECT_LE(s.hits.size(), SearchPage::sectionCap);
  // A memory section lists a few hits and knows of how many the store found.
  const auto notes = std::find_if(root.searchSections().begin(), root.searchSections().end(),
                                  [](const SearchSection& s) { return s.title == "notes"; });
  ASSERT_NE(notes, root.searchSections().end());
  EXPECT_EQ(notes->hits.size(), SearchPage::sectionCap);
  EXPECT_GT(notes->total, static_cast<std::int64_t>(notes->hits.size()));
  EXPECT_EQ(root.searchSelection(), 0);
  EXPECT_TRUE(root.searchMillis());
  // The first 16 hits had their long forms fetched for the subtitles.
  EXPECT_FALSE(root.details().empty());

  root.setSearchText("staging database");
  const auto hits = SearchPage::flat(root.searchSections());
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].title, "Staging database is retired end of month");
  root.commitSearchSelection();
  EXPECT_FALSE(root.searching());
  EXPECT_EQ(root.face(), EditorFace::memory);
  EXPECT_EQ(root.openType(), "note");
  EXPECT_EQ(root.shown().ask->type, "note");
  // The type opens ranked by the term searched, so the chosen hit is listed; the type
  // opened again from the rail drops the term.
  EXPECT_EQ(root.ask().term, "staging database");
  const auto listed = root.shown().rows;
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [&](const EditorMemoryHit& h) { return "memory:" + h.memory.id == hits[0].id; }))
      << "the chosen hit is in the list";
  root.setOpenType("note");
  EXPECT_EQ(root.ask().term, "");

  // A rule hit lands on the rules face with exactly its scope picked.
  root.setScopes({"/personal", "/work"});
  root.open({"rule:x", {SearchHit::Destination::Case::rule, "/work/atlas"}, "t", "", "scroll.fill"});
  main.runReady();
  EXPECT_EQ(root.face(), EditorFace::rules);
  EXPECT_EQ(root.ask().scopes, std::set<std::string>{"/work/atlas"});

  root.setFace(EditorFace::moments);  // rules to moments: scopes and sort cleared
  EXPECT_TRUE(root.ask().scopes.empty());
  EXPECT_EQ(root.ask().kind, EditorKind::moment);
  root.setSearchText("zz");  // demo moments are not searched: only they are listed
  ASSERT_EQ(root.searchSections().size(), 1u);
  EXPECT_EQ(root.searchSections()[0].title, "Moments");
  root.setFace(EditorFace::memory);  // a face change ends the search
  EXPECT_FALSE(root.searching());

  EXPECT_EQ(EditorRootModel::rulesScope({}, {{"/work", {"~/w"}, {}}, {"/code", {"~/c"}, {}}}), "/code");
  EXPECT_EQ(EditorRootModel::rulesScope({"/a", "/b"}, {}), "/");
  EXPECT_EQ(EditorRootModel::blankStage(std::nullopt, 3), "3 meetings are recorded. A meetings surface lands in a later phase.");
}

// A face writes the shared question through the root: a change is asked and answered,
// a write that changes nothing asks nothing (so a face writing back what its answer
// already says cannot start a round of questions).
TEST(EditorRootModelTest, AFaceEditAsksOnlyWhenTheQuestionChanges) {
  SeededStore store(SeedWorld::someData);
  kit::ManualMainQueue main;
  EditorRootModel root(store, main);
  int changes = 0;
  root.onChange([&] { ++changes; });
  root.start();
  root.setOpenType("note");
  const int settled = changes;
  root.editAsk([](EditorAsk& a) {
    a.offset = 0;
    a.limit = EditorAsk::page;
  });
  EXPECT_EQ(changes, settled);
  root.editAsk([](EditorAsk& a) { a.sort = EditorMemorySort::oldest; });
  EXPECT_GT(changes, settled);
  ASSERT_TRUE(root.shown().ask);
  EXPECT_EQ(root.shown().ask->sort, EditorMemorySort::oldest);
  EXPECT_EQ(root.shown().ask->type, "note");
  EXPECT_TRUE(root.shown().ready());
  root.editAsk([](EditorAsk& a) { a.limit = 62; });
  EXPECT_EQ(root.shown().ask->limit, 62);
}

// The face's question and the search's, asked while the daemon holds a read, overtake
// each other in the store's queue: the search still hears within the read's deadline of
// being typed (never a search that never ends), and the face's question still stands;
// once the daemon answers, both are answered.
TEST(EditorRootModelTest, ASearchOvertakenByTheFaceWhileADaemonHoldsStillHearsWithinTheDeadline) {
  LiveRig rig;
  rig.client->answer = kilnDaemon;
  EditorRootModel root(rig.store, rig.main);
  root.start();
  rig.drain();
  // From here the daemon holds every read: the work that answers is not run.
  root.setOpenType("note");  // the face's read, sent and held
  root.setSearchText("kiln");  // waits behind it
  root.editAsk([](EditorAsk& a) { a.limit = 60; });  // the face asks again: the two overtake each other
  EXPECT_TRUE(root.searchPending());
  rig.main.advance(EditorStore::readDeadline - std::chrono::milliseconds(1));
  EXPECT_FALSE(root.searchUnavailable()) << "no verdict before the deadline";
  rig.main.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(root.searchPending());
  EXPECT_EQ(root.searchUnavailable(), "Quorvan isn\u2019t answering right now.");
  EXPECT_TRUE(SearchPage::flat(root.searchSections()).empty());

  // The daemon answers again: the face's question is answered, and the search's next
  // try finds its hit.
  for (int i = 0; i < 8; ++i) {
    rig.drain();
    rig.main.advance(EditorRootModel::overtakenBackoff);
  }
  rig.main.advance(EditorRootModel::searchWarmingRetry);
  rig.drain();
  EXPECT_TRUE(root.shown().ready());
  EXPECT_EQ(root.shown().ask, root.ask());
  EXPECT_FALSE(root.searchUnavailable());
  const auto hits = SearchPage::flat(root.searchSections());
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().title, "Kiln firing log");
}

// Closing the search (Escape) reads the face again: memories filed while the search page
// covered the list show in its count and its cards at once, never the answer kept from
// before the search; a search closed over a store that did not move reads it once more.
TEST(EditorRootModelTest, ClosingTheSearchShowsTheListAsTheStoreHoldsItNow) {
  LiveRig rig;
  auto total = std::make_shared<std::int64_t>(40);
  rig.client->answer = [total](const wire::GatewayRequest& r) -> wire::GatewayResponse {
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.scopeBoard") return wire::reply::ScopeBoard{{}};
    if (v != "read.textBrowse") return wire::GatewayResponse::text("# meetings \u2014 all (0)\n");
    const auto& asked = std::get<wire::ReadRequest::TextBrowse>(std::get<wire::ReadRequest>(r.value).value);
    wire::TextBrowseAnswer b;
    b.ready = true;
    b.narrowed = asked.term.has_value();
    b.total = *total;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(*total, asked.limit.value_or(50)); ++i) {
      wire::TextBrowseRow row;
      row.id = "m:" + std::to_string(*total - i);
      row.type = "note";
      row.scope = "/";
      row.title = "glaze " + std::to_string(*total - i);
      b.rows.push_back(row);
    }
    b.byType = {{"note", *total}};
    return wire::reply::TextBrowse{{b}};
  };
  EditorRootModel root(rig.store, rig.main);
  root.start();
  rig.drain();
  root.setOpenType("note");
  rig.drain();
  ASSERT_EQ(root.shown().sliceTotal, 40);
  for (const std::int64_t filed : {std::int64_t{7}, std::int64_t{0}}) {
    root.setSearchText("glaze");
    rig.drain();
    ASSERT_TRUE(root.searching());
    *total += filed;  // an agent files while the search page covers the list
    const auto sent = rig.client->requests().size();
    root.clearSearch();
    rig.drain();
    EXPECT_EQ(rig.client->requests().size(), sent + 1) << filed;
    ASSERT_TRUE(root.shown().ready()) << filed;
    EXPECT_EQ(root.shown().sliceTotal, *total) << filed;
    ASSERT_FALSE(root.shown().rows.empty());
    EXPECT_EQ(root.shown().rows.front().memory.id, "m:" + std::to_string(*total)) << filed;
  }
}

}  // namespace
}  // namespace quorvan::editor

namespace quorvan::editor {
namespace {

// Search over the live store while the daemon is away and while its index builds: the
// page says the search could not run (never "No matches"), and the search runs again by
// itself once the daemon answers (the window's reload) or the index is ready.
TEST(EditorRootModelTest, ASearchThatCouldNotRunSaysSoAndRunsAgain) {
  enum class Daemon { down, warming, up } daemon = Daemon::down;
  LiveRig rig;
  rig.client->answer = [&](const wire::GatewayRequest& r) -> wire::GatewayResponse {
    if (daemon == Daemon::down) return wire::GatewayResponse::failure("Quorvan isn\u2019t answering");
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.scopeBoard") return wire::reply::ScopeBoard{{}};
    if (v == "read.meetingList") return wire::GatewayResponse::text("# meetings \u2014 all (0)\n");
    if (v != "read.textBrowse") return wire::GatewayResponse::failure("not asked");
    if (daemon == Daemon::warming) return wire::reply::TextBrowse{{wire::TextBrowseAnswer::warming()}};
    return kilnDaemon(r);
  };
  EditorRootModel root(rig.store, rig.main);
  root.start();
  rig.drain();
  root.setSearchText("kiln");
  rig.drain();
  ASSERT_TRUE(root.searching());
  EXPECT_EQ(root.searchUnavailable(), "Quorvan isn\u2019t answering");
  EXPECT_TRUE(SearchPage::flat(root.searchSections()).empty());

  daemon = Daemon::warming;
  rig.store.resetWorld();  // what the window does when the daemon answers again
  rig.drain();
  EXPECT_EQ(root.searchUnavailable(), "The search index is still building.");

  daemon = Daemon::up;
  rig.main.advance(EditorRootModel::searchWarmingRetry);
  rig.drain();
  EXPECT_FALSE(root.searchUnavailable());
  const auto hits = SearchPage::flat(root.searchSections());
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().title, "Kiln firing log");
}

// A daemon that holds the search without answering (stopped, not gone): the page says it
// is searching, never "No matches"; within the read's deadline it says the search cannot
// run; once the daemon answers again the search runs by itself and finds its hit.
TEST(EditorRootModelTest, AHeldSearchSaysItCannotRunWithinTheDeadlineThenFinds) {
  LiveRig rig;
  rig.client->answer = kilnDaemon;
  EditorRootModel root(rig.store, rig.main);
  root.start();
  rig.drain();
  root.setSearchText("kiln");  // sent, and held: the work that answers it is not run
  EXPECT_TRUE(root.searchPending());
  EXPECT_FALSE(root.searchUnavailable());
  rig.main.advance(EditorLiveStore::readDeadline - std::chrono::milliseconds(1));
  EXPECT_TRUE(root.searchPending()) << "no verdict before the deadline";
  rig.main.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(root.searchPending());
  EXPECT_EQ(root.searchUnavailable(), "Quorvan isn\u2019t answering right now.");
  EXPECT_TRUE(SearchPage::flat(root.searchSections()).empty());

  rig.drain();  // the daemon continues: the held reply comes, and is no answer to anyone now
  EXPECT_EQ(root.searchUnavailable(), "Quorvan isn\u2019t answering right now.");
  rig.main.advance(EditorRootModel::searchWarmingRetry);
  rig.drain();
  EXPECT_FALSE(root.searchUnavailable());
  const auto hits = SearchPage::flat(root.searchSections());
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().title, "Kiln firing log");
}

}  // namespace
}  // namespace quorvan::editor
