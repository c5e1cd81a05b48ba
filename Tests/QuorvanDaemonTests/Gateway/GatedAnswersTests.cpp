// While setup is unfinished the daemon captures nothing, and an agent asking the read
// door is told so instead of "No matches" or "Nothing recorded"; whatever the store does
// hold (a memory filed before setup was finished) is still answered, and every other
// state of the daemon keeps the plain empty answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Reads/AssembledReads.h"
#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanDaemon/Liveness.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::testing {
namespace {

using wire::ReadRequest;

struct GatedCase {
  const char* name;
  std::optional<std::string> health;  // the daemon's health verdict (none: healthy)
  bool holdsACard;                    // the search finds one card
  bool toldSetupUnfinished;           // the answer is the setup sentence
};

std::string gatedText(const wire::GatewayResponse& r) {
  if (const auto* t = std::get_if<wire::reply::Text>(&r.value)) return t->value;
  if (const auto* c = std::get_if<wire::reply::Cards>(&r.value)) return "cards:" + std::to_string(c->value.size());
  if (const auto* p = std::get_if<wire::reply::Primed>(&r.value)) return "cards:" + std::to_string(p->cards.size());
  return "other";
}

// The prompt hook's read: one memory card, or none.
struct PrimedStandIn final : daemon::SecondReads {
  bool holdsACard = false;
  Reply primed(const wire::ReadRequest::Primed&, Instant) override {
    wire::reply::Primed out;
    if (holdsACard) out.cards.push_back(wire::PrimeCard{});
    return out;
  }
};

// Health is one line whatever a stored row held: a row id or a failing lane's text with a
// line break or a terminal's escape in it is shown escaped, never obeyed.
TEST(GatewayGatedAnswers, HealthShowsTheTextOfAStoredRowWithItsControlCharactersEscaped) {
  store::UnreadableRows::forget();
  store::UnreadableRows::note("rule:u10\nall rules read \xE2\x80\xA6\x1b[2J", "could not decode column \"value\"");
  daemon::GatewayRead read;
  read.healthVerdict = [] { return std::optional<std::string>("the store fails: search (no such row \x1b]0;x\x07)"); };
  const auto reply = read.health();
  const auto* text = reply.as<wire::reply::Text>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value.find_first_of("\n\r\x1b\x07"), std::string::npos) << text->value;
  EXPECT_NE(text->value.find("rule:u10\\nall rules read \xE2\x80\xA6\\x1b[2J"), std::string::npos) << text->value;
  EXPECT_NE(text->value.find("(no such row \\x1b]0;x\\x07)"), std::string::npos) << text->value;
  store::UnreadableRows::forget();
}

TEST(GatewayGatedAnswers, SearchGrepDayAndHookSaySetupIsUnfinishedOnlyWhileItIs) {
  const std::string unfinished(grants::GrantGate::setupUnfinishedReason);
  const std::string sentence(daemon::GatewayRead::notRecordingYet);
  const std::vector<GatedCase> cases = {
      {"setup unfinished, nothing found", unfinished, false, true},
      {"setup unfinished, a memory found", unfinished, true, false},
      {"healthy, nothing found", std::nullopt, false, false},
      {"paused, nothing found", std::string("recording paused (resumes 3:00 PM)"), false, false},
      {"screen recording missing", std::string("Screen Recording not granted"), false, false},
      {"the sentence's words in another reason", "unhealthy: " + unfinished, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayFixture g;
    daemon::GatewayRead read;
    read.reader = g.store;
    read.notesReader = g.store->notesStore();
    read.healthVerdict = [&c] { return c.health; };
    auto ranked = [&c] {
      std::vector<engine::RankedCard> out;
      if (c.holdsACard) out.push_back(engine::RankedCard{"note-1", engine::CandidateKind::note, 1.0, {}, {}});
      return out;
    };
    read.rank = [ranked](const std::string&, engine::Instant, engine::DataReader&, engine::TimeWindow) {
      return ranked();
    };
    read.keywordRank = [ranked](const std::string&, engine::DataReader&, engine::TimeWindow) { return ranked(); };
    read.hydrate = [](const engine::RankedCard& r, const std::string&) {
      wire::Card card;
      card.kind = "note";
      card.id = r.id;
      return std::optional<wire::Card>(card);
    };
    auto primedReads = std::make_shared<PrimedStandIn>();
    primedReads->holdsACard = c.holdsACard;
    read.second = primedReads;
    const engine::Instant now(g.now);
    const auto search = gatedText(read.handle(ReadRequest{ReadRequest::Recall{"ibex", {}, {}}}, now));
    const auto grep = gatedText(read.handle(ReadRequest{ReadRequest::Grep{"ibex", {}, {}}}, now));
    const auto day = gatedText(read.handle(ReadRequest{ReadRequest::GetDay{"2026-01-05"}}, now));
    const auto dayCard = gatedText(read.handle(ReadRequest{ReadRequest::DayCard{"2026-01-05"}}, now));
    ReadRequest::Primed prompt;
    prompt.prompt = "what did I change in the importer";
    const auto hook = gatedText(read.serve(ReadRequest{prompt}, now));
    if (c.toldSetupUnfinished) {
      EXPECT_EQ(search, sentence);
      EXPECT_EQ(grep, sentence);
      EXPECT_EQ(hook, sentence);
    } else {
      EXPECT_EQ(search, c.holdsACard ? "cards:1" : "cards:0");
      EXPECT_EQ(grep, c.holdsACard ? "cards:1" : "cards:0");
      EXPECT_EQ(hook, c.holdsACard ? "cards:1" : "cards:0");
    }
    // The store holds no chapter and no day: the day reads are empty in every case.
    const bool dayTold = c.health == unfinished;
    EXPECT_EQ(day, dayTold ? sentence : "Nothing recorded on 2026-01-05.");
    EXPECT_EQ(dayCard, dayTold ? sentence : "Nothing recorded on 2026-01-05.");
  }
}

// An agent's empty answer tells setup is unfinished whatever reason ranks first in
// health, and an answer over a store that is lost or not open says so (as a failure),
// never "No matches" or "Nothing recorded"; a healthy or merely paused daemon keeps the
// plain empty answers.
TEST(GatewayGatedAnswers, EmptyAnswersTellSetupAndAStoreThatCannotAnswerWhateverRanksFirst) {
  const std::string setup(daemon::GatewayRead::notRecordingYet);
  struct Case {
    const char* name;
    daemon::LivenessState state;
    bool toldSetup;
    std::optional<std::string> trouble;  // the words of the store's trouble, when told
  };
  daemon::LivenessState unfinished;
  unfinished.setupUnfinished = true;
  unfinished.screenRecordingGranted = unfinished.accessibilityGranted = true;
  daemon::LivenessState notOpen = unfinished;
  notOpen.allStoresOpen = false;
  notOpen.storesReason = "the store could not be opened: disk I/O error";
  daemon::LivenessState lost = unfinished;
  lost.truthFileLost = "the memory store this computer kept was lost";
  daemon::LivenessState notOpenSetUp = notOpen;
  notOpenSetUp.setupUnfinished = false;
  daemon::LivenessState lostSetUp = lost;
  lostSetUp.setupUnfinished = false;
  daemon::LivenessState healthy = unfinished;
  healthy.setupUnfinished = false;
  daemon::LivenessState paused = healthy;
  paused.paused = true;
  const std::vector<Case> cases = {
      {"setup unfinished alone", unfinished, true, std::nullopt},
      {"setup unfinished under a store that is not open", notOpen, true, "disk I/O error"},
      {"setup unfinished under a lost store's marker", lost, true, "was lost"},
      {"a store that is not open, setup finished", notOpenSetUp, false, "disk I/O error"},
      {"a lost store, setup finished", lostSetUp, false, "was lost"},
      {"healthy", healthy, false, std::nullopt},
      {"paused", paused, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayFixture g;
    daemon::GatewayRead read;
    read.reader = g.store;
    read.notesReader = g.store->notesStore();
    const auto health = daemon::Liveness::evaluate(c.state);
    read.healthVerdict = [health] { return health.unhealthyReason; };
    read.healthFacts = [health] { return health; };
    read.rank = [](const std::string&, engine::Instant, engine::DataReader&, engine::TimeWindow) {
      return std::vector<engine::RankedCard>{};
    };
    read.keywordRank = [](const std::string&, engine::DataReader&, engine::TimeWindow) {
      return std::vector<engine::RankedCard>{};
    };
    auto second = std::make_shared<daemon::AssembledReads>(read, nullptr, daemon::PrimedRead{});
    read.second = second;
    const engine::Instant now(g.now);
    ReadRequest::Primed prompt;
    prompt.prompt = "what did I change in the importer";
    const std::vector<std::pair<const char*, ReadRequest>> asks = {
        {"memory_get_relevant", ReadRequest{prompt}},
        {"search", ReadRequest{ReadRequest::Recall{"ibex", {}, {}}}},
        {"grep", ReadRequest{ReadRequest::Grep{"ibex", {}, {}}}},
        {"day_get", ReadRequest{ReadRequest::GetDay{"2026-01-05"}}},
        {"meeting_list", ReadRequest{ReadRequest::MeetingList{"2026-01-05", {}, {}}}},
        {"meeting_search", ReadRequest{ReadRequest::MeetingSearch{"ibex", {}, {}, {}, {}}}},
        {"day_get_hours_by_app", ReadRequest{ReadRequest::DayPresence{"2026-01-05", {}}}},
        {"memory_get_by_type", ReadRequest{ReadRequest::GetByType{"decision"}}},
        {"memory_list_types", ReadRequest{ReadRequest::ListTypes{}}},
        {"storage_get_stats", ReadRequest{ReadRequest::StorageStats{}}},
        {"grab", ReadRequest{ReadRequest::Grab{"m:99"}}},
        {"moment_get", ReadRequest{ReadRequest::GetMoment{"0"}}},
        {"chapter_get", ReadRequest{ReadRequest::GetChapter{"c:1"}}},
        {"entity_get", ReadRequest{ReadRequest::GetEntity{"Larkspur"}}},
    };
    // The prompt hook's read (memory_get_relevant) over a primer that finds nothing.
    daemon::GatewayRead hookRead = read;
    hookRead.second = std::make_shared<PrimedStandIn>();
    for (const auto& [verb, ask] : asks) {
      SCOPED_TRACE(verb);
      const bool hook = std::holds_alternative<ReadRequest::Primed>(ask.value);
      // Through the door's entry, as the gateway sends each read.
      const auto r = (hook ? hookRead : read).serve(ask, now);
      std::string said;
      if (const auto* t = std::get_if<wire::reply::Text>(&r.value)) said = t->value;
      if (const auto* f = std::get_if<wire::reply::Failure>(&r.value)) said = f->message;
      if (const auto* p = std::get_if<wire::reply::Presence>(&r.value)) said = p->notice.value_or("");
      EXPECT_EQ(said.find(setup) != std::string::npos, c.toldSetup) << said;
      if (c.trouble) {
        EXPECT_NE(said.find(*c.trouble), std::string::npos) << said;
        // The hook's answer is text the agent reads: never a failure it would drop.
        if (!std::holds_alternative<wire::reply::Presence>(r.value) && !hook) {
          EXPECT_TRUE(std::holds_alternative<wire::reply::Failure>(r.value)) << said;
        }
      } else if (!c.toldSetup) {
        EXPECT_EQ(said.find("cannot read"), std::string::npos) << said;
      }
    }
  }
}

// The figures and the lookups an agent asks for before setup is finished: "0 moments",
// "too early to judge" and an id that finds nothing say first that nothing has been
// captured yet; once setup is finished (or while merely paused) they stand as they are.
struct FiguresStandIn final : daemon::SecondReads {
  Reply storageStats(const wire::ReadRequest::StorageStats&) override { return Reply::text("0 moments · 2 memories"); }
  Reply recallStats(const wire::ReadRequest::RecallStats&, Instant) override {
    return Reply::text("too early to judge · 0 prompts so far");
  }
  Reply grab(const wire::ReadRequest::Grab&, Instant) override { return wire::reply::Thing{{std::nullopt}}; }
};

TEST(GatewayGatedAnswers, FiguresAndLookupsSaySetupIsUnfinishedOnlyWhileItIs) {
  const std::string setup(daemon::GatewayRead::notRecordingYet);
  struct Case {
    const char* name;
    bool setupUnfinished;
    std::optional<std::string> health;
  };
  const std::vector<Case> cases = {
      {"setup unfinished", true, std::string(grants::GrantGate::setupUnfinishedReason)},
      {"healthy", false, std::nullopt},
      {"paused", false, std::string("recording paused (resumes 3:00 PM)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayFixture g;
    daemon::GatewayRead read;
    read.reader = g.store;
    read.notesReader = g.store->notesStore();
    daemon::Health health;
    health.unhealthyReason = c.health;
    health.setupUnfinished = c.setupUnfinished;
    read.healthVerdict = [health] { return health.unhealthyReason; };
    read.healthFacts = [health] { return health; };
    read.second = std::make_shared<FiguresStandIn>();
    const engine::Instant now(g.now);
    const std::vector<std::pair<ReadRequest, std::string>> asks = {
        {ReadRequest{ReadRequest::StorageStats{}}, "0 moments · 2 memories"},
        {ReadRequest{ReadRequest::RecallStats{}}, "too early to judge · 0 prompts so far"},
        {ReadRequest{ReadRequest::Grab{"m:99"}}, ""},
    };
    for (const auto& [ask, plain] : asks) {
      const auto r = read.serve(ask, now);
      const auto* t = std::get_if<wire::reply::Text>(&r.value);
      if (c.setupUnfinished) {
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->value.starts_with(setup)) << t->value;
        // The figures themselves stay beside the sentence.
        EXPECT_NE(t->value.find(plain), std::string::npos) << t->value;
      } else if (plain.empty()) {
        EXPECT_TRUE(std::holds_alternative<wire::reply::Thing>(r.value));
      } else {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->value, plain);
      }
    }
  }
}

// A store that holds what was captured before setup was unfinished again (a cancelled
// install kept its memory): the answers while gated never say that nothing has been
// captured, whether they found something or nothing; an empty store still may.
TEST(GatewayGatedAnswers, AStoreHoldingMomentsIsNeverSaidToHoldNothing) {
  for (const bool holds : {false, true}) {
    SCOPED_TRACE(holds ? "the store holds moments" : "the store holds none");
    GatewayFixture g;
    daemon::GatewayRead read;
    read.reader = g.store;
    read.notesReader = g.store->notesStore();
    daemon::Health health;
    health.unhealthyReason = std::string(grants::GrantGate::setupUnfinishedReason);
    health.setupUnfinished = true;
    read.healthVerdict = [health] { return health.unhealthyReason; };
    read.healthFacts = [health] { return health; };
    read.holdsCaptured = [holds] { return holds; };
    read.second = std::make_shared<FiguresStandIn>();
    read.keywordRank = [](const std::string&, engine::DataReader&, engine::TimeWindow) {
      return std::vector<engine::RankedCard>{};
    };
    const engine::Instant now(g.now);
    const std::string expected(holds ? daemon::GatewayRead::notRecordingNow : daemon::GatewayRead::notRecordingYet);
    for (const auto& ask : {ReadRequest{ReadRequest::StorageStats{}}, ReadRequest{ReadRequest::Grep{"ibex", {}, {}}}}) {
      const auto text = gatedText(read.serve(ask, now));
      EXPECT_TRUE(text.starts_with(expected)) << text;
      EXPECT_EQ(text.find("nothing has been captured") != std::string::npos, !holds) << text;
    }
  }
}

// The stats over a store that reads while the databases beside it do not (frames or
// reel under another key): the store's own figures, with the trouble named after them;
// over a lost store, never another store's figures.
TEST(GatewayGatedAnswers, StorageStatsServeTheStoreAndNameWhatBesideItDoesNotRead) {
  daemon::LivenessState state;
  state.screenRecordingGranted = state.accessibilityGranted = true;
  daemon::LivenessState besideUnread = state;
  besideUnread.allStoresOpen = false;
  besideUnread.storesReason = "the frames database could not be opened: file is not a database";
  daemon::LivenessState lost = state;
  lost.truthFileLost = "the memory store this computer kept was lost";
  struct Case {
    const char* name;
    daemon::LivenessState state;
    bool figures;  // the store's own figures are served
  };
  for (const auto& c : {Case{"healthy", state, true}, Case{"the databases beside the store unread", besideUnread, true},
                        Case{"a lost store", lost, false}}) {
    SCOPED_TRACE(c.name);
    GatewayFixture g;
    g.store->notesStore()->write("the ibex cluster is the staging one", "ops", "claude", engine::Instant(g.now));
    daemon::GatewayRead read;
    read.reader = g.store;
    read.notesReader = g.store->notesStore();
    const auto health = daemon::Liveness::evaluate(c.state);
    read.healthVerdict = [health] { return health.unhealthyReason; };
    read.healthFacts = [health] { return health; };
    read.second = std::make_shared<daemon::AssembledReads>(read, nullptr, daemon::PrimedRead{});
    const auto r = read.serve(ReadRequest{ReadRequest::StorageStats{}}, engine::Instant(g.now));
    const auto* text = std::get_if<wire::reply::Text>(&r.value);
    ASSERT_EQ(text != nullptr, c.figures) << gatedText(r);
    if (!text) continue;
    EXPECT_NE(text->value.find("memories: 1 saved"), std::string::npos) << text->value;
    EXPECT_EQ(text->value.find("not read now: the frames database") != std::string::npos, !c.state.allStoresOpen)
        << text->value;
  }
}

}  // namespace
}  // namespace quorvan::testing
