// Recall on a real encrypted store, where a user meets it: a new user's first memory
// is primed by a prompt in its own words (and a prompt of common words primes
// nothing) on stores of every size; words of every script and accent meet; a store
// whose index was built with the earlier ASCII-only words is re-indexed when opened;
// a query holding a NUL or too many words is answered; common words bring back the
// bm25-best note, however old; scoring that keeps only the best rows keeps the same
// ones as scoring every row, wherever the words sit in a row; the walk inside the
// index reads rows' lengths as the statement does, records missing or not; counts kept between
// reads follow the index, and so do document counts stopped at a ceiling; the store's
// readers keep a large page cache.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "QuorvanEngine/Recall/FtsQuoting.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngine/Recall/PromptWords.h"
#include "QuorvanEngine/Recall/Recall.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/RecallRank.h"
#include "QuorvanEngineStore/SchemaLadder.h"
#include "QuorvanFoundations/QueryCap.h"
#include "QuorvanSQL/SQLError.h"
#include "QuorvanEngineStoreTests/Notes/NotesStoreFixture.h"
#include "Fixtures/TempDir.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::store::RecallIndex;
using quorvan::testing::OpenNotesStore;

namespace {

using Ids = std::vector<std::string>;

Ids idsOf(const std::vector<RankedCard>& cards) {
  Ids out;
  for (const auto& c : cards) out.push_back(c.id);
  return out;
}

std::string mid(std::int64_t id) { return "m:" + std::to_string(id); }

// The scoring as it was before the rarest word's rows were tried: every row the
// bounded expression matches, scored with the counts the bounding gave.
std::vector<std::pair<std::int64_t, double>> everyRowScored(sql::Connection& c, const RecallIndex::BoundedScoring& b,
                                                            std::int64_t limit) {
  std::string score = "recall_bm25_top(note_fts, ?";
  sql::Arguments args{limit};
  for (auto n : b.phraseDocuments) {
    score += ", ?";
    args.emplace_back(n);
  }
  std::string sql = "SELECT rowid, -" + score + ") AS s FROM note_fts WHERE note_fts MATCH ?";
  args.emplace_back(b.expression);
  if (b.lowestRowID) {
    sql += " AND rowid >= ?";
    args.emplace_back(*b.lowestRowID);
  }
  args.emplace_back(limit);
  std::vector<std::pair<std::int64_t, double>> out;
  c.forEach(sql + " ORDER BY s DESC, rowid ASC LIMIT ?", args,
            [&](const sql::Row& r) { out.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
  return out;
}

// `matches` against every row scored, to the bit; which of the faster routes could
// have answered.
struct Routes {
  bool led = false;
  bool walked = false;
};
Routes expectEveryRowsScores(sql::Connection& c, const Match& match, std::int64_t limit, std::int64_t budget) {
  const auto bounded = RecallIndex::boundScoring(c, RecallTier::note, match, budget);
  const auto want = everyRowScored(c, bounded, limit);
  const auto got = RecallIndex::matches(c, RecallTier::note, match, limit, TimeWindow(), budget);
  EXPECT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
    EXPECT_EQ(got[i].owner, want[i].first) << "rank " << i;
    EXPECT_EQ(got[i].score, want[i].second) << "rank " << i;
  }
  return {RecallIndex::rarestLedRows(c, RecallTier::note, bounded, limit, TimeWindow()).has_value(),
          RecallIndex::scannedRows(c, RecallTier::note, bounded, limit, TimeWindow()).has_value()};
}

// Notes written straight into the note table and its index, `count` at a time, in one
// transaction (the notes door would take minutes for ten thousand).
std::int64_t fileNotes(OpenNotesStore& s, const std::vector<std::string>& texts) {
  std::int64_t last = 0;
  s.db().write([&](sql::Connection& c) {
    for (const auto& text : texts) {
      c.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, '', 't', ?, 'note', '/')",
                {text, static_cast<double>(1000 + last)});
      last = c.lastInsertRowid();
      RecallIndex::writeNote(c, last);
    }
  });
  return last;
}

// A moment with a title and one slice of clean text.
void fileMoment(sql::Connection& c, std::int64_t id, const std::string& title, const std::string& text) {
  c.execute(
      "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
      "VALUES (?, ?, '{}', 'app', 'app', ?, 'raw', 'full', 0, 'focused')",
      {id, 1000.0 + static_cast<double>(id), title});
  c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, ?, 'verbatim')", {id, text});
  c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (?, 0, 1, 99)", {id});
  RecallIndex::writeMoment(c, id);
}

// The re-index an open owes, worked off as the housekeeping works it off while the
// store serves; the number of steps it took.
int reindexed(OpenNotesStore& s) {
  int steps = 1;
  while (s.store->reindexOlderRows(10, 0)) ++steps;
  return steps;
}

TEST(RecallWordsOnStore, AFirstMemoryIsPrimedByItsOwnWordsOnStoresOfEverySize) {
  const std::string memory =
      "Weekly project update for the team meeting: the Zephyr deploy pipeline signs releases with the "
      "quasar-kiln key kept in the vault";
  const std::string exact = "How do I rotate the quasar-kiln key that the Zephyr deploy pipeline signs releases with?";
  const std::string common = "Can you give me the weekly project update notes for the team meeting today?";
  for (const std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{40}, std::size_t{10000}}) {
    SCOPED_TRACE("a store of " + std::to_string(size) + " note(s)");
    OpenNotesStore s;
    // The memory is the oldest note; every other note shares its common words.
    const auto target = fileNotes(s, {memory});
    std::vector<std::string> others;
    for (std::size_t i = 1; i < size; ++i) {
      others.push_back("Weekly project update for the team meeting: ticket " + std::to_string(i) + " about the " +
                       (i % 2 ? "lunch order" : "printer toner"));
    }
    if (!others.empty()) fileNotes(s, others);

    const Instant now(1e6);
    auto primed = PrimeWordLane::cards(PromptWords::query(exact), {}, *s.store, s.notes.get(), Tuning(),
                                       std::nullopt, std::nullopt, now);
    EXPECT_EQ(idsOf(primed), (Ids{mid(target)}));
    auto none = PrimeWordLane::cards(PromptWords::query(common), {}, *s.store, s.notes.get(), Tuning(),
                                     std::nullopt, std::nullopt, now);
    EXPECT_TRUE(none.empty()) << idsOf(none).size() << " card(s) primed by common words";
  }
}

TEST(RecallWordsOnStore, WordsOfEveryScriptAndAccentMeet) {
  OpenNotesStore s;
  const auto tokyo = s.notes->write("東京に行く予定です", "", "me", Instant(1));
  const auto naive = s.notes->write("A naïve approach to caching", "", "me", Instant(2));
  const auto gotIt = s.notes->write("I've got it working", "", "me", Instant(3));
  const auto cafeAccent = s.notes->write("Café Lumière opens at nine", "", "me", Instant(4));
  const auto cafePlain = s.notes->write("Cafe on the corner closes early", "", "me", Instant(5));
  const auto street = s.notes->write("Hauptstraße 5 is the office", "", "me", Instant(6));
  const auto greek = s.notes->write("Ταξίδι στην Αθήνα τον Μάιο", "", "me", Instant(7));
  const auto moscow = s.notes->write("Встреча в Москве в пятницу", "", "me", Instant(8));
  struct Case {
    std::string query;
    std::set<std::string> found;
  };
  const std::vector<Case> cases{
      {"東京", {mid(tokyo)}},
      {"naïve", {mid(naive)}},   // not "I've", which once shared "ve" with it
      {"NAIVE", {mid(naive)}},
      {"i've", {mid(gotIt)}},
      {"café", {mid(cafeAccent), mid(cafePlain)}},
      {"Cafe", {mid(cafeAccent), mid(cafePlain)}},
      {"lumiere", {mid(cafeAccent)}},
      {"HAUPTSTRASSE", {mid(street)}},
      {"αθηνα", {mid(greek)}},
      {"ΑΘΗΝΑ", {mid(greek)}},
      {"москве", {mid(moscow)}},
  };
  const auto engine = KeywordEngine::standard(s.notes.get());
  for (const auto& c : cases) {
    const auto cards = engine.rankedCards(c.query, *s.store, TimeWindow::unbounded(), false, false);
    const auto ids = idsOf(cards);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.found) << c.query;
  }
}

TEST(RecallWordsOnStore, AnIndexOfEarlierAsciiWordsIsRebuiltWhenTheStoreOpens) {
  OpenNotesStore s;
  const auto note = s.notes->write("Réunion au café de Zürich", "", "me", Instant(1));
  s.db().write([&](sql::Connection& c) {
    fileMoment(c, 7, "Überblick: Zürich", "naïve Entwürfe");
    // The shape and the bodies an earlier build wrote: ASCII runs only.
    for (const char* t : {"note_fts", "title_fts", "slice_fts"}) {
      c.execute(std::string("DROP TABLE ") + t + "_vocab");
      c.execute(std::string("DROP TABLE ") + t);
      c.execute(std::string("CREATE VIRTUAL TABLE ") + t +
                " USING fts5(body, tokenize='unicode61', content='', contentless_delete=1)");
      c.execute(std::string("CREATE VIRTUAL TABLE ") + t + "_vocab USING fts5vocab(" + t + ", 'row')");
    }
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, 'r union au caf de z rich')", {note});
    c.execute("INSERT INTO title_fts (rowid, body) VALUES (7, 'berblick z rich')");
    c.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, 'na ve entw rfe')", {RecallIndex::sliceRowID(7, 0)});
    c.execute("PRAGMA user_version = 25");
  });
  s.open();
  s.db().read([&](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA user_version"), store::SchemaLadder::userVersion);
    for (auto tier : {RecallTier::slice, RecallTier::title, RecallTier::note}) {
      EXPECT_FALSE(RecallIndex::holdsOlderWords(c, tier)) << RecallIndex::table(tier);
    }
  });
  const auto engine = KeywordEngine::standard(s.notes.get());
  const auto both = idsOf(engine.rankedCards("cafe zurich", *s.store, TimeWindow::unbounded(), false, false));
  EXPECT_EQ(std::set<std::string>(both.begin(), both.end()), (std::set<std::string>{mid(note), "7"}));
  EXPECT_EQ(idsOf(engine.rankedCards("naive", *s.store, TimeWindow::unbounded(), false, false)), (Ids{"7"}));
  EXPECT_EQ(idsOf(engine.rankedCards("uberblick", *s.store, TimeWindow::unbounded(), false, false)), (Ids{"7"}));
  // A second open finds nothing left to rebuild and changes nothing.
  const auto before = s.db().read([](sql::Connection& c) { return RecallIndex::documentCount(c, RecallTier::note); });
  s.open();
  EXPECT_EQ(s.db().read([](sql::Connection& c) { return RecallIndex::documentCount(c, RecallTier::note); }), before);
}

// Bodies written before the dotless ı folded to i and before Korean words were given
// without their particles: the open that finds the older folding re-indexes the rows
// holding such a word, so a search finds what the rules now match.
TEST(RecallWordsOnStore, TurkishAndKoreanWordsStoredBeforeAreFoundOnceTheStoreOpens) {
  OpenNotesStore s;
  const auto turkish = s.notes->write("Kılıçmor geldi", "", "me", Instant(1));
  const auto korean = s.notes->write("박서연에게 보냈어요", "", "me", Instant(2));
  const auto other = s.notes->write("Kimberly sent it", "", "me", Instant(3));
  s.db().write([&](sql::Connection& c) {
    c.execute("DELETE FROM note_fts WHERE rowid IN (?, ?)", {turkish, korean});
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, 'kılıcmor geldi')", {turkish});
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, '박서연에게 보냈어요')", {korean});
    c.execute("DELETE FROM setting WHERE key = ?", {std::string(RecallIndex::wordsVersionSetting)});
  });
  const auto engine = KeywordEngine::standard(s.notes.get());
  const auto found = [&](const std::string& q) {
    const auto ids = idsOf(engine.rankedCards(q, *s.store, TimeWindow::unbounded(), false, false));
    return std::set<std::string>(ids.begin(), ids.end());
  };
  EXPECT_EQ(found("KILIÇMOR"), (std::set<std::string>{})) << "the older index already meets the capitals";
  s.open();
  reindexed(s);
  struct Case {
    std::string query;
    std::set<std::string> found;
  };
  const std::vector<Case> cases{
      {"KILIÇMOR", {mid(turkish)}},
      {"kılıçmor", {mid(turkish)}},
      {"박서연", {mid(korean)}},
      {"박서연에게", {mid(korean)}},
      // A given name inside the full name is found, as a rule holds it; a word that only
      // holds other letters of the name is kept apart.
      {"서연", {mid(korean)}},
      {"서윤", {}},
      {"kim", {}},
      {"kimberly", {mid(other)}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.found) << c.query;
}

// Bodies written before the text as read decoded a developer's escapes and before a
// Korean name was found inside a run of syllables or a Hebrew one after its prefix: the
// open that finds the older words re-indexes the rows holding such a piece, so a search
// finds the lines stored then, which the rules now hold.
TEST(RecallWordsOnStore, EscapedAndRunTogetherWordsStoredBeforeAreFoundOnceTheStoreOpens) {
  OpenNotesStore s;
  const std::vector<std::string> texts{R"(const s = "brassw\x68elk";)", "modified: m\\303\\266lkenrade.txt",
                                       "Subject: =?UTF-8?B?YnJhc3N3aGVsaw==?=", "어제한지우랑밥먹었어", "ודנה תגיע מחר",
                                       "nothing escaped here"};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < texts.size(); ++i) ids.push_back(s.notes->write(texts[i], "", "me", Instant(static_cast<double>(i + 1))));
  // The bodies as the earlier words gave them: the text as written, split at every mark.
  const std::vector<std::string> older{"const s brassw x68elk", "modified m 303 266lkenrade txt", "subject utf 8 b ybjhc3n3agvsaw",
                                       "어제한지우랑밥먹었어 어제한지우랑밥먹었 어제한지우랑밥먹 어제한지우랑밥 어제한지우랑 어제한지우 어제한지 어제한 어제",
                                       "ודנה תגיע מחר", "nothing escaped here"};
  s.db().write([&](sql::Connection& c) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      c.execute("DELETE FROM note_fts WHERE rowid = ?", {ids[i]});
      c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {ids[i], older[i]});
    }
    c.execute("UPDATE setting SET value = '3' WHERE key = ?", {std::string(RecallIndex::wordsVersionSetting)});
  });
  const auto engine = KeywordEngine::standard(s.notes.get());
  const auto found = [&](const std::string& q) {
    const auto hits = idsOf(engine.rankedCards(q, *s.store, TimeWindow::unbounded(), false, false));
    return std::set<std::string>(hits.begin(), hits.end());
  };
  EXPECT_EQ(found("brasswhelk"), (std::set<std::string>{})) << "the older index does not hold the word";
  s.open();
  reindexed(s);
  EXPECT_EQ(found("brasswhelk"), (std::set<std::string>{mid(ids[0]), mid(ids[2])}));
  EXPECT_EQ(found("mölkenrade"), (std::set<std::string>{mid(ids[1])}));
  EXPECT_EQ(found("한지우"), (std::set<std::string>{mid(ids[3])}));
  EXPECT_EQ(found("דנה"), (std::set<std::string>{mid(ids[4])}));
  EXPECT_EQ(found("escaped"), (std::set<std::string>{mid(ids[5])}));
}

// Bodies written before the Arabic marks were folded away keep them: a search without
// the marks cannot meet them until the open that finds the older folding re-indexes the
// rows holding such a word (and only those), once.
TEST(RecallWordsOnStore, ArabicWordsStoredWithTheirMarksAreFoundWithoutThemOnceTheStoreOpens) {
  OpenNotesStore s;
  const auto vowelled = s.notes->write("موعد مع نَوّال غدا", "", "me", Instant(1));
  const auto stretched = s.notes->write("ملف نــوال الجديد", "", "me", Instant(2));
  const auto plain = s.notes->write("Lunch with Nawal at noon", "", "me", Instant(3));
  const auto light = s.notes->write("نور الصباح", "", "me", Instant(4));
  std::int64_t staleVocabulary = 0;
  s.db().write([&](sql::Connection& c) {
    fileMoment(c, 7, "مَكتَب", "تقرير عن نَوال");
    // The bodies an earlier build wrote: the same words with their marks, and no folding
    // version recorded.
    c.execute("DELETE FROM note_fts WHERE rowid IN (?, ?)", {vowelled, stretched});
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, 'موعد مع نَوّال غدا')", {vowelled});
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, 'ملف نــوال الجديد')", {stretched});
    RecallIndex::deleteMoment(c, 7);
    c.execute("INSERT INTO title_fts (rowid, body) VALUES (7, 'مَكتَب')");
    c.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, 'تقرير عن نَوال')", {RecallIndex::sliceRowID(7, 0)});
    c.execute("DELETE FROM setting WHERE key = ?", {std::string(RecallIndex::wordsVersionSetting)});
    staleVocabulary = c.scalar<std::int64_t>("SELECT count(*) FROM note_fts_vocab WHERE term = 'نوال'").value_or(-1);
  });
  ASSERT_EQ(staleVocabulary, 0) << "the planted bodies are not the older ones";
  const auto engine = KeywordEngine::standard(s.notes.get());
  const auto found = [&](const std::string& q) {
    const auto ids = idsOf(engine.rankedCards(q, *s.store, TimeWindow::unbounded(), false, false));
    return std::set<std::string>(ids.begin(), ids.end());
  };
  EXPECT_EQ(found("نوال"), (std::set<std::string>{})) << "the older index already meets the bare word";

  s.open();
  reindexed(s);
  struct Case {
    std::string query;
    std::set<std::string> found;
  };
  const std::vector<Case> cases{
      // Found: the bare word meets the marked and the stretched spellings, and so does
      // the marked query.
      {"نوال", {mid(vowelled), mid(stretched), "7"}},
      {"نَوال", {mid(vowelled), mid(stretched), "7"}},
      {"مكتب", {"7"}},
      {"الجديد", {mid(stretched)}},
      // Kept apart: a word that only shares letters with it, and the Latin spelling.
      {"نور", {mid(light)}},
      {"nawal", {mid(plain)}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.found) << c.query;
  s.db().read([&](sql::Connection& c) {
    EXPECT_EQ(RecallIndex::storedWordsVersion(c), RecallIndex::wordsVersion);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM note_fts_vocab WHERE term = 'نَوّال'"), 0);
    EXPECT_EQ(RecallIndex::documentCount(c, RecallTier::note), 4);
  });
  // Once recorded, an open re-indexes nothing: a body planted after it stays as it is.
  s.db().write([&](sql::Connection& c) {
    c.execute("DELETE FROM note_fts WHERE rowid = ?", {light});
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (?, 'نُور الصباح')", {light});
  });
  s.open();
  EXPECT_EQ(found("نور"), (std::set<std::string>{}));
}

// A store the previous version wrote (its words version 4): a CSS escape, ASCII
// quoted-printable and a Windows-1252 encoded-word were indexed as written. The open owes
// their re-index and serves at once, the old words still found; the re-index picks the
// rows the reading reads differently (and no other), goes on from where it stopped when
// the store is opened again midway, says it is under way, and afterwards each is found.
TEST(RecallWordsOnStore, RowsThePreviousVersionIndexedAreIndexedAgainInTheBackground) {
  OpenNotesStore s;
  const std::vector<std::string> texts{R"(.tag::after { content: "brassw\68 elk"; })", "see =71=75=69llmarsh plan",
                                       "Subject: =?windows-1252?Q?pelm=F6ra?=", "nothing escaped here"};
  const std::vector<std::string> older{"tag after content brassw 68 elk", "see 71 75 69llmarsh plan",
                                       "subject windows 1252 q pelm f6ra", "nothing escaped here"};
  s.db().write([&](sql::Connection& c) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      fileMoment(c, id, "Notes", texts[i]);
      RecallIndex::deleteMoment(c, id);
      c.execute("INSERT INTO title_fts (rowid, body) VALUES (?, 'notes')", {id});
      c.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)", {RecallIndex::sliceRowID(id, 0), older[i]});
    }
    c.execute("UPDATE setting SET value = '4' WHERE key = ?", {std::string(RecallIndex::wordsVersionSetting)});
  });
  const auto engine = KeywordEngine::standard(s.notes.get());
  const auto found = [&](const std::string& q) {
    const auto hits = idsOf(engine.rankedCards(q, *s.store, TimeWindow::unbounded(), false, false));
    return std::set<std::string>(hits.begin(), hits.end());
  };
  s.open();
  // Served from the open on, as the rows were read before, and said to be under way.
  EXPECT_EQ(found("brasswhelk"), (std::set<std::string>{}));
  EXPECT_EQ(found("f6ra"), (std::set<std::string>{"3"}));
  EXPECT_NE(RecallIndex::rewordSentence().find("indexing words again"), std::string::npos) << RecallIndex::rewordSentence();
  s.db().read([&](sql::Connection& c) {
    EXPECT_EQ(RecallIndex::storedWordsVersion(c), RecallIndex::wordsVersion);
    EXPECT_EQ(RecallIndex::rewordOwed(c), (RecallIndex::Reword{4, 0, 0}));
  });
  // Two rows, then a stop: the next open goes on from the third.
  const auto first = s.db().write([](sql::Connection& c) { return RecallIndex::rewordSome(c, 2); });
  EXPECT_EQ(first.looked, 2);
  EXPECT_EQ(first.reindexed, 2);
  EXPECT_FALSE(first.finished);
  s.open();
  s.db().read([&](sql::Connection& c) { EXPECT_EQ(RecallIndex::rewordOwed(c), (RecallIndex::Reword{4, 2, 0, 2, 4, 4})); });
  EXPECT_EQ(found("brasswhelk"), (std::set<std::string>{"1"}));
  const auto rest = s.db().write([](sql::Connection& c) { return RecallIndex::rewordSome(c, 100); });
  EXPECT_EQ(rest.looked, 2);
  EXPECT_EQ(rest.reindexed, 1) << "a row the reading reads as written is left as it was";
  EXPECT_TRUE(rest.finished);
  struct Case {
    std::string query;
    std::set<std::string> found;
  };
  const std::vector<Case> cases{{"brasswhelk", {"1"}}, {"quillmarsh", {"2"}}, {"pelmöra", {"3"}},
                                {"escaped", {"4"}},    {"nothing", {"4"}}};
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.found) << c.query;
  s.db().read([&](sql::Connection& c) { EXPECT_FALSE(RecallIndex::rewordOwed(c)); });
  // Nothing owed: an open owes nothing more, and health says nothing of it.
  EXPECT_FALSE(s.store->reindexOlderRows(10, 0));
  EXPECT_EQ(RecallIndex::rewordSentence(), "");
  s.open();
  s.db().read([&](sql::Connection& c) { EXPECT_FALSE(RecallIndex::rewordOwed(c)); });
}

TEST(RecallWordsOnStore, AReIndexPassBoundedByRowsStopsThereAndHealthSaysHowFarItGot) {
  // Seven rows the previous version indexed as written; each pass may be bounded by rows
  // as well as by time. Unbounded, one pass does all; bounded, it stops at the bound and
  // says so, and the next pass goes on from there.
  struct Case {
    std::int64_t rowsAtMost;
    std::vector<std::int64_t> afterEachPass;  // the last row looked at when more is owed; 0 once done
  };
  const std::vector<Case> cases{{0, {0}}, {3, {3, 6, 0}}, {7, {7, 0}}, {100, {0}}};
  for (const auto& k : cases) {
    SCOPED_TRACE("at most " + std::to_string(k.rowsAtMost) + " rows a pass");
    OpenNotesStore s;
    s.db().write([&](sql::Connection& c) {
      for (std::int64_t id = 1; id <= 7; ++id) {
        fileMoment(c, id, "Notes", "see =71=75=69llmarsh plan " + std::to_string(id));
        RecallIndex::deleteMoment(c, id);
        c.execute("INSERT INTO title_fts (rowid, body) VALUES (?, 'notes')", {id});
        c.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)",
                  {RecallIndex::sliceRowID(id, 0), "see 71 75 69llmarsh plan " + std::to_string(id)});
      }
      c.execute("UPDATE setting SET value = '4' WHERE key = ?", {std::string(RecallIndex::wordsVersionSetting)});
    });
    s.open();
    for (const auto after : k.afterEachPass) {
      const bool more = s.store->reindexOlderRows(10, k.rowsAtMost);
      EXPECT_EQ(more, after != 0);
      const auto owed = s.db().read([](sql::Connection& c) { return RecallIndex::rewordOwed(c); });
      if (after == 0) {
        EXPECT_FALSE(owed);
        EXPECT_EQ(RecallIndex::rewordSentence(), "");
      } else {
        ASSERT_TRUE(owed);
        EXPECT_EQ(owed->afterMoment, after);
        EXPECT_NE(RecallIndex::rewordSentence().find(std::to_string(after) + " of 7 moments"), std::string::npos)
            << RecallIndex::rewordSentence();
      }
    }
    const auto engine = KeywordEngine::standard(s.notes.get());
    EXPECT_EQ(engine.rankedCards("quillmarsh", *s.store, TimeWindow::unbounded(), false, false).size(), 7u);
  }
}

TEST(RecallWordsOnStore, TheReIndexCountsItsProgressAsItGoesFromAnyRecordItFinds) {
  // Seven rows owed, the place at the third: the record as an older build kept it (no
  // progress), as this one keeps it, with progress no build wrote or none could (more
  // looked at than there were, a top below the place), and with a count made before
  // more moments came. One pass of three rows later, health says how far it got and the
  // record holds the progress for the next step, which counts nothing again.
  struct Case {
    std::string record;
    std::string said;  // after the pass
    RecallIndex::Reword kept;
  };
  const std::vector<Case> cases{{"4 3 0", "6 of 7 moments", {4, 6, 0, 6, 7, 7}},
                                {"4 3 0 3 7 7", "6 of 7 moments", {4, 6, 0, 6, 7, 7}},
                                {"4 3 0 3 7", "6 of 7 moments", {4, 6, 0, 6, 7, 7}},
                                {"4 3 0 x 7 7", "6 of 7 moments", {4, 6, 0, 6, 7, 7}},
                                {"4 3 0 9 7 7", "6 of 7 moments", {4, 6, 0, 6, 7, 7}},
                                {"4 3 0 3 7 2", "6 of 7 moments", {4, 6, 0, 6, 7, 7}},
                                {"4 3 0 3 5 5", "6 of 6 moments", {4, 6, 0, 6, 6, 6}},
                                {"4 3 0 2 90 7", "5 of 90 moments", {4, 6, 0, 5, 90, 7}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.record);
    OpenNotesStore s;
    s.db().write([&](sql::Connection& c) {
      for (std::int64_t id = 1; id <= 7; ++id) fileMoment(c, id, "Notes", "see =71=75=69llmarsh plan " + std::to_string(id));
      c.execute("INSERT INTO setting (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                {std::string(RecallIndex::rewordSetting), k.record});
    });
    EXPECT_TRUE(s.store->reindexOlderRows(10, 3));
    EXPECT_NE(RecallIndex::rewordSentence().find(k.said), std::string::npos) << RecallIndex::rewordSentence();
    s.db().read([&](sql::Connection& c) { EXPECT_EQ(RecallIndex::rewordOwed(c), k.kept); });
    EXPECT_FALSE(s.store->reindexOlderRows(10, 0));
    EXPECT_EQ(RecallIndex::rewordSentence(), "");
  }
}

TEST(RecallWordsOnStore, TheReIndexProgressEndsAtAllOfAllWhileMomentsComeAndGo) {
  // Moments deleted ahead of the place and behind it, and written while the re-index
  // runs: after every step what is left of the count is exactly what the figure says is
  // left (a moment written since joins it when looked at), the last figure is all of
  // all, and every moment ends indexed once.
  OpenNotesStore s;
  s.db().write([&](sql::Connection& c) {
    for (std::int64_t id = 1; id <= 10; ++id) fileMoment(c, id, "Notes", "see =71=75=69llmarsh plan " + std::to_string(id));
    c.execute("INSERT INTO setting (key, value) VALUES (?, '4 0 0')", {std::string(RecallIndex::rewordSetting)});
  });
  const std::vector<std::function<void()>> before{
      [] {},
      [&] { s.store->deleteMoment(7); },  // ahead: leaves the count
      [&] { s.store->deleteMoment(1); },  // behind: stays looked at
      [&] {
        s.db().write([&](sql::Connection& c) {
          for (std::int64_t id : {11, 12}) fileMoment(c, id, "Notes", "plan " + std::to_string(id));
        });
      },
      [&] { s.store->deleteMoment(12); },  // written since the count, and gone before it was looked at
  };
  std::optional<RecallIndex::Reword> last;
  for (std::size_t step = 0; step < 20; ++step) {
    SCOPED_TRACE(step);
    if (step < before.size()) before[step]();
    const bool more = s.store->reindexOlderRows(10, 2);
    const auto owed = s.db().read([](sql::Connection& c) { return RecallIndex::rewordOwed(c); });
    if (!more) {
      EXPECT_FALSE(owed.has_value());
      break;
    }
    ASSERT_TRUE(owed.has_value());
    const auto ahead = s.db().read([&](sql::Connection& c) {
      return c.scalar<std::int64_t>("SELECT count(*) FROM moment WHERE id > ? AND id <= ?", {owed->afterMoment, owed->top})
          .value_or(-1);
    });
    EXPECT_EQ(owed->of - owed->looked, ahead);
    EXPECT_NE(RecallIndex::rewordSentence().find(std::to_string(owed->looked) + " of " + std::to_string(owed->of) + " moments"),
              std::string::npos)
        << RecallIndex::rewordSentence();
    last = owed;
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->looked, last->of);
  EXPECT_EQ(last->of, 10) << "ten, less one deleted ahead, and the eleventh written since; the one deleted behind was looked at";
  s.db().read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM moment"), 9);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM title_fts"), 9);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM title_fts WHERE rowid NOT IN (SELECT id FROM moment)"), 0);
  });
}

TEST(RecallWordsOnStore, ARowTheReIndexCannotWriteKeepsTheIndexItHad) {
  // Writing a row again fails once its slices were taken out and its title written (the
  // slice index refusing every insert, as a full disk would): each row is skipped with
  // the index it had, slices and title, and the re-index goes on past it. Without the
  // refusal the same rows are written again. (The slice index is a plain table here, so
  // a trigger can refuse.)
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "slice writes refused" : "slice writes taken");
    OpenNotesStore s;
    s.db().write([&](sql::Connection& c) {
      for (std::int64_t id = 1; id <= 3; ++id) fileMoment(c, id, "Notes", "see =71=75=69llmarsh plan " + std::to_string(id));
      c.execute("INSERT INTO setting (key, value) VALUES (?, '4 0 0')", {std::string(RecallIndex::rewordSetting)});
      c.execute("CREATE TEMP TABLE slice_copy AS SELECT rowid AS rid, body FROM slice_fts");
      c.execute("DROP TABLE slice_fts");
      c.execute("CREATE TABLE slice_fts (body TEXT)");
      c.execute("INSERT INTO slice_fts (rowid, body) SELECT rid, body FROM slice_copy");
      if (refused) c.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON slice_fts BEGIN SELECT RAISE(ABORT, 'full'); END");
    });
    const auto titles = [&] {
      return s.db().read([](sql::Connection& c) {
        return c.column<std::string>("SELECT body FROM title_fts ORDER BY rowid");
      });
    };
    const auto before = titles();
    const auto step = s.db().write([](sql::Connection& c) { return RecallIndex::rewordSome(c, 100); });
    EXPECT_EQ(step.looked, 3);
    EXPECT_EQ(step.skipped, refused ? 3 : 0);
    EXPECT_EQ(step.reindexed, refused ? 0 : 3);
    s.db().read([](sql::Connection& c) { EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM slice_fts"), 3); });
    if (refused) {
      EXPECT_EQ(titles(), before);
    }
  }
}

TEST(RecallWordsOnStore, AReIndexKilledAtAnyPointCountsEveryMomentOnceAndEndsAtAllOfAll) {
  // The re-index run in a child, as the daemon runs it, and SIGKILLed after a random
  // number of its steps (so as often in a step's transaction as between two), again and
  // again until it is done: after every kill the place and the progress kept agree (no
  // moment counted twice or passed uncounted), and at the end every moment is indexed
  // once with the words this version reads, the last figure all of all.
  constexpr std::int64_t moments = 120;
  OpenNotesStore s;
  s.db().write([&](sql::Connection& c) {
    for (std::int64_t id = 1; id <= moments; ++id) {
      const std::string text = "see =71=75=69llmarsh plan " + std::to_string(id);
      fileMoment(c, id, "Notes", text);
      // As the previous version indexed it: the text as written, not as read.
      RecallIndex::deleteMoment(c, id);
      c.execute("INSERT INTO title_fts (rowid, body) VALUES (?, 'notes')", {id});
      c.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)", {RecallIndex::sliceRowID(id, 0), text});
    }
    c.execute("INSERT INTO setting (key, value) VALUES (?, '4 0 0')", {std::string(RecallIndex::rewordSetting)});
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM slice_fts WHERE slice_fts MATCH 'quillmarsh'"), 0);
  });
  const auto path = (s.dir / "truth.db").string(), frames = (s.dir / "frames").string();
  std::mt19937 random(158);
  std::optional<RecallIndex::Reword> last;
  int kills = 0;
  for (int round = 0; round < 200; ++round) {
    s.notes.reset();
    s.store.reset();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeEnds[0]);
      store::EncryptedDataStore again(path, frames, std::string("test passphrase"));
      for (;;) {
        const bool more = again.reindexOlderRows(10, 3);
        if (::write(pipeEnds[1], more ? "+" : ".", 1) != 1 || !more) break;
      }
      ::_exit(0);
    }
    ::close(pipeEnds[1]);
    const int steps = 1 + static_cast<int>(random() % 4);
    char said = 0;
    int seen = 0;
    while (seen < steps && ::read(pipeEnds[0], &said, 1) == 1 && said == '+') ++seen;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeEnds[0]);
    ++kills;
    s.open();
    const auto owed = s.db().read([](sql::Connection& c) { return RecallIndex::rewordOwed(c); });
    if (!owed) break;
    if (owed->looked >= 0) {
      const auto upTo = s.db().read([&](sql::Connection& c) {
        return c.scalar<std::int64_t>("SELECT count(*) FROM moment WHERE id <= ?", {owed->afterMoment}).value_or(-1);
      });
      ASSERT_EQ(owed->looked, upTo) << "after kill " << kills;
      ASSERT_EQ(owed->of, moments);
      last = owed;
    }
  }
  ASSERT_FALSE(s.db().read([](sql::Connection& c) { return RecallIndex::rewordOwed(c); }).has_value())
      << "the re-index did not end in 200 rounds";
  EXPECT_GT(kills, 3);
  ASSERT_TRUE(last.has_value());
  EXPECT_LE(last->afterMoment, moments);
  s.db().read([&](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM slice_fts"), moments);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT count(*) FROM slice_fts WHERE slice_fts MATCH 'quillmarsh'"), moments);
  });
  // The last figure any step kept was all of all, or the step after it ended the re-index.
  if (last->afterMoment == moments) {
    EXPECT_EQ(last->looked, last->of);
  }
}

TEST(RecallWordsOnStore, QueriesWithANulOrTooManyWordsAreAnswered) {
  OpenNotesStore s;
  const auto note = s.notes->write("kubernetes ingress runbook", "", "me", Instant(1));
  s.db().write([&](sql::Connection& c) { fileMoment(c, 3, "Ingress outage", "kubernetes ingress crashed"); });
  const std::string nul("kubernetes\0ingress", 18);
  Recall recall{Tuning()};
  std::vector<RankedCard> cards;
  ASSERT_NO_THROW(cards = recall.recall(nul, Instant(1e6), *s.store, s.notes.get(), std::nullopt, std::nullopt,
                                         TimeWindow()));
  EXPECT_FALSE(cards.empty());
  EXPECT_NO_THROW(s.store->resolveEntity(Match::name(nul), 5));
  EXPECT_NO_THROW(s.store->resolvePerson(Match::name(nul), 5));
  EXPECT_NO_THROW(s.store->resolveEntity(Match::words(nul), 5));
  std::optional<std::string> excerpt;
  EXPECT_NO_THROW(excerpt = s.store->matchExcerpt(3, Match::words(nul)));
  EXPECT_NO_THROW(s.store->matchExcerpt(3, Match{nul, FtsQuoting::anyOf({nul}), {nul}}));

  // Twenty thousand different words: the first 64 are searched, the note is found.
  std::string flood = "kubernetes";
  for (int i = 0; i < 20000; ++i) flood += " w" + std::to_string(i);
  const auto match = Match::words(flood);
  EXPECT_LE(match.terms.size(), text::QueryCap::maxWords);
  const auto hits = KeywordEngine::standard(s.notes.get()).rankedCards(flood, *s.store, TimeWindow::unbounded(),
                                                                      false, false);
  EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const RankedCard& c) { return c.id == mid(note); }));
  EXPECT_NO_THROW(recall.recall(flood, Instant(1e6), *s.store, s.notes.get(), std::nullopt, std::nullopt,
                                TimeWindow()));
}

// The bm25-best owners of a match over every row, as FTS5 ranks them unbounded.
std::vector<std::int64_t> unboundedBest(sql::Connection& c, const std::string& expression, std::int64_t limit) {
  return c.column<std::int64_t>(
      "SELECT rowid FROM note_fts WHERE note_fts MATCH ? ORDER BY bm25(note_fts), rowid LIMIT ?", {expression, limit});
}

TEST(RecallWordsOnStore, CommonWordsBringBackTheBm25BestNoteHoweverOld) {
  OpenNotesStore s;
  // 3,000 notes hold "report"; the best for it, and for "report" with "weekly", are
  // among the oldest; "zyzzyva" is rare.
  std::vector<std::string> texts;
  texts.push_back("filler one");
  texts.push_back("weekly report: weekly report");           // 2: best for both common words
  texts.push_back("report report report");                   // 3: best for "report" alone
  texts.push_back("zyzzyva report report");                  // 4: best for "zyzzyva report"
  for (int i = 0; i < 2000; ++i) texts.push_back("the report was filed on time by the night shift " + std::to_string(i));
  for (int i = 0; i < 1000; ++i) texts.push_back("weekly digest of the night shift " + std::to_string(i));
  for (int i = 0; i < 50; ++i) texts.push_back("weekly report of the night shift, with figures " + std::to_string(i));
  texts.push_back("zyzzyva sighting near the report desk, late in the evening shift");
  fileNotes(s, texts);

  s.db().read([&](sql::Connection& c) {
    struct Case {
      std::string query;
      std::int64_t budget;
      std::int64_t best;
    };
    const std::vector<Case> cases{
        {"report", RecallIndex::scoredRowBudget, 3},
        {"report", 500, 3},  // a single word past the budget: still the best, not the newest
        {"zyzzyva report", RecallIndex::scoredRowBudget, 4},
        {"zyzzyva report", 500, 4},
        {"weekly report", RecallIndex::scoredRowBudget, 2},
        {"weekly report", 100, 2},  // both words past the budget: the notes holding both are scored
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.query + " with a budget of " + std::to_string(k.budget));
      const auto match = Match::words(k.query);
      const auto hits = RecallIndex::matches(c, RecallTier::note, match, 10, {}, k.budget);
      ASSERT_FALSE(hits.empty());
      EXPECT_EQ(hits.front().owner, k.best);
      EXPECT_EQ(hits.front().owner, unboundedBest(c, match.string, 1).front());
    }
    // recall_bm25 with the true counts scores exactly like bm25.
    store::RecallRank::install(c);
    const auto report = *c.scalar<std::int64_t>("SELECT doc FROM note_fts_vocab WHERE term = 'report'");
    c.forEach("SELECT bm25(note_fts), recall_bm25(note_fts, ?, ?) FROM note_fts WHERE note_fts MATCH ?",
              {report, std::int64_t{2}, std::string("\"report\" OR \"zyzzyva\"")}, [&](const sql::Row& r) {
                EXPECT_NEAR(r.get<double>(0), r.get<double>(1), 1e-9);
              });
  });
}

TEST(RecallWordsOnStore, RecallRankIsRegisteredOncePerConnection) {
  auto c = sql::Connection::open(std::nullopt);
  store::RecallRank::install(*c);
  const auto before = sqlite3_memory_used();
  for (int i = 0; i < 5000; ++i) store::RecallRank::install(*c);
  // Each registration FTS5 keeps costs well over a hundred bytes.
  EXPECT_LT(sqlite3_memory_used() - before, 4096);
  // A fresh connection registers its own and can use it.
  auto other = sql::Connection::open(std::nullopt);
  store::RecallRank::install(*other);
  other->execute("CREATE VIRTUAL TABLE t USING fts5(body)");
  other->execute("INSERT INTO t (body) VALUES ('a b')");
  EXPECT_TRUE(other->scalar<double>("SELECT recall_bm25(t, 1) FROM t WHERE t MATCH 'a'").has_value());
}

TEST(RecallWordsOnStore, TopScoringKeepsTheSameBestRowsAsScoringEveryRow) {
  auto c = sql::Connection::open(std::nullopt);
  store::RecallRank::install(*c);
  c->execute(RecallIndex::ddl(RecallTier::note));
  c->execute(RecallIndex::vocabularyDDL(RecallTier::note));
  // Rows of every length, holding "alpha" up to four times and "beta" now and then,
  // with runs of identical rows so that ties are decided by rowid.
  std::mt19937 rng(5);
  for (int i = 1; i <= 3000; ++i) {
    std::string body;
    const int alphas = static_cast<int>(rng() % 5), filler = static_cast<int>(rng() % 40);
    for (int a = 0; a < alphas; ++a) body += "alpha ";
    if (rng() % 7 == 0) body += "beta ";
    for (int f = 0; f < filler; ++f) body += "w" + std::to_string(rng() % 50) + " ";
    if (i % 100 < 10) body = "alpha beta short";
    c->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {std::int64_t{i}, body});
  }
  const auto documents = [&](const std::string& term) {
    return *c->scalar<std::int64_t>("SELECT doc FROM note_fts_vocab WHERE term = ?", {term});
  };
  struct Ranked {
    std::int64_t row;
    double score;
  };
  const auto ranked = [&](const std::string& score, const std::string& expression, std::int64_t limit,
                          sql::Arguments args) {
    std::vector<Ranked> out;
    args.push_back(expression);
    args.push_back(limit);
    c->forEach("SELECT rowid, -" + score + " AS s FROM note_fts WHERE note_fts MATCH ? ORDER BY s DESC, rowid LIMIT ?",
               args, [&](const sql::Row& r) { out.push_back({r.get<std::int64_t>(0), r.get<double>(1)}); });
    return out;
  };
  for (const std::string expression : {"\"alpha\"", "\"alpha\" OR \"beta\"", "\"beta\" OR \"alpha\""}) {
    for (const std::int64_t limit : {1, 7, 100, 5000}) {
      SCOPED_TRACE(expression + " limit " + std::to_string(limit));
      sql::Arguments counts;
      std::string every = "recall_bm25(note_fts", top = "recall_bm25_top(note_fts, ?";
      sql::Arguments topArgs{limit};
      for (const auto* term : {"alpha", "beta"}) {
        if (expression.find(term) == std::string::npos) continue;
        counts.emplace_back(documents(term));
        topArgs.emplace_back(documents(term));
        every += ", ?";
        top += ", ?";
      }
      if (expression.rfind("\"beta", 0) == 0 && counts.size() == 2) {
        std::swap(counts[0], counts[1]);
        std::swap(topArgs[1], topArgs[2]);
      }
      const auto want = ranked(every + ")", expression, limit, counts);
      const auto got = ranked(top + ")", expression, limit, topArgs);
      const auto fts = ranked("bm25(note_fts)", expression, limit, {});
      ASSERT_EQ(got.size(), want.size());
      ASSERT_EQ(fts.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].row, want[i].row) << "rank " << i;
        EXPECT_DOUBLE_EQ(got[i].score, want[i].score) << "rank " << i;
        EXPECT_EQ(fts[i].row, want[i].row) << "rank " << i;
      }
    }
  }
  // A limit that keeps nothing is refused, not answered with every row pruned.
  EXPECT_THROW(ranked("recall_bm25_top(note_fts, 0, 1)", "\"alpha\"", 5, {}), sql::SQLError);
}

// The index's own read keeps, for rare words, common words and bare expressions alike,
// exactly the rows and scores of FTS5's bm25 sorting every matched row (inside a time
// window too), whether the words' counts are handed over or counted by the scoring.
TEST(RecallWordsOnStore, TheBestTwentyAreThoseOfAFullSort) {
  OpenNotesStore s;
  std::mt19937 rng(17);
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const int length = 3 + static_cast<int>(rng() % 40);
    for (int w = 0; w < length; ++w) {
      const auto r = rng() % 100;
      // "amber" in about half the notes, "brook" in a tenth, "cedar" now and then.
      text += r < 3 ? "amber " : r < 5 ? "brook " : r < 6 ? "cedar " : "w" + std::to_string(rng() % 300) + " ";
    }
    if (i % 500 == 7) text = "cedar cedar brook";  // identical notes: ties go to the older
    texts.push_back(text);
  }
  fileNotes(s, texts);
  s.db().read([&](sql::Connection& c) {
    struct Full {
      std::int64_t row;
      double score;
    };
    const auto fullSort = [&](const std::string& expression, const TimeWindow& window) {
      std::vector<Full> out;
      std::string sql = "SELECT rowid, -bm25(note_fts) AS s FROM note_fts WHERE note_fts MATCH ?";
      sql::Arguments args{expression};
      if (window.from) {
        sql += " AND rowid IN (SELECT id FROM note WHERE created_at >= ? AND created_at <= ?)";
        args.emplace_back(window.from->seconds);
        args.emplace_back(window.to->seconds);
      }
      c.forEach(sql + " ORDER BY s DESC, rowid LIMIT 20", args,
                [&](const sql::Row& r) { out.push_back({r.get<std::int64_t>(0), r.get<double>(1)}); });
      return out;
    };
    const TimeWindow middle(Instant(2000), Instant(3500));
    for (const std::string words : {"cedar", "brook", "amber", "cedar brook", "amber brook", "amber cedar w7", "w12"}) {
      for (const bool bare : {false, true}) {
        for (const auto& window : {TimeWindow(), middle}) {
          SCOPED_TRACE(words + (bare ? " as a bare expression" : " as the engine's words") +
                       (window.from ? " in a window" : ""));
          auto match = Match::words(words);
          if (bare) match.terms.clear();
          const auto want = fullSort(match.string, window);
          const auto got = RecallIndex::matches(c, RecallTier::note, match, 20, window);
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].owner, want[i].row) << "rank " << i;
            EXPECT_NEAR(got[i].score, want[i].score, 1e-12) << "rank " << i;
          }
        }
      }
    }
  });
}

// A store of Zipf-distributed words, as a working store's slices are: for a table of
// rare, common and mixed queries, at budgets that take every path of the bounded
// scoring (all rows, the rarer words alone, every row of common words, the rows
// holding them all, the newest rows), the best twenty rows and their scores are those
// of scoring every row the bounded expression matches, to the bit. The rows holding
// the rarest word answer most of the common queries alone, so that lane is held to
// the same answers, not passed by.
TEST(RecallWordsOnStore, TheRarestWordsRowsKeepTheBestTwentyOfScoringEveryRow) {
  OpenNotesStore s;
  std::mt19937_64 rng(42);
  std::vector<double> cdf;
  double sum = 0;
  for (int r = 0; r < 3000; ++r) cdf.push_back(sum += 1.0 / std::pow(r + 1, 1.07));
  const auto word = [](int rank) { return "z" + std::to_string(rank); };
  const auto pick = [&] {
    return static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), std::uniform_real_distribution<double>(0, sum)(rng)) -
                            cdf.begin());
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    for (int w = 5 + static_cast<int>(rng() % 50); w > 0; --w) text += word(pick()) + " ";
    texts.push_back(text);
  }
  fileNotes(s, texts);
  std::vector<std::string> queries;
  for (int a : {0, 1, 2, 4, 9, 15}) {
    for (int b : {0, 3, 7, 12, 40, 400, 2500}) queries.push_back(word(a) + " " + word(b));
  }
  queries.insert(queries.end(), {word(0) + " " + word(1) + " " + word(30), word(5), word(2999) + " " + word(2998),
                                 word(1) + " " + word(1), word(0) + " nowhere"});
  // Single words, the commonest first, walked in one pass over all their rows.
  for (int a : {0, 1, 2, 9, 40, 400, 2999}) queries.push_back(word(a));
  int led = 0, scanned = 0, asked = 0;
  s.db().read([&](sql::Connection& c) {
    store::RecallRank::install(c);
    for (const std::int64_t budget : {std::int64_t{100000}, std::int64_t{2500}, std::int64_t{600}, std::int64_t{150}}) {
      for (const auto& q : queries) {
        for (const std::int64_t limit : {std::int64_t{20}, std::int64_t{1}}) {
          SCOPED_TRACE(q + " at a budget of " + std::to_string(budget) + ", the best " + std::to_string(limit));
          const auto match = Match::words(q);
          ++asked;
          const auto routes = expectEveryRowsScores(c, match, limit, budget);
          led += routes.led;
          scanned += routes.walked;
        }
      }
    }
  });
  EXPECT_GE(led, asked / 5) << led << " of " << asked << " queries answered by their rarest word's rows";
  EXPECT_LT(led, asked) << "a query whose other words can outscore the rarest word's rows must score every row";
  EXPECT_GE(scanned, asked / 5) << scanned << " of " << asked << " queries walked inside FTS5";
  // The passes take a plain OR of words over every row only: a window, a first row,
  // a phrase or counts still to count keep the statement's scoring.
  s.db().read([&](sql::Connection& c) {
    store::RecallRank::install(c);
    const auto single = RecallIndex::boundScoring(c, RecallTier::note, Match::words(word(0)), 100000);
    EXPECT_TRUE(RecallIndex::scannedRows(c, RecallTier::note, single, 20, TimeWindow()));
    EXPECT_FALSE(RecallIndex::scannedRows(c, RecallTier::note, single, 20, TimeWindow(Instant(10), Instant(500))));
    auto from = single;
    from.lowestRowID = 3000;
    EXPECT_FALSE(RecallIndex::scannedRows(c, RecallTier::note, from, 20, TimeWindow()));
    auto uncounted = single;
    uncounted.phraseDocuments.clear();
    EXPECT_FALSE(RecallIndex::scannedRows(c, RecallTier::note, uncounted, 20, TimeWindow()));
    auto phrase = single;
    phrase.expression = "\"" + word(0) + " " + word(3) + "\"";
    EXPECT_FALSE(RecallIndex::scannedRows(c, RecallTier::note, phrase, 20, TimeWindow()));
    EXPECT_TRUE(RecallIndex::scannedRows(
        c, RecallTier::note, RecallIndex::boundScoring(c, RecallTier::note, Match::words(word(0) + " " + word(3)), 100000),
        20, TimeWindow()));
  });
}

// The walk passes rows without working out their scores: a row of the commonest word
// alone once the lowest kept score is past anything that word can give, and a row of
// one word by the longest length that still reaches the kept score, found for each
// count of instances. Rows built to sit on either side of those lines (the same words
// one token longer or shorter, the same count of instances, identical rows whose tie
// goes to the older, a pair whose common word alone can or cannot reach the kept
// rows), at limits that fill the kept rows or never do, with rows deleted and written
// again after the first walk: the rows and scores are the statement's, to the bit.
TEST(RecallWordsOnStore, RowsPassedByTheWalkWithoutAScoreCouldNotHaveBeenKept) {
  OpenNotesStore s;
  std::mt19937_64 rng(5);
  const auto filler = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "w" + std::to_string(rng() % 500) + " ";
    return out;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    const int length = 1 + static_cast<int>(rng() % 60);
    const int tf = 1 + static_cast<int>(rng() % 4);
    std::string text;
    for (int k = 0; k < tf; ++k) text += "amber ";
    if (i % 7 == 0) text += "brook ";
    if (i % 5 == 0) text += "brook brook ";
    text += filler(length);
    texts.push_back(text);
    // The same row again, and one a token longer: a tie, and the next length out.
    if (i % 97 == 0) {
      texts.push_back(text);
      texts.push_back(text + "w1");
    }
  }
  fileNotes(s, texts);
  const auto statement = [](sql::Connection& c, const RecallIndex::BoundedScoring& b, std::int64_t limit) {
    std::string score = "recall_bm25_top(note_fts, ?";
    sql::Arguments args{limit};
    for (auto n : b.phraseDocuments) {
      score += ", ?";
      args.emplace_back(n);
    }
    args.emplace_back(b.expression);
    args.emplace_back(limit);
    std::vector<std::pair<std::int64_t, double>> out;
    c.forEach("SELECT rowid, -" + score + ") AS s FROM note_fts WHERE note_fts MATCH ? ORDER BY s DESC, rowid ASC LIMIT ?",
              args, [&](const sql::Row& r) { out.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
    return out;
  };
  const auto same = [&](const char* when) {
    s.db().read([&](sql::Connection& c) {
      store::RecallRank::install(c);
      for (const std::string q : {"amber", "brook", "amber brook", "brook amber", "amber w3", "w7 amber brook"}) {
        for (const std::int64_t limit : {1, 3, 20, 150, 100000}) {
          SCOPED_TRACE(q + ", the best " + std::to_string(limit) + " " + when);
          const auto bounded = RecallIndex::boundScoring(c, RecallTier::note, Match::words(q), 100000);
          const auto walked = RecallIndex::scannedRows(c, RecallTier::note, bounded, limit, TimeWindow());
          ASSERT_TRUE(walked);
          const auto want = statement(c, bounded, limit);
          ASSERT_EQ(walked->size(), want.size());
          for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ((*walked)[i].first, want[i].first) << "rank " << i;
            EXPECT_EQ((*walked)[i].second, want[i].second) << "rank " << i;
          }
        }
      }
    });
  };
  same("as written");
  // Rows gone and rows written again shorter: the kept rows change under the walk.
  s.db().write([&](sql::Connection& c) {
    for (std::int64_t id = 1; id < 400; id += 3) {
      c.execute("DELETE FROM note WHERE id = ?", {id});
      RecallIndex::deleteNote(c, id);
    }
    for (std::int64_t id = 2; id < 400; id += 9) {
      c.execute("UPDATE note SET text = 'amber amber brook' WHERE id = ?", {id});
      RecallIndex::writeNote(c, id);
    }
  });
  fileNotes(s, {"amber", "amber brook", "brook brook amber amber"});
  same("after deletes, rewrites and new rows");
}

// The best 20 against scoring every row, for a table of queries on a store of words
// as unevenly common as a user's: common and rare words alone, in pairs and in
// threes, the same word twice, and time windows; the rows, their order and their
// scores to the bit, through matches and through the walk inside the index alike. As
// written, after rows are removed, after rows are written again shorter and denser,
// and after new rows.
TEST(RecallWordsOnStore, TheBestTwentyOfATableOfQueriesAreThoseOfScoringEveryRowAsRowsComeAndGo) {
  OpenNotesStore s;
  std::mt19937_64 rng(158);
  // Word k about 1 / (k + 1) as common as the commonest.
  std::vector<double> weights;
  for (int k = 0; k < 2000; ++k) weights.push_back(1.0 / (k + 1));
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  const auto text = [&] {
    std::string out;
    const int length = 1 + static_cast<int>(rng() % 80);
    for (int i = 0; i < length; ++i) out += "z" + std::to_string(zipf(rng)) + " ";
    return out;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 6000; ++i) texts.push_back(text());
  fileNotes(s, texts);
  const std::vector<std::string> queries = {
      "z0", "z1", "z2", "z3", "z5", "z8", "z13", "z21", "z0 z1", "z1 z2", "z0 z2", "z3 z4", "z0 z9", "z2 z7",
      "z5 z6", "z0 z1 z2", "z1 z3 z5", "z0 z0", "z4 z4 z1", "z1500", "z1999", "z700", "z1200 z1300", "z1800 z1900",
      "z0 z1500", "z1 z999", "z2 z1700", "z3 z800", "z0 z1 z1600", "z6 z400", "z10 z11", "z12 z30", "z50", "z100",
      "z100 z0", "z40 z41 z42", "z7 z8 z9", "z0 z3 z6 z9", "z14 z15", "z1 z60", "z0 z2 z4", "z9", "z17 z18",
      "z250 z1", "z3 z3", "z2 z2 z2", "z0 z1999", "z5 z55 z555", "z11", "z1 z2 z3 z4 z5"};
  const std::vector<TimeWindow> windows = {TimeWindow(), TimeWindow(Instant(1500), Instant(4200)),
                                           TimeWindow(Instant(5000), std::nullopt)};
  // Every row the expression matches, scored in full (a limit above the rows), in the
  // window, best first, ties by rowid.
  const auto everyRow = [](sql::Connection& c, const RecallIndex::BoundedScoring& b, const TimeWindow& w) {
    std::string score = "recall_bm25_top(note_fts, 1000000";
    sql::Arguments args;
    for (auto n : b.phraseDocuments) {
      score += ", ?";
      args.emplace_back(n);
    }
    args.emplace_back(b.expression);
    std::string sql = "SELECT rowid, -" + score + ") AS s FROM note_fts WHERE note_fts MATCH ?";
    // A plain rowid IN would look each note up in the index one by one.
    if (w.from) {
      sql += " AND +rowid IN (SELECT id FROM note WHERE created_at >= ?)";
      args.emplace_back(w.from->seconds);
    }
    if (w.to) {
      sql += " AND +rowid IN (SELECT id FROM note WHERE created_at <= ?)";
      args.emplace_back(w.to->seconds);
    }
    std::vector<std::pair<std::int64_t, double>> out;
    c.forEach(sql + " ORDER BY s DESC, rowid ASC LIMIT 20", args,
              [&](const sql::Row& r) { out.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
    return out;
  };
  const auto same = [&](const char* when) {
    int walked = 0;
    s.db().read([&](sql::Connection& c) {
      store::RecallRank::install(c);
      for (const auto& q : queries) {
        for (const auto& w : windows) {
          SCOPED_TRACE(q + " " + when + (w.from ? " in a window" : ""));
          const auto words = Match::words(q);
          const auto bounded = RecallIndex::boundScoring(c, RecallTier::note, words, 100000);
          const auto want = everyRow(c, bounded, w);
          const auto got = RecallIndex::matches(c, RecallTier::note, words, 20, w, 100000);
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].owner, want[i].first) << "rank " << i;
            EXPECT_EQ(got[i].score, want[i].second) << "rank " << i;
          }
          const auto inside = RecallIndex::scannedRows(c, RecallTier::note, bounded, 20, w);
          if (!inside) continue;
          ++walked;
          ASSERT_EQ(inside->size(), want.size());
          for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ((*inside)[i].first, want[i].first) << "rank " << i;
            EXPECT_EQ((*inside)[i].second, want[i].second) << "rank " << i;
          }
        }
      }
    });
    return walked;
  };
  EXPECT_GT(same("as written"), 30);
  s.db().write([&](sql::Connection& c) {
    for (std::int64_t id = 1; id < 6000; id += 5) {
      c.execute("DELETE FROM note WHERE id = ?", {id});
      RecallIndex::deleteNote(c, id);
    }
  });
  EXPECT_GT(same("after rows are removed"), 30);
  s.db().write([&](sql::Connection& c) {
    for (std::int64_t id = 3; id < 6000; id += 211) {
      c.execute("UPDATE note SET text = ? WHERE id = ?", {std::string(id % 2 ? "z0 z0 z0 z1" : "z2 z1500 z1500"), id});
      RecallIndex::writeNote(c, id);
    }
  });
  EXPECT_GT(same("after rows are written again"), 30);
  fileNotes(s, {"z0", "z1 z1 z1", "z0 z2 z0 z2", text(), text(), "z1999 z1999 z0"});
  EXPECT_GT(same("after new rows"), 30);
}

// Counting a word's rows inside FTS5 stops at the cap as the statement's count does:
// below, at and above a word's rows, for a word in no row, and for expressions of
// several phrases or from a first row, which keep the statement's count.
TEST(RecallWordsOnStore, AWordsRowsCountedInsideTheIndexStopAtTheCap) {
  OpenNotesStore s;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    texts.push_back("alpha " + std::string(i % 3 == 0 ? "beta " : "") + (i % 50 == 0 ? "gamma gamma" : "w"));
  }
  fileNotes(s, texts);
  s.db().read([&](sql::Connection& c) {
    const auto statement = [&](const std::string& expression, std::int64_t cap, std::int64_t from) {
      return c
          .scalar<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM note_fts WHERE note_fts MATCH ? AND rowid >= ? "
                                "LIMIT ?)",
                                {expression, from, cap})
          .value_or(-1);
    };
    for (const std::string expression :
         {"\"alpha\"", "\"beta\"", "\"gamma\"", "\"nowhere\"", "\"alpha\" OR \"gamma\"", "\"alpha\" AND \"beta\""}) {
      for (const std::int64_t cap : {1, 6, 99, 100, 101, 299, 300, 301, 5000}) {
        for (const auto from : {RecallIndex::anyRow, std::int64_t{150}}) {
          SCOPED_TRACE(expression + " up to " + std::to_string(cap) + (from == RecallIndex::anyRow ? "" : " from 150"));
          EXPECT_EQ(RecallIndex::countUpTo(c, RecallTier::note, expression, cap, from),
                    statement(expression, cap, from == RecallIndex::anyRow ? std::numeric_limits<std::int64_t>::min() : from));
        }
      }
    }
  });
}

// Rows whose words sit anywhere, the last token included, so the shortest length
// the scoring can rule out a row by is often the row's own: the best rows kept are
// still those of scoring every row, for single words, two words and a phrase.
TEST(RecallWordsOnStore, TopScoringKeepsTheBestRowsWhereverTheirWordsSit) {
  auto c = sql::Connection::open(std::nullopt);
  store::RecallRank::install(*c);
  c->execute(RecallIndex::ddl(RecallTier::note));
  c->execute(RecallIndex::vocabularyDDL(RecallTier::note));
  std::mt19937 rng(23);
  for (int i = 1; i <= 2000; ++i) {
    std::vector<std::string> words(2 + rng() % 30);
    for (auto& w : words) w = "w" + std::to_string(rng() % 40);
    const int placed = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < placed; ++k) words[rng() % words.size()] = "alpha";
    if (rng() % 4 == 0) words.back() = "beta";
    if (rng() % 9 == 0) words.insert(words.begin() + static_cast<std::ptrdiff_t>(rng() % words.size()), {"alpha", "beta"});
    std::string body;
    for (const auto& w : words) body += (body.empty() ? "" : " ") + w;
    c->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {std::int64_t{i}, body});
  }
  const auto ranked = [&](const std::string& score, const std::string& expression, std::int64_t limit) {
    std::vector<std::pair<std::int64_t, double>> out;
    c->forEach("SELECT rowid, -" + score + " AS s FROM note_fts WHERE note_fts MATCH ? ORDER BY s DESC, rowid LIMIT ?",
               {expression, limit}, [&](const sql::Row& r) { out.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
    return out;
  };
  for (const std::string expression : {"\"alpha\"", "\"beta\"", "\"alpha\" OR \"beta\"", "\"alpha beta\" OR \"beta\""}) {
    for (const std::int64_t limit : {1, 3, 20, 100}) {
      SCOPED_TRACE(expression + " limit " + std::to_string(limit));
      const auto want = ranked("bm25(note_fts)", expression, limit);
      const auto got = ranked("recall_bm25_top(note_fts, " + std::to_string(limit) + ")", expression, limit);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << "rank " << i;
        EXPECT_DOUBLE_EQ(got[i].second, want[i].second) << "rank " << i;
      }
    }
  }
}

// The walk inside FTS5 reads each row's length from the size records on a handle of
// its own: the best rows and their scores are those of the statement's scoring, which
// reads them through FTS5, to the bit, for one word, words about as common as each
// other, and a common word with a rare one; where the rarest word's rows prove the
// best, for pairs on both sides of where the walk goes first, those rows are the
// same; also once some rows have lost their size
// record (the first row, a run of them, the last), which both take as empty, and for
// every row after them. A size table that is not there fails the walk instead of
// scoring every row as empty.
TEST(RecallWordsOnStore, TheWalkReadsRowsLengthsAsTheStatementDoes) {
  auto c = sql::Connection::open(std::nullopt);
  store::RecallRank::install(*c);
  c->execute(RecallIndex::ddl(RecallTier::note));
  c->execute(RecallIndex::vocabularyDDL(RecallTier::note));
  std::mt19937 rng(31);
  const std::int64_t rows = 3000;
  for (std::int64_t i = 1; i <= rows; ++i) {
    std::string body;
    for (int w = 3 + static_cast<int>(rng() % 60); w > 0; --w) {
      const auto r = rng() % 100;
      if (r < 4) {
        body += "alpha";
      } else if (r < 7) {
        body += "beta";
      } else if (r == 7 && rng() % 20 == 0) {
        body += "rare";
      } else if (r == 8) {
        body += "gamma";
      } else if (r == 9 || r == 10) {
        body += "delta";
      } else {
        body += "w" + std::to_string(rng() % 500);
      }
      body += " ";
    }
    c->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {i, body});
  }
  // The statement's scoring of every row the bounded expression matches.
  const auto statement = [&](const RecallIndex::BoundedScoring& bounded, std::int64_t limit) {
    std::string score = "recall_bm25_top(note_fts, ?";
    sql::Arguments args{limit};
    for (const auto n : bounded.phraseDocuments) {
      score += ", ?";
      args.emplace_back(n);
    }
    args.emplace_back(bounded.expression);
    args.emplace_back(limit);
    std::vector<std::pair<std::int64_t, double>> want;
    c->forEach("SELECT rowid, -" + score + ") AS s FROM note_fts WHERE note_fts MATCH ? ORDER BY s DESC, rowid LIMIT ?",
               args, [&](const sql::Row& r) { want.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
    return want;
  };
  // Where the rarest word's rows prove the best, the rows it leads to are the same too.
  bool whole = true;
  int led = 0;
  const auto compare = [&](const std::string& q) {
    const auto bounded = RecallIndex::boundScoring(*c, RecallTier::note, Match::words(q), 100000);
    for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{20}, std::int64_t{100}}) {
      SCOPED_TRACE(q + ", the best " + std::to_string(limit));
      const auto want = statement(bounded, limit);
      const auto walked = RecallIndex::scannedRows(*c, RecallTier::note, bounded, limit, TimeWindow());
      ASSERT_TRUE(walked);
      EXPECT_EQ(*walked, want);
      if (const auto rarest = RecallIndex::rarestLedRows(*c, RecallTier::note, bounded, limit, TimeWindow());
          rarest && whole) {
        EXPECT_EQ(*rarest, want);
        ++led;
      }
      const auto got = RecallIndex::matches(*c, RecallTier::note, Match::words(q), limit, TimeWindow(), 100000);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].owner, want[i].first) << "rank " << i;
        EXPECT_EQ(got[i].score, want[i].second) << "rank " << i;
      }
    }
  };
  // Pairs on both sides of where the walk goes first: the rarest word's share of the
  // pair's rows from a few hundredths to about a half.
  const std::vector<std::string> queries = {"alpha",       "beta",        "alpha beta",  "alpha rare",
                                            "rare",        "alpha gamma", "alpha delta", "beta delta",
                                            "gamma delta", "beta gamma"};
  for (const auto& q : queries) compare(q);
  EXPECT_GT(led, 0);
  // Words that are distinct tokens never share a position, and the walk takes a row's
  // instances as its distinct positions. Phrases that can share one (a word twice under
  // two spellings the tokenizer folds together, a phrase of two words beside one of
  // them) are walked with their positions compared: both keep the statement's rows.
  // The two rows after the others are where taking shared positions as distinct would
  // pass the best row by: eight instances alone, after the same eight among seven other
  // words, would seem sixteen words long and to score under the first.
  const std::string eight = "alpha alpha alpha alpha alpha alpha alpha alpha";
  c->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {rows + 1, eight + " w1 w2 w3 w4 w5 w6 w7"});
  c->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {rows + 2, eight});
  for (const std::vector<std::string>& terms : std::vector<std::vector<std::string>>{
           {"alpha", "beta"}, {"alpha", "álpha"}, {"beta", "ALPHA", "alpha"}, {"alpha beta", "beta"},
           {"delta", "gamma delta"}}) {
    RecallIndex::BoundedScoring bounded;
    bounded.phraseTerms = terms;
    bounded.expression = FtsQuoting::anyOf(terms);
    for (const auto& t : terms) {
      bounded.phraseDocuments.push_back(
          c->scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE note_fts MATCH ?", {FtsQuoting::anyOf({t})})
              .value_or(0));
    }
    for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{20}, std::int64_t{100}}) {
      SCOPED_TRACE(bounded.expression + ", the best " + std::to_string(limit));
      const auto want = statement(bounded, limit);
      ASSERT_FALSE(want.empty());
      const auto walked = RecallIndex::scannedRows(*c, RecallTier::note, bounded, limit, TimeWindow());
      ASSERT_TRUE(walked);
      EXPECT_EQ(*walked, want);
    }
  }
  whole = false;
  std::vector<std::int64_t> lost = {1, rows};
  for (std::int64_t i = 1200; i < 1240; ++i) lost.push_back(i);
  for (std::int64_t i = 0; i < 30; ++i) lost.push_back(1 + static_cast<std::int64_t>(rng() % rows));
  for (const auto id : lost) c->execute("DELETE FROM note_fts_docsize WHERE id = ?", {id});
  for (const auto& q : queries) compare(q);
  EXPECT_THROW(c->queryOne("SELECT recall_bm25_scan(note_fts, 20, 'nowhere_docsize', 9) FROM note_fts WHERE "
                           "note_fts MATCH 'alpha' LIMIT 1"),
               sql::SQLError);
}

// The walk reads a row's instances from the word's position list itself where the
// distances between them are short, and through FTS5 otherwise: rows on both sides of
// that line (distances of 1 and 16,381 tokens read directly; 16,382 and more, and rows
// with many far instances, through FTS5) keep the statement's rows and scores, which
// FTS5 reads every instance of, to the bit.
TEST(RecallWordsOnStore, TheWalkCountsInstancesAsFts5DoesHoweverFarApartTheyAre) {
  auto c = sql::Connection::open(std::nullopt);
  store::RecallRank::install(*c);
  c->execute(RecallIndex::ddl(RecallTier::note));
  c->execute(RecallIndex::vocabularyDDL(RecallTier::note));
  const auto filler = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "w" + std::to_string(i % 97) + " ";
    return out;
  };
  // Each row: "alpha" at offsets 0, d, 2d, ... (`count` of them), "beta" once at the end.
  struct Spread {
    int distance;
    int count;
  };
  const std::vector<Spread> rows = {{1, 3},     {2, 6},     {125, 2},   {126, 2},     {127, 4},    {300, 3},
                                    {16381, 2}, {16382, 2}, {16383, 2}, {20000, 3},   {40000, 2},  {5, 40}};
  std::int64_t id = 0;
  for (const auto& r : rows) {
    std::string body;
    for (int i = 0; i < r.count; ++i) body += "alpha " + (i + 1 < r.count ? filler(r.distance - 1) : "");
    c->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {++id, body + "beta"});
  }
  for (int i = 0; i < 40; ++i) c->execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {++id, filler(30)});
  for (const std::vector<std::string>& terms : std::vector<std::vector<std::string>>{{"alpha"}, {"alpha", "beta"}}) {
    RecallIndex::BoundedScoring bounded;
    bounded.phraseTerms = terms;
    bounded.expression = FtsQuoting::anyOf(terms);
    std::string score = "recall_bm25_top(note_fts, ?";
    for (const auto& t : terms) {
      bounded.phraseDocuments.push_back(
          c->scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE note_fts MATCH ?", {FtsQuoting::anyOf({t})})
              .value_or(0));
      score += ", ?";
    }
    for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{5}, std::int64_t{100}}) {
      SCOPED_TRACE(bounded.expression + ", the best " + std::to_string(limit));
      sql::Arguments args{limit};
      for (const auto n : bounded.phraseDocuments) args.emplace_back(n);
      args.emplace_back(bounded.expression);
      args.emplace_back(limit);
      std::vector<std::pair<std::int64_t, double>> want;
      c->forEach("SELECT rowid, -" + score + ") AS s FROM note_fts WHERE note_fts MATCH ? ORDER BY s DESC, rowid LIMIT ?",
                 args, [&](const sql::Row& r) { want.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
      ASSERT_EQ(want.size(), std::min<std::size_t>(rows.size(), static_cast<std::size_t>(limit)));
      const auto walked = RecallIndex::scannedRows(*c, RecallTier::note, bounded, limit, TimeWindow());
      ASSERT_TRUE(walked);
      EXPECT_EQ(*walked, want);
    }
  }
}

// Counts kept between reads answer a query asked again without counting, and a write
// to the tier makes the store count afresh: the scores stay bm25's over the index as
// it is now (stale word counts would move every idf).
TEST(RecallWordsOnStore, KeptMatchCountsFollowTheIndex) {
  struct Kept : RecallIndex::MatchCounts {
    std::map<std::tuple<std::string, std::int64_t, std::int64_t>, std::int64_t> counted;
    int asked = 0, answered = 0;
    std::optional<std::int64_t> known(const std::string& e, std::int64_t from, std::int64_t cap) override {
      ++asked;
      const auto it = counted.find({e, from, cap});
      if (it == counted.end()) return std::nullopt;
      ++answered;
      return it->second;
    }
    void learned(const std::string& e, std::int64_t from, std::int64_t cap, std::int64_t n) override {
      counted[{e, from, cap}] = n;
    }
  };
  OpenNotesStore s;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(i % 3 ? "amber w" + std::to_string(i) : "amber brook brook");
  fileNotes(s, texts);
  const auto match = Match::words("amber brook");
  const auto fullSort = [&] {
    return s.db().read([&](sql::Connection& c) {
      std::vector<std::pair<std::int64_t, double>> out;
      c.forEach("SELECT rowid, -bm25(note_fts) AS s FROM note_fts WHERE note_fts MATCH ? ORDER BY s DESC, rowid LIMIT 20",
                {match.string}, [&](const sql::Row& r) { out.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
      return out;
    });
  };
  const auto same = [](const std::vector<RecallMatch>& got, const std::vector<std::pair<std::int64_t, double>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].owner, want[i].first) << "rank " << i;
      EXPECT_NEAR(got[i].score, want[i].second, 1e-12) << "rank " << i;
    }
  };
  // Through the index read itself, with a budget small enough to narrow the words.
  s.db().read([&](sql::Connection& c) {
    Kept kept;
    const auto first = RecallIndex::matches(c, RecallTier::note, match, 20, {}, 50, &kept);
    EXPECT_EQ(kept.answered, 0);
    kept.asked = 0;
    const auto again = RecallIndex::matches(c, RecallTier::note, match, 20, {}, 50, &kept);
    EXPECT_EQ(kept.answered, kept.asked);
    const auto uncounted = RecallIndex::matches(c, RecallTier::note, match, 20, {}, 50);
    ASSERT_EQ(again.size(), uncounted.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].owner, uncounted[i].owner);
      EXPECT_EQ(first[i].owner, uncounted[i].owner);
      EXPECT_DOUBLE_EQ(again[i].score, uncounted[i].score);
    }
  });
  // Through the store, which keeps the counts between its reads.
  same(s.store->recallMatches(RecallTier::note, match, 20), fullSort());
  same(s.store->recallMatches(RecallTier::note, match, 20), fullSort());
  fileNotes(s, std::vector<std::string>(40, "brook"));
  same(s.store->recallMatches(RecallTier::note, match, 20), fullSort());

  // The tier's document count stopped at a ceiling, before and after the whole count is
  // kept, and after notes come and go.
  const auto documentsUpTo = [&](std::int64_t held) {
    for (const std::int64_t cap : {std::int64_t{1}, held - 1, held, held + 1, std::int64_t{100000}}) {
      EXPECT_EQ(s.store->recallDocumentCountUpTo(RecallTier::note, cap), std::min(held, cap)) << "cap " << cap;
    }
  };
  documentsUpTo(340);
  EXPECT_EQ(s.store->recallDocumentCount(RecallTier::note), 340);
  documentsUpTo(340);
  const auto last = fileNotes(s, std::vector<std::string>(5, "amber"));
  documentsUpTo(345);
  s.db().write([&](sql::Connection& c) { RecallIndex::deleteNote(c, last); });
  documentsUpTo(344);
  EXPECT_EQ(s.store->recallDocumentCount(RecallTier::note), 344);
}

TEST(RecallWordsOnStore, TruthReadersAndTheWriterKeepPageCachesLargerThanTheDefault) {
  OpenNotesStore s;
  const auto reader = s.db().read([](sql::Connection& c) { return c.scalar<std::int64_t>("PRAGMA cache_size"); });
  EXPECT_EQ(reader, -std::int64_t{store::EncryptedQueue::truthReaderCacheKiB});
  std::optional<std::int64_t> writer;
  s.db().write([&](sql::Connection& c) { writer = c.scalar<std::int64_t>("PRAGMA cache_size"); });
  EXPECT_LT(writer.value_or(0), -2000) << "the engine's default is 2,000 KiB";
}

// A bulk write that grew the log past its bound folds it back at once; a second one
// soon after is not slowed by another fold and leaves its log long, and once a copy
// has emptied it the next write starts over in the same file rather than cutting it
// back, as the next batch of a bulk write does. (The next write past the fold's
// interval folds such a log to nothing: the pool's own tests show it.)
TEST(RecallWordsOnStore, TheTruthLogIsFoldedBySizeAndKeptForTheNextBatchAfterACopy) {
  quorvan::testing::TempDir dir;
  const auto path = (dir / "truth.db").string();
  auto pool = store::EncryptedQueue::openTruth(path, std::string("log-pass"));
  const auto bulk = [&] {
    pool->write([](sql::Connection& c) {
      c.execute("CREATE TABLE IF NOT EXISTS bulk (id INTEGER PRIMARY KEY, body BLOB)");
      for (int i = 0; i < 1500; ++i) c.execute("INSERT INTO bulk (body) VALUES (randomblob(4000))");
    });
  };
  const auto wal = path + "-wal";
  bulk();
  EXPECT_LE(std::filesystem::file_size(wal), std::uintmax_t{store::EncryptedQueue::truthLogFoldBytes});
  EXPECT_EQ(pool->logFoldsBySize(), 1);
  bulk();
  // Under the engine's copy threshold and within the fold's interval, so still long.
  ASSERT_GT(std::filesystem::file_size(wal), std::uintmax_t{store::EncryptedQueue::truthLogFoldBytes});
  const auto kept = std::filesystem::file_size(wal);
  pool->writeWithoutTransaction([](sql::Connection& c) { c.execute("PRAGMA wal_checkpoint(PASSIVE)"); });
  pool->write([](sql::Connection& c) { c.execute("INSERT INTO bulk (body) VALUES (x'00')"); });
  EXPECT_EQ(std::filesystem::file_size(wal), kept);
  EXPECT_EQ(pool->read([](sql::Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM bulk"); }), 3001);
}


// Every route of the scoring (the rarest word's rows first, the walk inside FTS5, the
// statement) gives the rows and scores of scoring every row, to the bit: words whose
// documents sit on either side of the walk's share, a rarest word with fewer rows than
// the limit, limits from one up, budgets that narrow the scoring or do not, before and
// after a third of the rows are deleted (the running total then stays above the rows).
TEST(RecallWordsOnStore, EveryRouteKeepsTheRowsOfScoringEveryRowAfterDeletes) {
  OpenNotesStore s;
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    std::string text = "f" + std::to_string(i % 37) + " ";
    if (i % 2 == 0) text += "aa ";
    if (i % 3 == 0) text += "aa aa ";
    if (i % 10 == 0) text += "bb ";
    if (i % 7 == 0) text += "dd ";
    if (i == 5 || i == 1200 || i == 3999) text += "cc ";
    for (int k = 0; k < i % 13; ++k) text += "g" + std::to_string(k) + " ";
    texts.push_back(text);
  }
  fileNotes(s, texts);
  const auto check = [&](const char* when) {
    int led = 0, walked = 0;
    s.db().read([&](sql::Connection& c) {
      store::RecallRank::install(c);
      for (const std::string q : {"aa bb", "bb aa", "aa dd", "aa bb dd", "aa cc", "bb cc", "aa bb cc", "cc nowhere", "dd bb",
                                  "aa f3", "bb f3 g9", "cc cc aa"}) {
        for (const std::int64_t budget : {std::int64_t{100000}, std::int64_t{500}, std::int64_t{2}, std::int64_t{0}}) {
          for (const std::int64_t limit : {1, 2, 3, 4, 20, 5000}) {
            SCOPED_TRACE(q + " budget " + std::to_string(budget) + " limit " + std::to_string(limit) + " " + when);
            const auto match = Match::words(q);
            const auto routes = expectEveryRowsScores(c, match, limit, budget);
            led += routes.led;
            walked += routes.walked;
          }
        }
      }
    });
    EXPECT_GT(led, 0) << when;
    EXPECT_GT(walked, 0) << when;
  };
  check("as written");
  s.db().write([&](sql::Connection& c) {
    for (std::int64_t id = 1; id < 4000; id += 3) {
      c.execute("DELETE FROM note WHERE id = ?", {id});
      RecallIndex::deleteNote(c, id);
    }
  });
  check("after deletes");
}
}  // namespace
