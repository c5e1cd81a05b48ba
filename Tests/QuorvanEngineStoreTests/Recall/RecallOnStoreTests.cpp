// Keyword recall, the recall pipeline and the word lane on a real encrypted store
// file: a small corpus of moments (titles and sliced clean text) and notes, a table
// of queries with the card that must come first and the cards that must never come.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "QuorvanEngineStoreTests/Notes/NotesStoreFixture.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngine/Recall/Recall.h"
#include "QuorvanEngineStore/RecallIndex.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::store::RecallIndex;
using quorvan::testing::OpenNotesStore;

namespace {

void moment(sql::Connection& c, std::int64_t id, double at, const std::string& title, const std::string& text) {
  c.execute(
      "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
      "VALUES (?, ?, '{}', 'app', 'app', ?, 'raw', 'full', 0, 'focused')",
      {id, at, title});
  c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, ?, 'verbatim')", {id, text});
  c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (?, 0, 1, 2), (?, 1, 3, 99)", {id, id});
  RecallIndex::writeMoment(c, id);
}

struct Corpus {
  OpenNotesStore s;
  std::int64_t runbook = 0, forgotten = 0, scoped = 0;
  Corpus() {
    s.db().write([&](sql::Connection& c) {
      // Filler that shares the common words, so bm25 has a real vocabulary.
      for (int i = 1; i <= 200; ++i) {
        moment(c, i, 1000.0 + i, "Editor notes " + std::to_string(i),
               "the build passed\nreview the code\nlunch and coffee\nmeeting notes");
      }
      moment(c, 301, 5000, "Kubernetes ingress outage", "postmortem draft\ningress controller crashed twice");
      moment(c, 302, 5100, "Inbox", "invoice from acme\nplease pay the invoice");
      moment(c, 303, 5200, "Quarterly planning", "roadmap\nplanning the roadmap for kestrel");
    });
    for (int i = 0; i < 100; ++i) s.notes->write("filler note about lunch and the build " + std::to_string(i), "", "me", Instant(100 + i));
    runbook = s.notes->write("Runbook: restart the ingress controller with care", "ops", "me", Instant(4000));
    forgotten = s.notes->write("kestrel secret plans", "x", "me", Instant(4100));
    scoped = s.notes->write("Kestrel launch checklist", "plan", "me", "note", "/code/app", {}, std::nullopt,
                            std::nullopt, std::nullopt, Instant(4200));
    s.notes->remove(forgotten);
  }
};

bool has(const std::vector<RankedCard>& cards, const std::string& id) {
  return std::any_of(cards.begin(), cards.end(), [&](const RankedCard& c) { return c.id == id; });
}

std::vector<std::string> ids(const std::vector<RankedCard>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.id);
  return out;
}

TEST(RecallOnStore, KeywordQueriesPutTheRightCardFirst) {
  Corpus k;
  const auto engine = KeywordEngine::standard(k.s.notes.get());
  struct Case {
    std::string query;
    std::string first;
    std::vector<std::string> never;
  };
  const std::vector<Case> cases{
      {"ingress", "m:" + std::to_string(k.runbook), {}},  // the note tier weighs three times a slice
      {"kubernetes outage", "301", {}},
      {"invoice acme", "302", {}},
      {"kestrel", "m:" + std::to_string(k.scoped), {"m:" + std::to_string(k.forgotten)}},
      {"roadmap", "303", {"m:" + std::to_string(k.forgotten)}},
  };
  for (const auto& c : cases) {
    auto cards = engine.rankedCards(c.query, *k.s.store, TimeWindow::unbounded(), false, false);
    ASSERT_FALSE(cards.empty()) << c.query;
    EXPECT_EQ(cards.front().id, c.first) << c.query;
    for (const auto& never : c.never) EXPECT_FALSE(has(cards, never)) << c.query;
    EXPECT_LE(cards.size(), 7u);
  }
  EXPECT_TRUE(engine.rankedCards("!!!", *k.s.store, TimeWindow::unbounded(), false, false).empty());
  EXPECT_TRUE(engine.coversWholeQuery("kubernetes outage", *k.s.store));
  EXPECT_FALSE(engine.coversWholeQuery("kubernetes invoice", *k.s.store));
  EXPECT_EQ(engine.contentWords("the kubernetes", *k.s.store), (std::vector<std::string>{"kubernetes"}));
  auto windowed = engine.rankedCards("invoice roadmap", *k.s.store, TimeWindow(Instant(5150), std::nullopt), true, true);
  EXPECT_EQ(ids(windowed), (std::vector<std::string>{"303"}));
}

TEST(RecallOnStore, PipelineAndWordLaneWallTheAnswer) {
  Corpus k;
  Recall recall{Tuning()};
  auto cards = recall.recall("find the postmortem doc", Instant(6000), *k.s.store, k.s.notes.get(), std::nullopt,
                             std::nullopt, TimeWindow());
  ASSERT_FALSE(cards.empty());
  EXPECT_EQ(cards.front().id, "301");
  auto scoped = recall.recall("kestrel", Instant(6000), *k.s.store, k.s.notes.get(), std::string("/home"),
                              std::nullopt, TimeWindow());
  for (const auto& c : scoped) EXPECT_NE(c.id, "m:" + std::to_string(k.scoped));

  // The word lane: a fresh moment is withheld from an asking agent.
  Tuning t;
  auto primed = PrimeWordLane::cards("kubernetes ingress", {k.runbook}, *k.s.store, k.s.notes.get(), t, std::nullopt,
                                     std::string("agent-1"), Instant(5000 + 600));
  ASSERT_FALSE(primed.empty());
  EXPECT_EQ(primed.front().why, (std::vector<std::string>{"asked for by id"}));
  for (const auto& c : primed) EXPECT_NE(c.id, "301");
  auto later = PrimeWordLane::cards("kubernetes ingress", {}, *k.s.store, k.s.notes.get(), t, std::nullopt,
                                    std::string("agent-1"), Instant(5000 + 86400));
  EXPECT_TRUE(has(later, "301"));
}

// The store remembers document counts between changes of the index; after every kind
// of change, and inside a write that is then rolled back, it answers what a fresh
// count answers.
TEST(RecallOnStore, RememberedCountsFollowEveryChangeOfTheIndex) {
  Corpus k;
  auto& store = *k.s.store;
  const std::vector<std::string> words = {"the", "ingress", "kestrel", "roadmap", "zyzzyva", "notes", "the"};
  auto expectFresh = [&](const std::string& step) {
    for (auto tier : {RecallTier::slice, RecallTier::title, RecallTier::note}) {
      auto fresh = k.s.db().read([&](sql::Connection& c) {
        return std::make_pair(RecallIndex::documentCount(c, tier), RecallIndex::termDocuments(c, tier, words));
      });
      // The ceiling the content-word check judges common words by is never under the count.
      const auto ceiling = store.recallDocumentCeiling(tier);
      EXPECT_TRUE(ceiling || fresh.first == 0) << step;
      if (ceiling) {
        EXPECT_GE(*ceiling, fresh.first) << step;
      }
      for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(store.recallDocumentCount(tier), fresh.first) << step;
        EXPECT_EQ(store.recallTermDocuments(tier, words), fresh.second) << step;
        // Counts stopped at a ceiling, low ceilings first so that a count kept from a
        // lower one must not pass for a higher one.
        for (const std::int64_t atMost : {1, 2, 3, 150, 1000}) {
          auto capped = fresh.second;
          for (auto& [word, n] : capped) n = std::min(n, atMost);
          EXPECT_EQ(store.recallTermDocumentsUpTo(tier, words, atMost), capped) << step << ", up to " << atMost;
        }
      }
    }
  };
  struct Step {
    std::string name;
    std::function<void(sql::Connection&)> change;
  };
  const std::vector<Step> steps = {
      {"a new moment", [](sql::Connection& c) { moment(c, 400, 6000, "zyzzyva roadmap", "the kestrel\nnotes"); }},
      {"a moment indexed again", [](sql::Connection& c) {
         c.execute("UPDATE moment SET title = 'plain' WHERE id = 303");
         RecallIndex::writeMoment(c, 303);
       }},
      {"a moment dropped", [](sql::Connection& c) { RecallIndex::deleteMoment(c, 301); }},
      {"a note written", [](sql::Connection& c) {
         c.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES ('ingress zyzzyva', '', 't', 1, "
                   "'note', '/')");
         RecallIndex::writeNote(c, c.lastInsertRowid());
       }},
      {"a note dropped", [&](sql::Connection& c) { RecallIndex::deleteNote(c, k.runbook); }},
      {"the slice tier rebuilt", [](sql::Connection& c) { RecallIndex::rebuildTier(c, RecallTier::slice); }},
      {"the notes indexed again", [](sql::Connection& c) { RecallIndex::refillNoteIndex(c); }},
      {"the title tier emptied", [](sql::Connection& c) { c.execute("INSERT INTO title_fts (title_fts) VALUES ('delete-all')"); }},
      {"a title after the emptying", [](sql::Connection& c) { RecallIndex::writeMoment(c, 302); }},
  };
  expectFresh("before any change");
  for (const auto& step : steps) {
    k.s.db().write(step.change);
    expectFresh(step.name);
  }
  // Inside a write the counts are the transaction's own and are not kept past a rollback.
  struct Undo {};
  try {
    k.s.db().write([&](sql::Connection& c) {
      for (int i = 0; i < 5; ++i) moment(c, 500 + i, 7000, "zyzzyva", "zyzzyva ingress");
      EXPECT_EQ(store.recallDocumentCount(RecallTier::slice), RecallIndex::documentCount(c, RecallTier::slice));
      // The write's inserts are in the size records before their count is in the record.
      EXPECT_FALSE(store.recallDocumentCeiling(RecallTier::slice));
      EXPECT_EQ(store.recallTermDocuments(RecallTier::title, {"zyzzyva"}),
                RecallIndex::termDocuments(c, RecallTier::title, {"zyzzyva"}));
      EXPECT_EQ(store.recallTermDocumentsUpTo(RecallTier::title, {"zyzzyva"}, 1000),
                RecallIndex::termDocuments(c, RecallTier::title, {"zyzzyva"}));
      throw Undo{};
    });
  } catch (const Undo&) {
  }
  expectFresh("after a rolled-back write");
  // A table whose deletes lower its running total (made without contentless_delete)
  // vouches for nothing.
  k.s.db().write([](sql::Connection& c) {
    c.execute("DROP TABLE title_fts_vocab");
    c.execute("DROP TABLE title_fts");
    c.execute("CREATE VIRTUAL TABLE title_fts USING fts5(body, content='')");
    c.execute("INSERT INTO title_fts (rowid, body) VALUES (1, 'plain')");
  });
  EXPECT_FALSE(store.recallDocumentCeiling(RecallTier::title));
  EXPECT_TRUE(store.recallDocumentCeiling(RecallTier::slice));
}

}  // namespace

namespace quorvan {
namespace {

// A moment the local model titled keeps the window's own title in search: each title's
// word finds it, on a moment just written, one titled after it was written, and one an
// older build indexed with the mined title alone (healed once as the store opens). A
// word of neither title finds nothing.
TEST(RecallOnStore, EveryTitleAMomentHadIsFound) {
  OpenNotesStore s;
  const auto captured = [&](std::int64_t id, const std::string& title) {
    Moment m;
    m.id = id;
    m.at = Instant(1000.0 + static_cast<double>(id));
    m.window = WindowID{"org.mozilla.firefox", 1};
    m.app = "Firefox";
    m.title = title;
    m.focusState = FocusState::focused;
    s.store->append(m, "screen text " + std::to_string(id), {}, {});
  };
  captured(1, "Firefox \u2014 zqwindowone");
  s.store->putMinedTitle("m:1", 1, "Reading zqminedone");
  s.db().write([&](sql::Connection& c) {
    c.execute("INSERT INTO mined_title (ref, up_to, title) VALUES ('m:2', 2, 'Planning zqminedtwo')");
  });
  captured(2, "Firefox \u2014 zqwindowtwo");  // titled before its capture is indexed
  captured(3, "Firefox \u2014 zqwindowthree");
  s.store->putMinedTitle("m:3", 3, "Writing zqminedthree");
  // As an older build left it: the mined title alone, and no mark of the heal.
  s.db().write([&](sql::Connection& c) {
    c.execute("DELETE FROM title_fts WHERE rowid = 3");
    c.execute("INSERT INTO title_fts (rowid, body) VALUES (3, ?)", {RecallIndex::body("Writing zqminedthree")});
    c.execute("DELETE FROM setting WHERE key = ?", {std::string(RecallIndex::windowTitlesSetting)});
  });
  s.open();
  const auto engine = KeywordEngine::standard(s.notes.get());
  struct Case {
    std::string word;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases{
      {"zqwindowone", {"1"}},   {"zqminedone", {"1"}},   {"zqwindowtwo", {"2"}}, {"zqminedtwo", {"2"}},
      {"zqwindowthree", {"3"}}, {"zqminedthree", {"3"}}, {"zqneither", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(engine.rankedCards(c.word, *s.store, TimeWindow::unbounded(), false, false)), c.found) << c.word;
  // The heal is done once: a title document written another way afterwards is left as it is.
  s.db().write([&](sql::Connection& c) { c.execute("DELETE FROM title_fts WHERE rowid = 3"); });
  s.open();
  EXPECT_TRUE(engine.rankedCards("zqwindowthree", *s.store, TimeWindow::unbounded(), false, false).empty());
}

}  // namespace
}  // namespace quorvan
