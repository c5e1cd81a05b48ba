// The primed read on an in-memory store: card writing byte for byte, the lanes and
// their fall-backs, the found-by labels, shortcuts that survive a failing lane, and
// the deadline of the meaning lane.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QuorvanDaemon/Gateway/Reads/Primer.h"
#include "QuorvanDaemon/Gateway/Reads/ReadFormat.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanFoundations/WallClock.h"

using namespace quorvan;
using namespace quorvan::daemon;
using engine::CandidateKind;
using engine::RankedCard;

namespace {

Instant localTime(const char* day, int h, int m) {
  return Instant(engine::WallClock::span(day)->start.seconds + h * 3600 + m * 60);
}

engine::Moment moment(std::int64_t id, Instant at) {
  engine::Moment m;
  m.id = id;
  m.at = at;
  m.window = engine::WindowID{"com.example.Editor", id};
  m.app = "Editor";
  m.title = "t";
  m.focusState = engine::FocusState::focused;
  return m;
}

struct Fixture {
  std::shared_ptr<engine::InMemoryDataStore> store = std::make_shared<engine::InMemoryDataStore>();
  std::shared_ptr<engine::InMemoryNotesStore> notes = std::make_shared<engine::InMemoryNotesStore>();
  std::vector<RankedCard> words;
  std::atomic<int> wordCalls{0};
  std::string lastQuery;
  std::vector<std::int64_t> lastAsked;
  bool wordsThrow = false;

  Primer primer() {
    Primer p;
    p.reader = store;
    p.notesReader = notes;
    p.wordRank = [this](const std::string& query, const std::vector<std::int64_t>& asked,
                        const std::optional<std::string>&, const std::optional<std::string>&, Instant,
                        engine::DataReader&) {
      ++wordCalls;
      lastQuery = query;
      lastAsked = asked;
      if (wordsThrow) throw std::runtime_error("store gone");
      return words;
    };
    return p;
  }
};

const wire::reply::Primed& primedOf(const Primer::Answer& a) {
  const auto* p = a.response.as<wire::reply::Primed>();
  EXPECT_NE(p, nullptr);
  static wire::reply::Primed none;
  return p ? *p : none;
}

}  // namespace

TEST(ReadFormat, Durations) {
  const std::pair<std::int64_t, const char*> cases[] = {{0, "0s"},    {59, "59s"}, {60, "1m"},      {3599, "59m"},
                                                        {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {7325, "2h 2m"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(ReadFormat::duration(s), text) << s;
}

TEST(Primer, RelativeTimes) {
  Instant noon = localTime("2024-03-15", 12, 0);
  const std::pair<Instant, const char*> cases[] = {
      {Instant(noon.seconds - 30), "just now"},
      {Instant(noon.seconds + 300), "just now"},
      {Instant(noon.seconds - 60), "1 minute ago"},
      {Instant(noon.seconds - 59 * 60), "59 minutes ago"},
      {Instant(noon.seconds - 3600), "1 hour ago"},
      {Instant(noon.seconds - 3 * 3600 - 59), "3 hours ago"},
      {localTime("2024-03-14", 23, 50), "yesterday"},
      {localTime("2024-03-12", 12, 0), "3 days ago"},
      {localTime("2024-03-06", 12, 0), "1 week ago"},
      {localTime("2024-03-01", 12, 0), "2 weeks ago"},
  };
  for (const auto& [at, text] : cases) EXPECT_EQ(Primer::relative(at, noon), text) << text;
  EXPECT_EQ(Primer::relative(localTime("2024-03-14", 23, 50), localTime("2024-03-15", 0, 10)), "yesterday");
}

TEST(Primer, EvidenceInPlainWords) {
  engine::InMemoryDataStore store;
  RankedCard card{"ch:1", CandidateKind::chapter, 1, {"text", "exact words", "recency", "asked for by id"}, {}};
  EXPECT_EQ(Primer::evidence(card, store),
            "the screen wording matched, the screen wording matched, the user was active recently");
  card.why = {};
  EXPECT_EQ(Primer::evidence(card, store), "surfaced from the user's screen history");
  card.why = {"dwell", "gravity", "linkage", "transition"};
  EXPECT_EQ(Primer::evidence(card, store),
            "the user was focused here, a place the user keeps returning to, linked to what the user asked about, "
            "part of the user's same work session");
}

TEST(Primer, CardsAreWrittenByteForByte) {
  Fixture f;
  Instant start = localTime("2024-03-01", 9, 5), end = localTime("2024-03-01", 10, 40);
  f.store->append(moment(7, start));
  f.store->close(7, 3000);
  f.store->reconcileChapters({engine::DistChapter{"ch:1", {7}, engine::ChapterKind::work, start, end, true,
                                                  engine::TitleState::titled("Fixing the build"), {}, 3000},
                              engine::DistChapter{"ch:2", {}, engine::ChapterKind::work, start, end, true,
                                                  engine::TitleState::pending(), {}, 0}});
  Instant created = localTime("2024-03-02", 8, 0), edited = localTime("2024-03-03", 17, 30);
  auto noteID = f.notes->write("Deploys go through the staging gate first.\nMore.", "they asked twice", "claude",
                               "rule", "/", created);
  f.notes->edit(noteID, std::nullopt, std::string("they asked twice"), edited);
  Instant now = localTime("2024-03-03", 18, 0);

  auto p = f.primer();
  auto chapter = p.hydrate({"ch:1", CandidateKind::chapter, 1, {"recency"}, {}}, now);
  ASSERT_TRUE(chapter);
  EXPECT_EQ(*chapter, (wire::PrimeCard{"2024-03-01 09:05–10:40", "2 days ago", "50m", "Fixing the build",
                                       "the user was active recently", "ch:1"}));
  EXPECT_EQ(p.hydrate({"ch:2", CandidateKind::chapter, 1, {}, {}}, now)->gist, "(untitled scene)");
  EXPECT_FALSE(p.hydrate({"ch:9", CandidateKind::chapter, 1, {}, {}}, now));

  auto note = p.hydrate({"m:" + std::to_string(noteID), CandidateKind::note, 1, {}, {}}, now);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->when, "edited 2024-03-03 17:30");
  EXPECT_EQ(note->whenRelative, "30 minutes ago");
  EXPECT_EQ(note->chapter, "[rule] by claude");
  EXPECT_EQ(note->evidence, "a memory the user's AI saved — why: they asked twice");
  EXPECT_EQ(note->grabId, "m:" + std::to_string(noteID));
  EXPECT_FALSE(p.hydrate({"m:x", CandidateKind::note, 1, {}, {}}, now));
  p.notesReader = nullptr;
  EXPECT_FALSE(p.hydrate({"m:" + std::to_string(noteID), CandidateKind::note, 1, {}, {}}, now));
}

TEST(Primer, NothingToLookForAndAskedIds) {
  Fixture f;
  auto p = f.primer();
  auto empty = p.answer("the and of", std::nullopt, std::nullopt, Instant(1e9));
  EXPECT_TRUE(primedOf(empty).cards.empty());
  EXPECT_TRUE(primedOf(empty).distilled);
  EXPECT_EQ(f.wordCalls, 0);

  auto id = f.notes->write("a note", "why", "claude", Instant(1e9));
  f.words = {{"m:" + std::to_string(id), CandidateKind::note, 1, {std::string(engine::PrimeAskedIDs::why)}, {}},
             {"ch:gone", CandidateKind::chapter, 1, {}, {}}};
  auto asked = p.answer("m:" + std::to_string(id), std::nullopt, std::nullopt, Instant(1e9 + 10));
  EXPECT_EQ(f.lastAsked, std::vector<std::int64_t>{id});
  EXPECT_EQ(primedOf(asked).cards.size(), 1u);  // the gone chapter is left out with its label
  EXPECT_EQ(asked.foundBy, std::vector<std::string>{"asked"});
  EXPECT_FALSE(primedOf(asked).justEnded);
}

TEST(Primer, FilledTopsUpWithNotesOnly) {
  auto card = [](std::string id, CandidateKind k) { return RankedCard{std::move(id), k, 1, {}, {}}; };
  std::vector<RankedCard> meaning{card("m:1", CandidateKind::note), card("m:2", CandidateKind::note),
                                  card("m:3", CandidateKind::note)};
  std::vector<RankedCard> words{card("m:2", CandidateKind::note), card("ch:1", CandidateKind::chapter)};
  for (int i = 4; i < 10; ++i) words.push_back(card("m:" + std::to_string(i), CandidateKind::note));
  auto merged = Primer::filled(meaning, words);
  ASSERT_EQ(merged.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& c : merged) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m:1", "m:2", "m:3", "m:4", "m:5", "m:6", "m:7"}));
}

TEST(Primer, TheMeaningLaneFallsBackWithoutHoldingThePrime) {
  Fixture f;
  auto p = f.primer();
  auto stamps = std::make_shared<engine::ServeStamps>();
  engine::ServeStamps::Bind bind(stamps);

  // An index with nothing loaded cannot answer: the word lane answers alone.
  p.fingerprints = engine::MemoryFingerprints::make();
  p.embed = [](const ClampedPrompt&) { return std::optional<std::vector<float>>(); };
  p.answer("deploy staging gate", std::nullopt, std::nullopt, Instant(1e9));
  EXPECT_EQ(stamps->fingerprintFallback(), engine::FingerprintFallback::empty);
  EXPECT_FALSE(stamps->fingerprintAsked());
  EXPECT_EQ(f.wordCalls, 1);
  EXPECT_EQ(f.lastQuery, "deploy staging gate");

  auto loaded = engine::MemoryFingerprints::make();
  loaded->load({{1, std::vector<float>(768, 0.036f)}});
  p.fingerprints = loaded;
  auto down = std::make_shared<engine::ServeStamps>();
  {
    engine::ServeStamps::Bind inner(down);
    p.answer("deploy staging gate", std::nullopt, std::nullopt, Instant(1e9));
  }
  EXPECT_EQ(down->fingerprintFallback(), engine::FingerprintFallback::down);
  EXPECT_TRUE(down->fingerprintAsked());

  // A slow embedding is cut off at the deadline and the late vector is dropped.
  p.tuning.fingerprintDeadline = 0.01;
  p.embed = [](const ClampedPrompt&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::optional<std::vector<float>>(std::vector<float>(768, 0.036f));
  };
  auto late = std::make_shared<engine::ServeStamps>();
  auto start = std::chrono::steady_clock::now();
  {
    engine::ServeStamps::Bind inner(late);
    p.answer("deploy staging gate", std::nullopt, std::nullopt, Instant(1e9));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(late->fingerprintFallback(), engine::FingerprintFallback::deadline);
  EXPECT_EQ(f.wordCalls, 3);
}

TEST(Primer, TheMeaningLanesWalledCountReachesTheServesStamps) {
  Fixture f;
  auto p = f.primer();
  const auto home = f.notes->write("deploy notes kept at home", "", "w", "note", "/home", Instant(1));
  auto loaded = engine::MemoryFingerprints::make();
  loaded->load({{home, std::vector<float>(768, 0.036f)}});
  p.fingerprints = loaded;
  p.tuning.fingerprintDeadline = 5;
  p.embed = [](const ClampedPrompt&) { return std::optional<std::vector<float>>(std::vector<float>(768, 0.036f)); };
  auto stamps = std::make_shared<engine::ServeStamps>();
  {
    engine::ServeStamps::Bind bind(stamps);
    p.answer("deploy staging gate", std::string("/code"), std::nullopt, Instant(1e9));
  }
  EXPECT_EQ(stamps->fingerprintFallback(), std::nullopt);
  EXPECT_EQ(stamps->fingerprintWalled(), 1);  // the lane ran on the deadline helper's thread
}

TEST(Primer, AFailingLaneStillDeliversAFiredShortcut) {
  Fixture f;
  f.wordsThrow = true;
  auto p = f.primer();
  EXPECT_THROW(p.answer("deploy staging", std::nullopt, std::nullopt, Instant(1e9)), std::runtime_error);

  wire::ShortcutInjection fired = wire::ShortcutInjection::Fired{"standup", "Write my standup", std::nullopt};
  p.shortcuts = [&](const std::string&, const std::optional<std::string>&, Instant) { return fired; };
  auto answer = p.answer("\\standup deploy staging", std::nullopt, std::nullopt, Instant(1e9));
  EXPECT_EQ(primedOf(answer).shortcut, fired);
  EXPECT_TRUE(primedOf(answer).cards.empty());

  p.shortcuts = [](const std::string&, const std::optional<std::string>&, Instant)
      -> std::optional<wire::ShortcutInjection> { throw std::runtime_error("notes gone"); };
  EXPECT_THROW(p.answer("deploy staging", std::nullopt, std::nullopt, Instant(1e9)), std::runtime_error);
  f.wordsThrow = false;
  auto unreadable = p.answer("deploy staging", std::nullopt, std::nullopt, Instant(1e9));
  EXPECT_EQ(primedOf(unreadable).shortcut, wire::ShortcutInjection(wire::ShortcutInjection::Unreadable{"read-failed"}));
}

#include "QuorvanDaemon/Gateway/Reads/PrimeShortcuts.h"

TEST(PrimeShortcuts, BlocksByRequest) {
  engine::InMemoryDataStore store;
  engine::InMemoryNotesStore notes;
  notes.write("Write my standup from today's work.", "asked", "claude", "shortcut", "/",
              engine::NoteFilters{{"name", engine::FilterValue::string("Standup")}}, std::string("Daily standup"),
              Instant(10));
  auto resolve = [&](const std::string& prompt, engine::NotesReader* n = nullptr) {
    return PrimeShortcuts::resolve(prompt, std::nullopt, n ? n : &notes, store, "1.2.3", "45");
  };
  auto stamps = std::make_shared<engine::ServeStamps>();
  engine::ServeStamps::Bind bind(stamps);

  EXPECT_EQ(resolve("what did I do"), std::nullopt);
  EXPECT_EQ(stamps->shortcut(), engine::ServeStamps::Duration::zero());
  EXPECT_EQ(resolve("\\standup  for Ada "),
            wire::ShortcutInjection(
                wire::ShortcutInjection::Fired{"standup", "Write my standup from today's work.", std::string("for Ada")}));
  EXPECT_EQ(resolve("\\nothing"), std::nullopt);
  EXPECT_GT(stamps->shortcut(), engine::ServeStamps::Duration::zero());

  const std::vector<wire::ShortcutRow> rows{{"standup", "Daily standup", 1}};
  EXPECT_EQ(resolve("\\"), wire::ShortcutInjection(wire::ShortcutInjection::List{rows, std::nullopt, std::nullopt}));
  EXPECT_EQ(resolve("\\? ghost"),
            wire::ShortcutInjection(wire::ShortcutInjection::List{
                rows, std::nullopt, wire::ShortcutDetail{"ghost", std::nullopt, "", 0}}));
  EXPECT_EQ(resolve("\\? standup"),
            wire::ShortcutInjection(wire::ShortcutInjection::List{
                rows, std::nullopt,
                wire::ShortcutDetail{"standup", std::string("Daily standup"), "Write my standup from today's work.", 1}}));
  auto card = resolve("?");
  const auto* list = std::get_if<wire::ShortcutInjection::List>(&card->value);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->card);
  EXPECT_EQ(list->card->scope, "/");
  EXPECT_EQ(list->card->version, "1.2.3");
  EXPECT_EQ(list->card->build, "45");
  EXPECT_EQ(PrimeShortcuts::resolve("\\standup", std::nullopt, nullptr, store, "v", "b"), std::nullopt);
}
