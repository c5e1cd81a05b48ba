// The seeded store over the demo worlds, the live store over a scripted client (its
// link, question coalescing, loading and thumbnails), the meeting-list text, and the
// world owner.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

#include "QuorvanEditor/EditorWorlds.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanEditor/SearchPage.h"
#include "QuorvanWire/StoreMessage.h"
#include "ScriptedLive.h"

namespace quorvan::editor {
namespace {

namespace reply = wire::reply;
using wire::GatewayRequest;
using wire::GatewayResponse;

// ---- seeded worlds ----------------------------------------------------------------------------

struct Tally {
  int scopes = 0, memories = 0, rules = 0, rulesOff = 0, apps = 0;
};
void tally(const EditorScope& s, Tally& t) {
  ++t.scopes;
  t.memories += static_cast<int>(s.memories.size());
  t.rules += static_cast<int>(s.rules.size());
  for (const auto& r : s.rules) t.rulesOff += r.enabled ? 0 : 1;
  t.apps += static_cast<int>(s.apps.size());
  for (const auto& c : s.children) tally(c, t);
}

TEST(SeededStoreTest, EachWorldHoldsItsCounts) {
  struct Case {
    SeedWorld world;
    int scopes, memories, rules, apps;
    std::int64_t moments, meetings;
  };
  const Case cases[] = {
      {SeedWorld::dayZero, 1, 0, 0, 0, 0, 0},
      {SeedWorld::someData, 5, 28, 10, 3, 40, 3},
      {SeedWorld::powerUser, 19, 449, 90, 120, 18'442, 214},
  };
  for (const auto& c : cases) {
    SeededStore store(c.world);
    Tally t;
    tally(store.rootScope(), t);
    EXPECT_EQ(t.scopes, c.scopes);
    EXPECT_EQ(t.memories, c.memories);
    EXPECT_EQ(t.rules, c.rules);
    EXPECT_EQ(t.apps, c.apps);
    EXPECT_EQ(store.momentCount(), c.moments);
    EXPECT_EQ(store.meetingCount(), c.meetings);
    EXPECT_FALSE(store.meetings());
    EXPECT_TRUE(store.meetingsLoaded());
  }
  SeededStore some(SeedWorld::someData);
  EXPECT_EQ(census(typeCounts(some.allMemories())),
            (std::vector<EditorCount>{{"note", 10, {}}, {"ticket", 10, {}}, {"decision", 5, {}}, {"contact", 3, {}}}));
  Tally t;
  tally(some.rootScope(), t);
  EXPECT_EQ(t.rulesOff, 1);
  // Built twice, the worlds are equal: dates hang on the fixed seed day, not today.
  EXPECT_EQ(SeededStore(SeedWorld::powerUser).rootScope(), SeededStore(SeedWorld::powerUser).rootScope());
  const SeededStore power(SeedWorld::powerUser);
  const auto& moments = power.moments();
  EXPECT_DOUBLE_EQ(EditorSeedDay::reference().seconds - moments.back().at.seconds, 18441.0 * 420);
}

TEST(SeededStoreTest, AnswersQuestionsAndRefusesWrites) {
  SeededStore store(SeedWorld::someData);
  EditorAsk ask;
  ask.term = "STAGING DATABASE";
  auto a = store.answer(ask);
  ASSERT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(a.rows[0].memory.title, "Staging database is retired end of month");
  EXPECT_EQ(a.order, EditorMemorySort::relevance);
  ask.term = "database staging";
  EXPECT_EQ(store.answer(ask).total, 0);

  ask.term = "a b";  // single letters: not narrowed, everything listed
  a = store.answer(ask);
  EXPECT_FALSE(a.narrowed);
  EXPECT_EQ(a.total, 28);

  ask.term = "";
  ask.type = "ticket";
  a = store.answer(ask);
  EXPECT_EQ(a.total, 10);
  EXPECT_EQ(a.sliceTotal, 10);
  EXPECT_EQ(a.typeCounts.size(), 4u);  // the type pick does not narrow its own census

  ask.type.reset();
  ask.filters["status"] = {EditorPick::of(std::string("locked"))};
  a = store.answer(ask);
  EXPECT_EQ(a.filterValueCounts.at("status").size(), 7u);  // every status value still counted
  EXPECT_FALSE(a.filterValueCounts.count("kind"));  // the locked pick narrows every other key
  EXPECT_EQ(a.total, 4);
  ask.filters["status"] = {};
  EXPECT_EQ(store.answer(ask).total, 28);  // an empty pick set filters nothing

  EditorAsk moments;
  moments.kind = EditorKind::moment;
  moments.offset = 35;
  a = store.answer(moments);
  EXPECT_EQ(a.moments.size(), 5u);
  EXPECT_EQ(a.total, 40);

  std::optional<EditorWriteOutcome> wrote;
  store.addRule("x", "y", {}, "/", [&](EditorWriteOutcome o) { wrote = o; });
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(wrote->ok);
  EXPECT_EQ(wrote->words, "This is a seeded design world \u2014 it has no store to write to. Switch to My real data (Ctrl+4) to edit.");

  const auto gen = store.generation();
  store.switchWorld(EditorWorld::someData);
  store.switchWorld(EditorWorld::realData);
  EXPECT_EQ(store.generation(), gen);
  store.switchWorld(EditorWorld::dayZero);
  EXPECT_EQ(store.generation(), gen + 1);
  EXPECT_EQ(store.answer(EditorAsk{}).total, 0);
  EXPECT_EQ(store.scopeBoard(), (std::vector<EditorScopeRow>{{"/", {}, {}}}));
  store.resetWorld();
  EXPECT_EQ(store.generation(), gen + 2);
}

TEST(EditorStoreTest, AncestorsSkipMissingScopes) {
  SeededStore store(SeedWorld::someData);
  auto ids = [&](std::string_view path) {
    std::vector<std::string> out;
    for (const auto& s : store.ancestors(path)) out.push_back(s.id);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids("/"), V{});
  EXPECT_EQ(ids(""), V{"/"});
  EXPECT_EQ(ids("/work"), V{"/"});
  EXPECT_EQ(ids("work//atlas/docs"), (V{"/", "/work", "/work/atlas"}));
  EXPECT_EQ(ids("/work/missing/deep"), (V{"/", "/work"}));
}

// ---- the live store over a scripted client ------------------------------------------------------

wire::TextBrowseAnswer browseOf(std::vector<std::string> titles, std::int64_t moments = 7) {
  wire::TextBrowseAnswer b;
  b.ready = true;
  b.total = static_cast<std::int64_t>(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    wire::TextBrowseRow row;
    row.id = "m:" + std::to_string(i + 1);
    row.type = "note";
    row.scope = "/";
    row.title = titles[i];
    b.rows.push_back(row);
  }
  b.byType = {{"note", b.total}};
  b.byKind = {{"moment", moments, std::nullopt}};
  b.narrowed = false;
  return b;
}

std::string termOf(const GatewayRequest& r) {
  const auto& read = std::get<wire::ReadRequest>(r.value);
  const auto& browse = std::get<wire::ReadRequest::TextBrowse>(read.value);
  return browse.term.value_or("");
}

// One row titled after the asked term; the daemon narrows by a term that holds a word.
GatewayResponse termBrowse(const GatewayRequest& r) {
  auto b = browseOf({termOf(r)});
  b.narrowed = !termOf(r).empty();
  return reply::TextBrowse{{b}};
}

// A term the daemon finds nothing to search in (an emoji alone) comes back unnarrowed with
// every row: the answer lists none of them, and says why; a term with a word, or no term,
// keeps what the daemon found.
TEST(EditorLiveStoreTest, ATermWithNothingToSearchListsNothing) {
  LiveRig rig;
  struct Case {
    const char* term;
    bool narrowed;  // as the daemon answers
    std::size_t rows;
    std::int64_t total;
    bool unsearchable;
  };
  const Case cases[] = {
      {"\xF0\x9F\x90\x9D", false, 0, 0, true},  // a bee
      {" \xE2\x98\x95 ", false, 0, 0, true},      // a cup, between blanks
      {"glaze", true, 3, 3, false},
      {"", false, 3, 3, false},
  };
  for (const auto& c : cases) {
    rig.client->answer = [&c](const GatewayRequest&) {
      auto b = browseOf({"one", "two", "three"});
      b.narrowed = c.narrowed;
      return GatewayResponse(reply::TextBrowse{{b}});
    };
    EditorAsk ask;
    ask.term = c.term;
    std::optional<EditorAnswer> got;
    rig.store.query(ask, [&](EditorAnswer a) { got = std::move(a); });
    rig.drain();
    ASSERT_TRUE(got && got->ready()) << c.term;
    EXPECT_EQ(got->rows.size(), c.rows) << c.term;
    EXPECT_EQ(got->total, c.total) << c.term;
    EXPECT_EQ(got->unsearchable, c.unsearchable) << c.term;
    EXPECT_EQ(rig.store.memoryTypeCounts().at(0).count, 3) << "the standing counts hold: " << c.term;
  }
}

TEST(EditorLiveStoreTest, LinkKeepsOneInFlightAndServesTheNowLaneFirst) {
  LiveRig rig;
  rig.client->answer = [](const GatewayRequest&) { return GatewayResponse::text("ok"); };
  std::vector<std::string> order;
  auto leg = [&](std::string name, EditorLiveStore::Lane lane) {
    rig.store.serializedLeg(wire::ReadRequest::MeetingList{}, lane,
                            [&order, name](GatewayResponse, EditorLiveStore::LinkLeg) { order.push_back(name); });
  };
  leg("first", EditorLiveStore::Lane::later);  // a free link sends at once, whatever the lane
  leg("L1", EditorLiveStore::Lane::later);
  leg("N1", EditorLiveStore::Lane::now);
  leg("N2", EditorLiveStore::Lane::now);
  EXPECT_EQ(rig.work.waiting(), 1u);  // one request in flight
  rig.drain();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "N1", "N2", "L1"}));
}

TEST(EditorLiveStoreTest, ReportsOnlySlowLegsInOneLine) {
  LiveRig rig;
  using namespace std::chrono_literals;
  EditorLiveStore::LinkLeg leg;
  leg.sent = leg.arrived + 100ms;
  leg.replied = leg.sent + 100ms;
  rig.store.report(leg, "read.grab", leg.replied + 100ms);
  EXPECT_TRUE(rig.logged.empty());
  leg.replied = leg.sent + 150ms;
  rig.store.report(leg, "read.grab", std::nullopt);
  ASSERT_EQ(rig.logged.size(), 1u);
  EXPECT_EQ(rig.logged[0].rfind("slow link read.grab: total=250ms queued=100ms ipc=150ms", 0), 0u) << rig.logged[0];
  EXPECT_EQ(rig.logged[0].find(" daemon="), std::string::npos);
  EXPECT_EQ(rig.logged[0].find(" render="), std::string::npos);
  EXPECT_EQ(rig.relayed, rig.logged);
  EXPECT_EQ(EditorLiveStore::verb(wire::NotesRequest::ScopeBoard{}), "notes.scopeBoard");
  EXPECT_EQ(EditorLiveStore::verb(wire::ControlRequest::DeleteUtterance{}), "control.deleteUtterance");
}

TEST(EditorLiveStoreTest, LatestQuestionAnswersAndOvertakenOnesAreNeverSent) {
  LiveRig rig;
  rig.client->answer = termBrowse;
  std::map<std::string, EditorAnswer> got;
  auto ask = [&](std::string term) {
    EditorAsk a;
    a.term = term;
    rig.store.query(a, [&got, term](EditorAnswer answer) { got[term] = std::move(answer); });
  };
  ask("alpha");
  ask("beta");
  ask("gamma");
  EXPECT_EQ(got.at("beta"), EditorAnswer::pending());  // overtaken before it was sent
  rig.drain();
  const auto sent = rig.client->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(termOf(sent[0]), "alpha");
  EXPECT_EQ(termOf(sent[1]), "gamma");
  // The caller that started the work gets the newest answer, never its own stale one.
  EXPECT_EQ(got.at("alpha").ask->term, "gamma");
  EXPECT_EQ(got.at("gamma").rows[0].memory.title, "gamma");
  EXPECT_FALSE(rig.store.momentCount()) << "a term's counts are the term's, not the store's";
  ask("");
  rig.drain();
  EXPECT_EQ(rig.store.momentCount(), 7);  // an unfiltered question publishes the counts

  // The same question asked while it runs costs no second request.
  ask("delta");
  ask("delta");
  rig.drain();
  EXPECT_EQ(rig.client->requests().size(), 4u);
}

// A stand-in daemon's browse over `total` memories, as the daemon speaks: newest first
// unless asked for the oldest, a page bounded as the daemon bounds it (at most
// maxPageRows rows, from the asked offset), and the index's generation served with
// every page. Memory n is "m:n"; `file` adds memories at the new end, as an agent would,
// and moves the generation. It answers the load's board and meeting list too.
struct PagedDaemon {
  std::int64_t total = 0;
  std::int64_t generation = 1;
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;  // (offset, limit) of the browses sent
  std::function<void()> beforeRead;
  void file(std::int64_t n) {
    total += n;
    ++generation;
  }
  static std::string id(std::int64_t n) { return "m:" + std::to_string(n); }
  // The memory at `row` from the top of the list in that order.
  std::int64_t at(std::int64_t row, bool oldest) const { return oldest ? row + 1 : total - row; }
  GatewayResponse operator()(const GatewayRequest& r) {
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.scopeBoard") return reply::ScopeBoard{{}};
    if (v == "read.meetingList") return GatewayResponse::text("# meetings \u2014 all (0)\n");
    if (beforeRead) beforeRead();
    const auto& browse = std::get<wire::ReadRequest::TextBrowse>(std::get<wire::ReadRequest>(r.value).value);
    const std::int64_t limit = std::clamp<std::int64_t>(browse.limit.value_or(50), 0, recall::BrowseIndex::maxPageRows);
    const std::int64_t offset = std::clamp<std::int64_t>(browse.offset, 0, recall::BrowseIndex::maxOffset);
    asked.emplace_back(browse.offset, browse.limit.value_or(50));
    const bool oldest = browse.order == std::string("oldest");
    wire::TextBrowseAnswer b;
    b.ready = true;
    b.total = total;
    b.generation = generation;
    b.order = oldest ? "oldest" : "newest";
    for (std::int64_t i = offset; i < std::min(total, offset + limit); ++i) {
      wire::TextBrowseRow row;
      row.id = id(at(i, oldest));
      row.type = "note";
      row.scope = "/";
      row.title = "memory " + std::to_string(at(i, oldest));
      row.at = static_cast<double>(at(i, oldest));
      b.rows.push_back(row);
    }
    b.byType = {{"note", total}};
    return reply::TextBrowse{{b}};
  }
};

// The list reaches every memory the count says there are: a question longer than the
// daemon's page bound is asked in pages within it, a longer ask of the same question
// reads only the pages past the rows kept while the store has not moved, and each
// answer's rows run in order with no gap or repeat up to what was asked or what there is.
TEST(EditorLiveStoreTest, AskedInPagesWithinTheDaemonsBoundTheListReachesTheLastMemory) {
  static_assert(EditorLiveStore::pageRows == recall::BrowseIndex::maxPageRows, "the daemon's page bound");
  LiveRig rig;
  auto daemon = std::make_shared<PagedDaemon>();
  daemon->total = 2345;
  rig.client->answer = [daemon](const GatewayRequest& r) { return (*daemon)(r); };
  struct Case {
    std::int64_t limit;
    std::int64_t rows;                                          // rows answered
    std::vector<std::pair<std::int64_t, std::int64_t>> sent;  // (offset, limit) of the requests it costs
  };
  const Case cases[] = {
      {50, 50, {{0, 50}}},
      {1000, 1000, {{0, 1000}}},
      {1012, 1012, {{0, 1000}, {1000, 1000}}},  // past the bound: two pages, the second kept
      {1024, 1024, {}},                          // within the rows kept, the store unmoved: no request
      {2012, 2012, {{2000, 1000}}},             // only the page past the kept rows
      {2357, 2345, {}},                          // the last page came back short: the end
      {12, 12, {{0, 12}}},                       // a short ask reads afresh
  };
  for (const auto& c : cases) {
    daemon->asked.clear();
    EditorAsk ask;
    ask.type = "note";
    ask.limit = c.limit;
    std::optional<EditorAnswer> got;
    rig.store.query(ask, [&](EditorAnswer a) { got = std::move(a); });
    rig.drain();
    ASSERT_TRUE(got) << c.limit;
    ASSERT_TRUE(got->ready()) << c.limit;
    EXPECT_EQ(got->ask, ask);
    EXPECT_EQ(got->total, 2345);
    ASSERT_EQ(static_cast<std::int64_t>(got->rows.size()), c.rows) << c.limit;
    for (std::int64_t i = 0; i < c.rows; ++i)
      ASSERT_EQ(got->rows[static_cast<std::size_t>(i)].memory.id, PagedDaemon::id(2345 - i)) << c.limit;
    EXPECT_EQ(daemon->asked, c.sent) << c.limit;
  }

  // Memories filed between two pages, in either order: the kept rows no longer line up,
  // so the read starts again from the top, and the count and the rows agree again with
  // no memory twice.
  for (const bool oldest : {true, false}) {
    EditorAsk longer;
    longer.type = "note";
    longer.sort = oldest ? EditorMemorySort::oldest : EditorMemorySort::newest;
    longer.limit = 1500;
    rig.store.query(longer, [](EditorAnswer) {});
    rig.drain();
    daemon->asked.clear();
    const std::int64_t before = daemon->total;
    // The stand-in's own pointer, not a copy that would keep it alive.
    daemon->beforeRead = [d = daemon.get(), before] {
      if (d->total == before) d->file(55);
    };
    longer.limit = 2100;
    std::optional<EditorAnswer> after;
    rig.store.query(longer, [&](EditorAnswer a) { after = std::move(a); });
    rig.drain();
    daemon->beforeRead = nullptr;
    ASSERT_TRUE(after && after->ready()) << oldest;
    EXPECT_EQ(after->total, before + 55) << oldest;
    ASSERT_EQ(after->rows.size(), 2100u) << oldest;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < after->rows.size(); ++i) {
      EXPECT_EQ(after->rows[i].memory.id, PagedDaemon::id(daemon->at(static_cast<std::int64_t>(i), oldest))) << oldest;
      ids.insert(after->rows[i].memory.id);
    }
    EXPECT_EQ(ids.size(), 2100u) << oldest;
    // Newest first, the page past the kept rows is theirs pushed down by the 55 filed
    // above: one page from the top brings them up to date. Oldest first, the rows are
    // read again from the top.
    using Sent = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const Sent sent = oldest ? Sent{{2000, 1000}, {0, 1000}, {1000, 1000}, {2000, 1000}} : Sent{{2000, 1000}, {0, 1000}};
    EXPECT_EQ(daemon->asked, sent) << oldest;
  }
}

// Memories an agent files while the list is scrolled past the first page: the store's
// look sees the daemon's generation move and raises its own, the face's question reads
// its pages again (new memories at the top), and the rail's count and the list's count
// come from that one answer. A look that finds the store unmoved costs no read; a write
// of the window's own costs one round, not two.
TEST(EditorLiveStoreTest, WritesOfOthersReachAListScrolledPastTheFirstPage) {
  LiveRig rig;
  auto daemon = std::make_shared<PagedDaemon>();
  daemon->total = 2500;
  rig.client->answer = [daemon](const GatewayRequest& r) {
    if (EditorLiveStore::verb(r) == "notes.write") return GatewayResponse(reply::NoteID{"m:9999"});
    return (*daemon)(r);
  };
  rig.store.load();
  rig.drain();
  ASSERT_TRUE(rig.store.loaded());
  EditorAsk face;
  face.limit = 1212;
  auto read = [&] {
    std::optional<EditorAnswer> got;
    rig.store.query(face, [&](EditorAnswer a) { got = std::move(a); });
    rig.drain();
    return got;
  };
  ASSERT_TRUE(read());
  struct Case {
    const char* what;
    std::int64_t filed;                                       // memories an agent files before the look
    bool moves;                                              // the store's generation rises
    std::vector<std::pair<std::int64_t, std::int64_t>> sent;  // the look, then the face's read again
  };
  const Case cases[] = {
      {"nothing filed", 0, false, {{0, 1}}},
      // The rows filed above are read from the top page, over the rows held.
      {"an agent files 20", 20, true, {{0, 1}, {0, 1000}}},
      {"nothing more", 0, false, {{0, 1}}},
      {"another 200", 200, true, {{0, 1}, {0, 1000}}},
  };
  for (const auto& c : cases) {
    if (c.filed) daemon->file(c.filed);
    daemon->asked.clear();
    const auto generation = rig.store.generation();
    rig.store.watchStore();
    rig.drain();
    EXPECT_EQ(rig.store.generation() != generation, c.moves) << c.what;
    const auto got = read();
    ASSERT_TRUE(got && got->ready()) << c.what;
    EXPECT_EQ(daemon->asked, c.sent) << c.what;
    ASSERT_EQ(got->rows.size(), 1212u) << c.what;
    EXPECT_EQ(got->rows.front().memory.id, PagedDaemon::id(daemon->total)) << c.what;  // the newest on top
    EXPECT_EQ(got->total, daemon->total) << c.what;
    EXPECT_EQ(got->sliceTotal, daemon->total) << c.what;  // the head's count
    ASSERT_EQ(rig.store.memoryTypeCounts().size(), 1u);
    EXPECT_EQ(rig.store.memoryTypeCounts()[0].count, daemon->total) << c.what;  // the rail's
  }

  // The window's own write: it raises the generation once; the reads after it adopt the
  // daemon's new generation, so the next look asks for nothing more.
  daemon->file(1);
  std::optional<EditorWriteOutcome> wrote;
  rig.store.addRule("say it plainly", "", {}, "/", [&](EditorWriteOutcome o) { wrote = std::move(o); });
  rig.drain();
  ASSERT_TRUE(wrote);
  ASSERT_TRUE(read());
  const auto afterWrite = rig.store.generation();
  daemon->asked.clear();
  rig.store.watchStore();
  rig.drain();
  EXPECT_EQ(rig.store.generation(), afterWrite);
  EXPECT_EQ(daemon->asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}}));
}

// A store loaded over a daemon of `total` memories.
std::shared_ptr<PagedDaemon> loadedOver(LiveRig& rig, std::int64_t total) {
  auto daemon = std::make_shared<PagedDaemon>();
  daemon->total = total;
  rig.client->answer = [daemon](const GatewayRequest& r) { return (*daemon)(r); };
  rig.store.load();
  rig.drain();
  return daemon;
}

// The daemon tells the window when its memories moved: told a generation it already
// read, the store asks nothing (a window at rest costs no read); told a newer one, it
// reads again once; told that what may be served changed (the terms agreed), every face
// reads again.
TEST(EditorLiveStoreTest, WhatTheDaemonTellsIsReadAgainOnlyWhenItMoved) {
  LiveRig rig;
  const auto daemon = loadedOver(rig, 50);
  ASSERT_TRUE(rig.store.loaded());
  EditorAsk face;
  face.limit = 50;
  std::optional<EditorAnswer> got;
  rig.store.query(face, [&](EditorAnswer a) { got = std::move(a); });
  rig.drain();
  ASSERT_TRUE(got);
  struct Case {
    const char* what;
    std::int64_t filed;  // memories an agent files before the daemon tells
    bool held;           // the hold the daemon tells
    bool reads;          // the store reads again
  };
  const Case cases[] = {
      {"told what was read", 0, false, false},
      {"told it again", 0, false, false},
      {"an agent filed one", 1, false, true},
      {"nothing more", 0, false, false},
      {"the terms taken back", 0, true, true},
      {"still held", 0, true, false},
      {"agreed again", 0, false, true},
  };
  for (const auto& c : cases) {
    if (c.filed) daemon->file(c.filed);
    rig.main.advance(std::chrono::seconds(5));  // past any pace a move before set
    rig.drain();
    daemon->asked.clear();
    const auto generation = rig.store.generation();
    rig.store.storeMoved(daemon->generation, c.held);
    rig.main.advance(std::chrono::seconds(2));
    rig.drain();
    EXPECT_EQ(!daemon->asked.empty() || rig.store.generation() != generation, c.reads) << c.what;
  }
}

// The looks at the store keep a pace the window can follow: after a move, none until the
// faces have read it again, then none for as long again as that took; a move no face
// reads for is looked past after a second. A quiet store is looked at every time.
TEST(EditorLiveStoreTest, LooksAtTheStoreWaitAsLongAgainAsTheLastMoveTookToRead) {
  LiveRig rig;
  const auto daemon = loadedOver(rig, 50);
  ASSERT_TRUE(rig.store.loaded());
  EditorAsk face;
  face.limit = 50;
  const auto read = [&] {
    std::optional<EditorAnswer> got;
    rig.store.query(face, [&](EditorAnswer a) { got = std::move(a); });
    rig.drain();
    return got.has_value();
  };
  ASSERT_TRUE(read());
  using ms = std::chrono::milliseconds;
  const auto looked = [&](ms after) {
    rig.main.advance(after);
    daemon->asked.clear();
    rig.store.watchStore();
    rig.drain();
    return std::find(daemon->asked.begin(), daemon->asked.end(), std::pair<std::int64_t, std::int64_t>{0, 1}) !=
           daemon->asked.end();
  };
  EXPECT_TRUE(looked(ms(250))) << "a quiet store";
  EXPECT_TRUE(looked(ms(250))) << "a quiet store, again";
  daemon->file(1);
  ASSERT_TRUE(looked(ms(250))) << "the look that finds the move";
  EXPECT_FALSE(looked(ms(250))) << "a look while the faces have not read the move yet";
  rig.main.advance(ms(50));  // the faces' read and redraw of the move took 300 ms
  ASSERT_TRUE(read());
  EXPECT_FALSE(looked(ms(250))) << "a look sooner than the 300 ms the move took, again";
  EXPECT_TRUE(looked(ms(100))) << "a look once that has passed";
  daemon->file(1);
  ASSERT_TRUE(looked(ms(250)));
  EXPECT_FALSE(looked(ms(900))) << "within a second of a move no face read";
  EXPECT_TRUE(looked(ms(150))) << "a second after a move no face read";
}

// An agent filing faster than a long list can be read whole: the list held is brought to
// the newest state from one page read at the top (the rows filed above it spliced over
// the rows held), so its count and its cards follow the store at every look, the rows of
// one state with no memory twice; a list paged on while the agent files joins a page
// pushed down by the rows filed above. A store that moved otherwise (a memory deleted)
// is read afresh. A page that comes while the index republishes answers with the rows
// held (never an empty or "building" answer), and the next look reads the new state.
TEST(EditorLiveStoreTest, AListHeldWhileAnAgentFilesFollowsTheStoreFromItsTop) {
  struct Case {
    const char* what;
    int filesEvery;      // an agent files 3 before every this many requests (0: none)
    bool askedAgain;     // the window asks again while the read runs (it heard of the store's change)
    std::int64_t grow;   // the ask grows by this many rows each round (paging on while the agent files)
    bool warmOnce;       // the first page after the first look comes while the index republishes
    std::int64_t filed;    // memories filed before each look
    std::int64_t removed;  // memories deleted before each look (the store moved otherwise)
  };
  const Case cases[] = {{"an agent files before every request", 1, false, 0, false, 0, 0},
                        {"an agent files before every second request", 2, false, 0, false, 0, 0},
                        {"an agent files, the window asking again meanwhile", 1, true, 0, false, 0, 0},
                        {"paging on while an agent files before every request", 1, false, 1000, false, 0, 0},
                        {"a page comes while the index republishes", 0, false, 0, true, 30, 0},
                        {"a memory deleted", 0, false, 0, false, 0, 1}};
  for (const auto& c : cases) {
    LiveRig rig;
    auto daemon = std::make_shared<PagedDaemon>();
    daemon->total = 8000;
    bool warm = false;
    rig.client->answer = [daemon, &warm](const GatewayRequest& r) -> GatewayResponse {
      if (EditorLiveStore::verb(r) == "read.textBrowse" && std::exchange(warm, false))
        return reply::TextBrowse{{wire::TextBrowseAnswer::warming()}};
      return (*daemon)(r);
    };
    rig.store.load();
    rig.drain();
    ASSERT_TRUE(rig.store.loaded()) << c.what;
    EditorAsk face;
    face.limit = 2100;
    bool again = false;
    auto read = [&] {
      std::optional<EditorAnswer> got;
      rig.store.query(face, [&](EditorAnswer a) { got = std::move(a); });
      if (again) rig.store.query(face, [&](EditorAnswer a) { got = std::move(a); });
      rig.drain();
      return got;
    };
    ASSERT_TRUE(read()) << c.what;
    again = c.askedAgain;
    if (c.filesEvery > 0)
      daemon->beforeRead = [d = daemon.get(), every = c.filesEvery, reads = c.filesEvery - 1]() mutable {
        if (++reads % every == 0) d->file(3);
      };
    for (int round = 0; round < 4; ++round) {
      const std::int64_t held = daemon->total;
      if (c.filed) daemon->file(c.filed);
      if (c.removed) {
        daemon->total -= c.removed;
        ++daemon->generation;
      }
      face.limit += c.grow;
      daemon->asked.clear();
      const auto generation = rig.store.generation();
      rig.store.watchStore();
      rig.drain();
      ASSERT_NE(rig.store.generation(), generation) << c.what;
      warm = c.warmOnce && round == 0;
      const auto got = read();
      ASSERT_TRUE(got && got->ready()) << c.what << " " << round;
      EXPECT_EQ(got->ask, face) << c.what;
      ASSERT_EQ(static_cast<std::int64_t>(got->rows.size()), face.limit) << c.what << " " << round;
      // The rows of one state, newest first, counted as that state counts them.
      std::set<std::string> ids;
      for (std::size_t i = 0; i < got->rows.size(); ++i) {
        ASSERT_EQ(got->rows[i].memory.id, PagedDaemon::id(got->total - static_cast<std::int64_t>(i)))
            << c.what << " " << round << " row " << i;
        ids.insert(got->rows[i].memory.id);
      }
      EXPECT_EQ(ids.size(), got->rows.size()) << c.what;
      EXPECT_EQ(got->sliceTotal, got->total) << c.what;
      if (c.warmOnce && round == 0) {
        EXPECT_EQ(got->total, held) << c.what << ": the rows held answer while the index republishes";
      } else {
        // At most the memories filed while its last page was read are not counted yet.
        EXPECT_GE(got->total, daemon->total - 3) << c.what << " " << round;
        EXPECT_LE(got->total, daemon->total) << c.what << " " << round;
      }
      ASSERT_EQ(rig.store.memoryTypeCounts().size(), 1u);
      EXPECT_LE(rig.store.memoryTypeCounts()[0].count - got->total, 3) << c.what << ": the rail and the head agree";
      if (c.filesEvery == 1 && !c.grow) {
        EXPECT_LE(daemon->asked.size(), 3u) << c.what << " " << round << ": the look and a page or two, not every page";
      }
    }
  }
}

// Rows joined across two states of the store only where all that moved is rows filed
// above: both sides of each rule in one table.
TEST(EditorLiveStoreTest, RowsOfTwoStatesJoinOnlyWhenRowsWereFiledAbove) {
  auto answer = [](std::int64_t newest, std::int64_t count, std::int64_t total) {
    EditorAnswer a;
    a.state = {EditorAnswerState::Case::settled, {}};
    a.total = total;
    for (std::int64_t i = 0; i < count; ++i) {
      EditorMemoryHit hit;
      hit.memory.id = PagedDaemon::id(newest - i);
      hit.memory.title = "memory " + std::to_string(newest - i);
      hit.scopeID = "/";
      a.rows.push_back(hit);
    }
    return a;
  };
  struct Splice {
    const char* what;
    EditorAnswer top;
    std::optional<std::int64_t> rows;  // the joined rows; none: not joined
  };
  const EditorAnswer held = answer(2000, 1500, 2000);
  EditorAnswer edited = answer(2003, 1000, 2003);
  edited.rows.edit()[10].memory.title = "changed";
  EditorAnswer deletedBelow = answer(2001, 1000, 2000);  // one filed above, one deleted further down
  const Splice splices[] = {
      {"3 filed above", answer(2003, 1000, 2003), 1503},
      {"1 filed above", answer(2001, 1000, 2001), 1501},
      {"nothing filed above (the store moved elsewhere)", answer(2000, 1000, 2000), std::nullopt},
      {"filed above and a memory edited among the rows held", edited, std::nullopt},
      {"filed above and a memory deleted further down", deletedBelow, std::nullopt},
      {"more filed above than a page holds", answer(3200, 1000, 3200), std::nullopt},
  };
  for (const auto& c : splices) {
    const auto joined = EditorLiveStore::spliced(held, c.top);
    ASSERT_EQ(joined.has_value(), c.rows.has_value()) << c.what;
    if (!joined) continue;
    ASSERT_EQ(static_cast<std::int64_t>(joined->rows.size()), *c.rows) << c.what;
    EXPECT_EQ(joined->total, c.top.total) << c.what;
    for (std::size_t i = 0; i < joined->rows.size(); ++i)
      ASSERT_EQ(joined->rows[i].memory.id, PagedDaemon::id(c.top.total - static_cast<std::int64_t>(i))) << c.what;
  }
  struct Shift {
    const char* what;
    EditorAnswer page;  // read from row 1500 on
    bool joins;
  };
  const Shift shifts[] = {
      {"3 filed above: the page repeats the last 3 held", answer(503, 500, 2003), true},
      {"nothing filed: the count is the same", answer(500, 500, 2000), false},
      {"the count grew but the page does not repeat the rows held", answer(500, 500, 2003), false},
      {"the page repeats more than the count grew by", answer(510, 500, 2003), false},
  };
  for (const auto& c : shifts) EXPECT_EQ(EditorLiveStore::shifted(held, c.page), c.joins) << c.what;
}

// A daemon that does not answer: within the read's deadline from when it was asked,
// every caller hears that Quorvan is not answering (never an empty answer), a read whose
// caller was told so is never sent later, and once the daemon answers again the next
// question is answered.
TEST(EditorLiveStoreTest, AnUnansweredReadSaysSoWithinItsDeadline) {
  LiveRig rig;
  rig.client->answer = termBrowse;
  std::map<std::string, EditorAnswer> got;
  auto ask = [&](std::string term) {
    EditorAsk a;
    a.term = term;
    rig.store.query(a, [&got, term](EditorAnswer answer) { got[term] = std::move(answer); });
  };
  ask("kiln");  // sent: the daemon holds it (its reply never comes while the work waits)
  rig.main.advance(EditorLiveStore::readDeadline - std::chrono::milliseconds(1));
  EXPECT_FALSE(got.count("kiln")) << "not before its deadline";
  ask("glaze");  // waits behind the held one
  rig.main.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(got.count("kiln"));
  EXPECT_EQ(got.at("kiln").state, EditorAnswerState::failed("Quorvan isn\u2019t answering right now."));
  EXPECT_EQ(got.at("kiln").rows.size(), 0u);
  EXPECT_FALSE(got.count("glaze")) << "its own deadline runs from when it was asked";
  rig.main.advance(EditorLiveStore::readDeadline);
  ASSERT_TRUE(got.count("glaze"));
  EXPECT_EQ(got.at("glaze").state.kind, EditorAnswerState::Case::failed);
  // The daemon answers again: the held read's reply is dropped, the given-up one is not sent.
  rig.drain();
  EXPECT_EQ(rig.client->requests().size(), 1u);
  EXPECT_EQ(got.at("kiln").state.kind, EditorAnswerState::Case::failed);
  ask("kiln");
  rig.drain();
  ASSERT_TRUE(got.at("kiln").ready());
  EXPECT_EQ(got.at("kiln").rows.at(0).memory.title, "kiln");
}

// A list read whole in many pages, each well within the deadline but all of them past
// it, is answered with every row: the daemon kept answering. A read whose next page
// stops coming still says so within the deadline from the last page that came in.
TEST(EditorLiveStoreTest, ALongListReadInPagesIsNotTakenForADaemonNotAnswering) {
  const auto perPage = EditorLiveStore::readDeadline * 2 / 3;
  struct Case {
    const char* what;
    int pagesBeforeStall;  // pages the daemon sends before it stops answering; -1: all
  };
  const Case cases[] = {{"every page comes", -1}, {"the third page never comes", 2}};
  for (const auto& c : cases) {
    LiveRig rig;
    auto daemon = std::make_shared<PagedDaemon>();
    daemon->total = 5 * EditorLiveStore::pageRows;
    rig.client->answer = [daemon](const GatewayRequest& r) { return (*daemon)(r); };
    EditorAsk ask;
    ask.type = "note";
    ask.limit = daemon->total;
    std::optional<EditorAnswer> got;
    rig.store.query(ask, [&](EditorAnswer a) { got = std::move(a); });
    for (int page = 0; page != c.pagesBeforeStall && !got; ++page) {
      rig.main.advance(std::chrono::duration_cast<std::chrono::milliseconds>(perPage));
      if (!rig.step()) break;
    }
    if (c.pagesBeforeStall < 0) {
      ASSERT_TRUE(got) << c.what;
      ASSERT_TRUE(got->ready()) << c.what << ": " << got->state.message;
      EXPECT_EQ(static_cast<std::int64_t>(got->rows.size()), daemon->total) << c.what;
      continue;
    }
    EXPECT_FALSE(got) << c.what << ": two pages came in, each within the deadline";
    rig.main.advance(EditorLiveStore::readDeadline - std::chrono::milliseconds(1));
    EXPECT_FALSE(got) << c.what << ": not before the deadline from the last page";
    rig.main.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->state, EditorAnswerState::failed("Quorvan isn\u2019t answering right now.")) << c.what;
  }
}

TEST(EditorLiveStoreTest, WireFiltersAndLabels) {
  std::map<std::string, std::set<EditorPick>> filters;
  filters["tag"] = {EditorPick::of(std::string("b")),
                    EditorPick::of("a", {FilterValue::string("x"), FilterValue::number(2)})};
  filters["lang"] = {};
  EXPECT_EQ(EditorLiveStore::wireFilters(filters),
            (std::vector<wire::FilterPair>{{"tag", FilterValue::number(2)},
                                           {"tag", FilterValue::string("x")},
                                           {"tag", FilterValue::string("b")}}));
  EXPECT_EQ(EditorLiveStore::label(FilterValue::number(3.0)), "3");
  EXPECT_EQ(EditorLiveStore::label(FilterValue::number(2.5)), "2.5");
  EXPECT_EQ(EditorLiveStore::label(FilterValue::boolean(true)), "true");
  EXPECT_EQ(EditorLiveStore::spelling(FilterValue::number(10)), "n:10.0");
}

wire::ScopeBoardEntry entry(std::string path, std::vector<std::string> folders = {}) {
  return {std::move(path), std::move(folders), {{"note", 2, std::vector<wire::FilterKeyCount>{{"k", 1}}}}};
}

TEST(EditorLiveStoreTest, ScopeTreeFromTheBoard) {
  const auto root = EditorLiveStore::tree({entry("/work/atlas", {"~/atlas"}), entry("/personal"), entry("/work/atlas")});
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].id, "/personal");
  EXPECT_EQ(root.children[1].id, "/work");
  EXPECT_TRUE(root.children[1].folderPaths.empty());
  ASSERT_EQ(root.children[1].children.size(), 1u);
  EXPECT_EQ(root.children[1].children[0].title, "atlas");
  EXPECT_TRUE(EditorLiveStore::tree({}).children.empty());
  EXPECT_EQ(EditorLiveStore::board({entry("/b"), entry("/a")})[1].kinds, (std::vector<EditorCount>{{"note", 2, {}}}));
}

TEST(EditorLiveStoreTest, LoadsFailsWarmingAndFoldsReloads) {
  LiveRig rig;
  bool ready = false;
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.scopeBoard") return reply::ScopeBoard{{{entry("/work")}}};
    if (v == "read.meetingList") {
      return GatewayResponse::text(
          "# meetings \u2014 all (1)\n- meeting:zoom:4f2a \u00B7 2025-03-04 09:30\u201310:15 \u00B7 45m \u00B7 \"Quarterly "
          "planning\" \u00B7 Host, Guest \u00B7 212 lines\n");
    }
    if (!ready) return reply::TextBrowse{{wire::TextBrowseAnswer::warming()}};
    return reply::TextBrowse{{browseOf({"one"})}};
  };
  int done = 0;
  rig.store.load([&] { ++done; });
  rig.drain();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(rig.store.loaded());
  EXPECT_EQ(rig.store.storeError(), "The search index is still building.");
  EXPECT_EQ(rig.store.generation(), 1);
  // The board answered while the index builds: it is published, so Scopes shows it.
  ASSERT_EQ(rig.store.rootScope().children.size(), 1u);
  EXPECT_EQ(rig.store.scopeBoard().size(), 1u);

  ready = true;
  rig.store.load();
  rig.store.load();
  rig.store.load();
  rig.store.load();
  rig.drain();
  EXPECT_EQ(rig.store.generation(), 3);  // the running load, then exactly one more
  EXPECT_TRUE(rig.store.loaded());
  EXPECT_EQ(rig.store.rootScope().children.at(0).id, "/work");
  ASSERT_TRUE(rig.store.meetings());
  ASSERT_EQ(rig.store.meetings()->size(), 1u);
  EXPECT_EQ(rig.store.meetingCount(), 1);
  EXPECT_EQ(rig.store.momentCount(), 7);
  int milestones = 0;
  for (const auto& l : rig.logged) milestones += l.rfind("open leg ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(milestones, 2 + 3 + 3);  // the failed load stops before the meeting list
}

// The terms taken back while the window is open: the daemon tells the hold, and what the
// window read before (the scopes, the meetings, the counts) goes from it at once, not
// only once a read fails (a failed read keeps the last board, as an outage should). Told
// nothing new, or agreed, it keeps what it shows.
TEST(EditorLiveStoreTest, TheTermsTakenBackClearWhatTheWindowShows) {
  const std::string held(wire::StoreMessage::notServedBeforeTerms);
  for (const bool takenBack : {false, true}) {
    SCOPED_TRACE(takenBack ? "the terms taken back" : "still agreed");
    LiveRig rig;
    bool holding = false;
    rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
      if (holding) return GatewayResponse::failure(held);
      const auto v = EditorLiveStore::verb(r);
      if (v == "notes.scopeBoard") return reply::ScopeBoard{{{entry("/work")}}};
      if (v == "read.meetingList")
        return GatewayResponse::text("# meetings \u2014 all (1)\n- meeting:zoom:4f2a \u00B7 2025-03-04 09:30\u201310:15 "
                                     "\u00B7 45m \u00B7 \"Quarterly planning\" \u00B7 Host, Guest \u00B7 212 lines\n");
      return reply::TextBrowse{{browseOf({"one"})}};
    };
    rig.store.storeMoved(1, false);
    rig.store.load();
    rig.drain();
    ASSERT_TRUE(rig.store.loaded());
    ASSERT_EQ(rig.store.scopeBoard().size(), 1u);
    ASSERT_TRUE(rig.store.meetings() && rig.store.meetings()->size() == 1u);
    holding = takenBack;
    rig.store.storeMoved(1, takenBack);
    rig.main.advance(std::chrono::seconds(2));
    rig.drain();
    EXPECT_EQ(rig.store.scopeBoard().empty(), takenBack);
    EXPECT_EQ(rig.store.rootScope().children.empty(), takenBack);
    EXPECT_EQ(!rig.store.meetings() || rig.store.meetings()->empty(), takenBack);
    EXPECT_EQ(rig.store.momentCount().has_value(), !takenBack);
    EXPECT_EQ(rig.store.storeError(), takenBack ? std::optional<std::string>(held) : std::nullopt);
  }
}

// A daemon that answers "warming" is asked again until its index is ready, with no
// reload from the window, each wait twice the last: each try raises the generation, so
// every face reads again.
TEST(EditorLiveStoreTest, AWarmingLoadRunsAgainUntilTheIndexIsReady) {
  LiveRig rig;
  int warmAnswers = 2;
  bool down = false;
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    if (down) return GatewayResponse::failure("Quorvan isn\u2019t answering");
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.scopeBoard") return reply::ScopeBoard{{{entry("/work")}}};
    if (v == "read.meetingList") return GatewayResponse::text("# meetings \u2014 all (0)\n");
    if (warmAnswers > 0) {
      --warmAnswers;
      return reply::TextBrowse{{wire::TextBrowseAnswer::warming()}};
    }
    return reply::TextBrowse{{browseOf({"one"})}};
  };
  rig.store.load();
  rig.drain();
  EXPECT_EQ(rig.store.storeError(), "The search index is still building.");
  EXPECT_EQ(rig.store.generation(), 1);
  rig.main.advance(EditorLiveStore::warmingRetry - std::chrono::milliseconds(1));
  rig.drain();
  EXPECT_EQ(rig.store.generation(), 1) << "not before its time";
  rig.main.advance(std::chrono::milliseconds(1));
  rig.drain();
  EXPECT_EQ(rig.store.generation(), 2);
  EXPECT_FALSE(rig.store.loaded());
  rig.main.advance(EditorLiveStore::warmingRetry);
  rig.drain();
  EXPECT_EQ(rig.store.generation(), 2) << "each wait twice the last";
  rig.main.advance(EditorLiveStore::warmingRetry);
  rig.drain();
  EXPECT_TRUE(rig.store.loaded());
  EXPECT_FALSE(rig.store.storeError());
  EXPECT_EQ(rig.store.generation(), 3);
  rig.main.advance(EditorLiveStore::warmingRetry * 5);
  rig.drain();
  EXPECT_EQ(rig.store.generation(), 3) << "a settled store asks nothing more";

  // A failure (the daemon away or not answering) runs the load again on the same waits,
  // so the faces come back once the daemon answers, and stops after loadRetries in a row.
  // Time passes with every request answered at once (a daemon that replies, or fails).
  auto wait = [&](std::chrono::milliseconds total) {
    for (auto t = std::chrono::milliseconds(0); t < total; t += std::chrono::milliseconds(250)) {
      rig.main.advance(std::chrono::milliseconds(250));
      rig.drain();
    }
  };
  down = true;
  rig.store.load();
  rig.drain();
  EXPECT_EQ(rig.store.storeError(), "Quorvan isn\u2019t answering");
  auto sent = rig.client->verbs().size();
  wait(EditorLiveStore::warmingRetryCap);
  EXPECT_GT(rig.client->verbs().size(), sent) << "a failed load is tried again";
  down = false;
  wait(EditorLiveStore::warmingRetryCap * 2);
  EXPECT_TRUE(rig.store.loaded());
  EXPECT_FALSE(rig.store.storeError());

  down = true;
  rig.store.load();
  rig.drain();
  wait(EditorLiveStore::warmingRetryCap * (EditorLiveStore::loadRetries + 2));
  sent = rig.client->verbs().size();
  wait(EditorLiveStore::warmingRetryCap * 5);
  EXPECT_EQ(rig.client->verbs().size(), sent) << "the retries end";
}

// A rule filed through the editor is compiled by the daemon a moment later: the store
// raises its generation again then, so the rules face reads the card that holds it.
TEST(EditorLiveStoreTest, AFiledRuleIsReadAgainOnceCompiled) {
  LiveRig rig;
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.write") return reply::NoteID{"m:4", std::nullopt};
    return reply::TextBrowse{{browseOf({"one"})}};
  };
  std::optional<EditorWriteOutcome> outcome;
  rig.store.addRule("Say it plainly", "clarity", {}, "/", [&](EditorWriteOutcome o) { outcome = o; });
  rig.drain();
  ASSERT_TRUE(outcome && outcome->ok);
  const auto afterWrite = rig.store.generation();
  rig.main.advance(EditorLiveStore::ruleCompileReads[0]);
  rig.drain();
  EXPECT_EQ(rig.store.generation(), afterWrite + 1);
  rig.main.advance(EditorLiveStore::ruleCompileReads[1] - EditorLiveStore::ruleCompileReads[0]);
  rig.drain();
  EXPECT_EQ(rig.store.generation(), afterWrite + 2);
}

TEST(EditorLiveStoreTest, ThumbnailsFallBackToScreensAndStayBounded) {
  LiveRig rig;
  bool screens = true;
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    const auto v = EditorLiveStore::verb(r);
    if (v == "read.getThumbnail") {
      const auto id = std::get<wire::ReadRequest::GetThumbnail>(std::get<wire::ReadRequest>(r.value).value).momentID;
      if (id == 2) return reply::Image{"%%% not base64", "image/heic"};
      return reply::Image{"aGk=", "image/heic"};
    }
    if (!screens) return reply::Unimplemented{"screen_get"};
    return reply::Image{"c2NyZWVu", "image/heic"};
  };
  rig.store.showTiles({1, 2, 3});  // 1 goes out at once ...
  rig.store.showTiles({7});        // ... and the visible set moves on: 2 and 3 are dropped
  rig.drain();
  EXPECT_EQ(rig.store.tiles().size(), 2u);
  EXPECT_EQ(rig.store.tiles().at(7), EditorTile(EditorTileImage{"hi"}));
  rig.store.showTiles({2});
  rig.drain();
  EXPECT_EQ(rig.store.tiles().at(2), EditorTile(EditorTileImage{"screen"}));
  screens = false;
  rig.store.showTiles({5, 2});  // cached keys are not asked again
  rig.drain();
  EXPECT_EQ(rig.client->verbs().back(), "read.getThumbnail");
  std::vector<std::int64_t> many;
  for (std::int64_t k = 100; k < 700; ++k) many.push_back(k);
  rig.store.showTiles(many);
  rig.drain();
  EXPECT_EQ(rig.store.tiles().size(), EditorLiveStore::tileCacheLimit);
  EXPECT_FALSE(rig.store.tiles().count(1));  // the oldest entries left first
}

TEST(EditorLiveStoreTest, DeletedLineRaisesGenerationOnce) {
  LiveRig rig;
  wire::LineDeleteOutcome outcome = wire::LineDeleteOutcome::staleWitness;
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    if (EditorLiveStore::verb(r) == "control.deleteUtterance") return reply::LineDelete{{outcome}};
    return GatewayResponse::failure("no transcript for meeting:zoom:1");
  };
  std::optional<EditorLineDelete> result;
  rig.store.deleteLine("meeting:zoom:1", 4, "w", [&](EditorLineDelete d) { result = d; });
  rig.drain();
  EXPECT_EQ(result, EditorLineDelete(EditorLineRefused{}));
  EXPECT_EQ(rig.store.generation(), 0);
  outcome = wire::LineDeleteOutcome::deleted;
  rig.store.deleteLine("meeting:zoom:1", 4, "w", [&](EditorLineDelete d) { result = d; });
  rig.drain();
  EXPECT_EQ(rig.store.generation(), 1);
  EXPECT_EQ(result, EditorLineDelete(EditorLineDeleted{EditorTranscript{"meeting:zoom:1", {}, {}, {}, {}}}));
}

// ---- the meeting-list text ----------------------------------------------------------------------

TEST(MeetingListTest, ParsesLinesAndSkipsMisfits) {
  const std::string text =
      "# meetings \u2014 all (6)\n"
      "- meeting:zoom:4f2a \u00B7 2025-03-04 09:30\u201310:15 \u00B7 45m \u00B7 \"Quarterly planning\" \u00B7 Host, Guest "
      "\u00B7 212 lines\n"
      "- meeting:slack:77 \u00B7 2025-03-04 14:00\u201314:01 \u00B7 40s \u00B7 no named speakers \u00B7 3 lines\n"
      "- meeting:zoom:x \u00B7 2025-03-05 10:00\u201311:00 \u00B7 1h00m \u00B7 \"Sync \u00B7 weekly\" \u00B7 Ann \u00B7 "
      "9 lines\n"
      "- meeting:meet:y \u00B7 2025-03-05 \u00B7 5m \u00B7 Ann,Bo, , Cy \u00B7 +12 lines \u00B7 extra\n"
      "- meeting:meet:z \u00B7 nospan \u00B7 5m \u00B7 \"\" \u00B7 1 unnamed guest \u00B7 lots lines\n"
      "  - not a meeting line\n";
  const auto meetings = EditorLiveStore::parseMeetingList(text);
  ASSERT_EQ(meetings.size(), 4u);  // the title holding " · " splits its line too far
  EXPECT_EQ(meetings[0], (EditorMeeting{"meeting:zoom:4f2a", "Quarterly planning", "model", "2025-03-04", "09:30",
                                        "10:15", "45m", {"Host", "Guest"}, 212}));
  EXPECT_EQ(meetings[1].speakers, std::vector<std::string>{});
  EXPECT_FALSE(meetings[1].title);
  EXPECT_EQ(meetings[2].speakers, (std::vector<std::string>{"Ann,Bo", "Cy"}));
  EXPECT_EQ(meetings[2].lines, 12);
  EXPECT_EQ(meetings[2].from, "");  // no time part: the day alone
  EXPECT_FALSE(meetings[3].title);
  EXPECT_EQ(meetings[3].lines, 0);
  EXPECT_EQ(meetings[3].day, "nospan");
  EXPECT_TRUE(EditorLiveStore::parseMeetingList("No transcribed meetings for all.").empty());
  // The unnamed far end, counted or not, names nobody; a name that only looks like it stays.
  for (const char* unnamed : {"no named speakers", "1 unnamed guest", "2 unnamed guests", "12 unnamed guests"})
    EXPECT_EQ(EditorLiveStore::parseSpeakers(unnamed), std::vector<std::string>{}) << unnamed;
  EXPECT_EQ(EditorLiveStore::parseSpeakers("Ann, x unnamed guests"), (std::vector<std::string>{"Ann", "x unnamed guests"}));
  EXPECT_EQ(EditorLiveStore::parseSpan("2025-03-04 0930"), std::make_tuple(std::string("2025-03-04"),
                                                                            std::string("0930"), std::string("")));
  EXPECT_EQ(EditorLiveStore::unquote("\""), "\"");
  EXPECT_EQ(EditorLiveStore::unquote("\"\""), std::nullopt);
}

// ---- the world owner -------------------------------------------------------------------------

TEST(EditorWorldsTest, LoadsRealDataOnlyWhenNeeded) {
  auto client = std::make_shared<ScriptClient>();
  client->answer = [](const GatewayRequest& r) -> GatewayResponse {
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.scopeBoard") return reply::ScopeBoard{};
    if (v == "read.meetingList") return GatewayResponse::text("No transcribed meetings for all.");
    return reply::TextBrowse{{browseOf({})}};
  };
  kit::ManualMainQueue main;
  kit::ManualWork work;
  auto drain = [&] {
    main.runReady();
    while (work.runNext()) main.runReady();
  };
  {
    EditorWorlds demo(client, EditorWorld::powerUser, main, work, [](const std::string&) {});
    drain();
    EXPECT_TRUE(client->verbs().empty());  // a demo world asks the daemon nothing
    EXPECT_EQ(&demo.store(), &demo.seeded());
    EXPECT_EQ(demo.seeded().seedWorld(), SeedWorld::powerUser);
    const auto gen = demo.seeded().generation();
    demo.switchWorld(EditorWorld::powerUser);
    EXPECT_EQ(demo.seeded().generation(), gen);
    demo.switchWorld(EditorWorld::dayZero);
    demo.resetWorld();
    EXPECT_EQ(demo.seeded().generation(), gen + 2);
    drain();
    EXPECT_TRUE(client->verbs().empty());
  }
  EditorWorlds worlds(client, EditorWorld::realData, main, work, [](const std::string&) {});
  EXPECT_EQ(worlds.seeded().seedWorld(), SeedWorld::someData);
  drain();
  EXPECT_EQ(worlds.live().generation(), 1);
  worlds.switchWorld(EditorWorld::realData);  // shown and loaded: no load
  drain();
  EXPECT_EQ(worlds.live().generation(), 1);
  worlds.switchWorld(EditorWorld::someData);
  worlds.switchWorld(EditorWorld::realData);  // back from a demo world: loads again
  drain();
  EXPECT_EQ(worlds.live().generation(), 2);
}

}  // namespace
}  // namespace quorvan::editor
