// Meeting lines as agents read them, and whether the onboarding order still stands.
#include <gtest/gtest.h>

#include <set>

#include "QuorvanDaemon/Gateway/Reads/MeetingLines.h"
#include "QuorvanDaemon/Gateway/Reads/OnboardingOrder.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanFoundations/WallClock.h"

using namespace quorvan;
using namespace quorvan::daemon;

TEST(MeetingLines, LabelsTextAndDurations) {
  auto n = MeetingLines::speakerNMap({"b1", "b2", "b1"});
  EXPECT_EQ(n, (std::map<std::string, std::string>{{"b1", "Speaker 3"}, {"b2", "Speaker 2"}}));
  auto line = [&](std::string stream, std::optional<std::string> speaker, std::optional<std::string> bucket) {
    engine::Utterance u{"m", engine::Instant(1000), std::move(stream), std::move(speaker), "one\r\ntwo", 1,
                        std::move(bucket)};
    return MeetingLines::transcriptLine(u, n, false);
  };
  EXPECT_EQ(line("them", std::string("Ada"), std::string("b2")), "Ada: one  two");
  EXPECT_EQ(line("them", std::nullopt, std::string("b2")), "Speaker 2: one  two");
  EXPECT_EQ(line("me", std::nullopt, std::string("zz")), "You: one  two");
  EXPECT_EQ(line("them", std::nullopt, std::nullopt), "Unknown: one  two");
  engine::Utterance timed{"m", engine::Instant(1000), "me", std::nullopt, "hi", 1, std::nullopt};
  EXPECT_EQ(MeetingLines::transcriptLine(timed, n, true), engine::WallClock::hhmmss(engine::Instant(1000)) + " You: hi");

  const std::pair<std::int64_t, const char*> durations[] = {
      {-5, "-5s"}, {59, "59s"}, {60, "1m"}, {600, "10m"}, {3599, "59m"}, {3600, "1h00m"}, {3720, "1h02m"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(MeetingLines::duration(s), text) << s;
}

namespace {
struct ThrowingNotes : engine::NotesReader {
  std::optional<engine::Note> note(std::int64_t) override { return std::nullopt; }
  std::vector<engine::Note> listByKind(const std::string&, const std::optional<std::string>&,
                                       const std::optional<engine::NoteFilters>&) override {
    throw std::runtime_error("locked");
  }
};
}  // namespace

TEST(OnboardingOrder, StandsUntilARootMemorySettlesIt) {
  using S = OnboardingOrder::Standing;
  engine::InMemoryNotesStore notes;
  EXPECT_EQ(OnboardingOrder::standing(&notes), S::owed);
  EXPECT_EQ(OnboardingOrder::standing(nullptr), S::settled);
  auto write = [&](std::string path, engine::FilterValue phase) {
    notes.write("setup", "why", "claude", "onboarding", path, engine::NoteFilters{{"phase", phase}}, engine::Instant(1));
  };
  write("/code", engine::FilterValue::string("declined"));
  write("/", engine::FilterValue{true});
  write("/", engine::FilterValue::string("in progress"));
  EXPECT_EQ(OnboardingOrder::standing(&notes), S::owed);
  write("/", engine::FilterValue::string(" Done "));
  write("/", engine::FilterValue::string("started"));
  EXPECT_EQ(OnboardingOrder::standing(&notes), S::settled);
  ThrowingNotes broken;
  EXPECT_EQ(OnboardingOrder::standing(&broken), S::settled);
  EXPECT_NE(OnboardingOrder::sentence().find("/.quorvan/runbooks/setup.md step by step"), std::string::npos);
}

#include "QuorvanDaemon/Gateway/Reads/DayReads.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"

// The Stats apps list never shows the product itself, by any name an earlier version
// kept its windows under; everything else is listed.
TEST(DayReads, TheAppsListLeavesOutTheProductsOwnWindows) {
  engine::InMemoryDataStore store;
  const double start = engine::WallClock::span("2024-03-15")->start.seconds;
  const auto now = engine::Instant(start + 12 * 3600);
  struct Case {
    const char* app;
    const char* bundle;
    bool listed;
  } cases[] = {
      {"Quorvan", "Quorvan", false},
      {"Settings", "quorvan-settings", false},
      {"quorvan-menu", "quorvan-menu", false},
      {"Memories", "dev.quorvan.quorvan.settings", false},
      {"Almanac", "Almanac", true},
      {"QuorvanFan", "QuorvanFan", true},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    engine::Moment m{.id = id, .at = engine::Instant(start + 3600 + 100 * static_cast<double>(id)), .app = c.app,
                     .bundleID = std::string(c.bundle), .title = "t", .dwellAttended = 30};
    store.append(m);
    ++id;
  }
  const auto reply = DayReads::dayHoursByApp(store, "today", std::nullopt, now);
  const auto* p = reply.as<wire::reply::Presence>();
  ASSERT_NE(p, nullptr);
  std::set<std::string> listed;
  for (const auto& a : p->presence.apps) listed.insert(a.app);
  for (const auto& c : cases) EXPECT_EQ(listed.count(c.app), c.listed ? 1u : 0u) << c.app;
}

TEST(DayReads, DaysAreResolvedAndBadOnesRefused) {
  engine::InMemoryDataStore store;
  auto now = engine::Instant(engine::WallClock::span("2024-03-15")->start.seconds + 12 * 3600);

  auto presence = DayReads::dayHoursByApp(store, " Today ", std::string("Slack"), now);
  const auto* p = presence.as<wire::reply::Presence>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->presence.day, "2024-03-15");
  EXPECT_TRUE(p->presence.apps.empty());
  EXPECT_EQ(p->presence.active, 0);
  EXPECT_EQ(p->app, "Slack");

  EXPECT_EQ(DayReads::dayWeb(store, "last week", now),
            wire::GatewayResponse::failure("unrecognized day 'last week' — use YYYY-MM-DD, today, or yesterday"));
  EXPECT_EQ(DayReads::spanHoursByApp(store, "2024-03-10", "yesterday", now).as<wire::reply::SpanHours>()->value.to,
            "2024-03-14");
  EXPECT_EQ(DayReads::spanHoursByApp(store, "today", "2024-03-01", now),
            wire::GatewayResponse::failure(
                "bad span 2024-03-15…2024-03-01 — from must not follow to, and a span is at most a year"));
  EXPECT_EQ(DayReads::spanHoursByApp(store, "2024-03-01", "2024-13-01", now),
            wire::GatewayResponse::failure(DayReads::unrecognizedDay("2024-13-01")));

  auto stretches = DayReads::dayStretches(store, "yesterday", now);
  ASSERT_NE(stretches.as<wire::reply::Stretches>(), nullptr);
  EXPECT_EQ(stretches.as<wire::reply::Stretches>()->value.day, "2024-03-14");
  EXPECT_FALSE(stretches.as<wire::reply::Stretches>()->value.sitting);
  EXPECT_EQ(DayReads::dayWeb(store, "2024-03-15", now).as<wire::reply::Web>()->value.browserSeconds, 0);
}

#include "QuorvanDaemon/Gateway/Reads/ScreenReads.h"

namespace {
engine::Moment beatMoment(std::int64_t id, double at, std::optional<std::string> bundle = std::nullopt) {
  engine::Moment m;
  m.id = id;
  m.at = engine::Instant(at);
  m.window = engine::WindowID{"com.example.Editor", id};
  m.app = "Editor";
  m.title = "t";
  m.bundleID = std::move(bundle);
  m.focusState = engine::FocusState::focused;
  return m;
}
}  // namespace

TEST(ScreenReads, HandlesPicturesAndNotes) {
  engine::InMemoryDataStore store;
  for (std::int64_t id : {1, 2, 3}) store.append(beatMoment(id, 100));
  store.putFrame(1, engine::Bytes{1, 2}, engine::Instant(100));
  store.putFrame(3, engine::Bytes{3}, engine::Instant(100));

  EXPECT_EQ(ScreenReads::getScreen(store, 1, ""), wire::GatewayResponse::heicImage(wire::Bytes({1, 2})));
  EXPECT_EQ(ScreenReads::getScreen(store, 1, "w3"), wire::GatewayResponse::heicImage(wire::Bytes({3})));
  for (const char* bad : {"w0", "w9", "x1", "w", "w-1"})
    EXPECT_EQ(ScreenReads::getScreen(store, 1, bad), wire::GatewayResponse::text(ScreenReads::noWindow(1, bad))) << bad;
  EXPECT_EQ(ScreenReads::noWindow(1, "w9"), "moment 1 has no window w9; moment_get 1 lists its windows");
  EXPECT_EQ(ScreenReads::getScreen(store, 2, ""),
            wire::GatewayResponse::text("No picture for moment 2 (w2): no frame was banked. Read its words with grab 2."));
  EXPECT_EQ(ScreenReads::getScreen(store, 42, ""), wire::GatewayResponse::failure("no moment 42"));

  auto opened = ScreenReads::openScreens(store, {{1, std::nullopt}, {42, std::nullopt}, {1, std::string("w9")}});
  const auto& images = opened.as<wire::reply::Images>()->value;
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0].window, "w1");
  EXPECT_EQ(images[1].window, "w3");
  EXPECT_EQ(images[2].note, "no moment 42");
  EXPECT_EQ(images[3].note, ScreenReads::noWindow(1, "w9"));
}

TEST(ScreenReads, MeetingAndTranscriptWindows) {
  engine::InMemoryDataStore store;
  auto meeting = beatMoment(5, 200);
  meeting.sequence = engine::Sequence::meeting("zoom", "abc");
  store.append(meeting);
  store.putReelFrame(meeting.sequence->description(), engine::Bytes{9}, engine::Instant(201.26));
  auto reel = ScreenReads::getScreen(store, 5, "");
  const auto* images = reel.as<wire::reply::Images>();
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->value.size(), 1u);
  EXPECT_EQ(images->value[0].heic, wire::Bytes({9}));
  EXPECT_EQ(images->value[0].note, "This is the meeting recording's whole display at " +
                                       engine::WallClock::hhmmss(engine::Instant(201.26)) +
                                       ", 1.3 s from this moment; the window handle does not apply.");
  store.putSetting("keep_reel_frames", "false");
  EXPECT_EQ(ScreenReads::getScreen(store, 5, ""),
            wire::GatewayResponse::text(
                "No picture for moment 5 (w1): meeting screenshots are off. Read its words with grab 5."));
}

#include "QuorvanDaemon/Gateway/Reads/StatsReads.h"

TEST(StatsReads, StorageReport) {
  engine::InMemoryDataStore store;
  EXPECT_EQ(StatsReads::storageStats(store), wire::GatewayResponse::text("Nothing stored yet."));
  auto noon = engine::WallClock::span("2024-03-15")->start.seconds + 12 * 3600;
  store.append(beatMoment(1, noon));
  store.append(beatMoment(2, noon + 60));
  EXPECT_EQ(StatsReads::storageStats(store),
            wire::GatewayResponse::text("# storage — 2 moments · 1 day\n- 2024-03-15: 2 moments\n\n"
                                        "distil: 0 entities · 0 chapters · 0 people\n"));
}

// Saved memories count as stored, with or without moments beside them.
TEST(StatsReads, StorageReportCountsSavedMemories) {
  engine::InMemoryDataStore store;
  engine::InMemoryNotesStore notes;
  EXPECT_EQ(StatsReads::storageStats(store, &notes), wire::GatewayResponse::text("Nothing stored yet."));
  for (int i = 0; i < 3; ++i) notes.write("memory " + std::to_string(i), "why", "claude", engine::Instant(1));
  EXPECT_EQ(StatsReads::storageStats(store, &notes),
            wire::GatewayResponse::text("# storage — 0 moments · 0 days\n\n"
                                        "distil: 0 entities · 0 chapters · 0 people\nmemories: 3 saved\n"));
}

// A part that cannot be read now (a side database under a key this session does not
// hold) is named; the parts that read are served beside it.
TEST(StatsReads, StorageReportServesWhatReadsAndNamesWhatDidNot) {
  struct SidesUnread : engine::InMemoryDataStore {
    std::int64_t storageBytes() override { throw std::runtime_error("file is not a database"); }
  };
  SidesUnread store;
  auto noon = engine::WallClock::span("2024-03-15")->start.seconds + 12 * 3600;
  store.append(beatMoment(1, noon));
  EXPECT_EQ(StatsReads::storageStats(store),
            wire::GatewayResponse::text("# storage — 1 moments · 1 day\n- 2024-03-15: 1 moments\n\n"
                                        "distil: 0 entities · 0 chapters · 0 people\n"
                                        "not read now: the disk use (file is not a database)\n"));
  SidesUnread empty;
  EXPECT_EQ(StatsReads::storageStats(empty),
            wire::GatewayResponse::text("# storage — 0 moments · 0 days\n\ndistil: 0 entities · 0 chapters · 0 "
                                        "people\nnot read now: the disk use (file is not a database)\n"));
}

TEST(StatsReads, RecallReport) {
  EXPECT_EQ(StatsReads::percent(1, 3), 33);
  EXPECT_EQ(StatsReads::percent(1, 2), 50);
  EXPECT_EQ(StatsReads::percent(1, 0), std::nullopt);

  engine::RecallTotals none;
  std::map<std::string, engine::RecallFoundByTotals> onlyAsked{{"asked", {}}};
  EXPECT_EQ(StatsReads::recallReport(none, {}, onlyAsked, 0, 7),
            "too early to judge · 0 prompts so far\n"
            "# recall — last 7 days\n"
            "prompts: 0 · no card has ridden yet · all time (a session carries one lifetime count, so it cannot be "
            "windowed)\n"
            "prompts with cards: 0\n"
            "cards shown: 0 · 0 distinct\n"
            "opened by the main conversation: 0\n"
            "opened by subagents: 0\n"
            "meeting cards: 0 shown, 0 opened by the main conversation, 0 by subagents\n"
            "found by · words: 0 shown · 0 distinct · 0 opened · 0 by subagents   ·   meaning: 0 shown · 0 distinct · 0 "
            "opened · 0 by subagents\n");

  engine::RecallTotals some{200, 150, 50, 3, 2, 80, std::nullopt};
  std::map<std::string, engine::RecallFoundByTotals> found{{"words", {120, 90, 30, 2, 1}}, {"asked", {5, 5, 5, 0, 0}}};
  auto report = StatsReads::recallReport(some, {4, 1, 0, 2}, found, std::nullopt, std::nullopt);
  EXPECT_EQ(report.substr(0, 22), "# recall — all time\n");
  EXPECT_NE(report.find("prompts: not knowable here (the session drawer is unwired) · the percentages below use "
                        "prompts with cards as the denominator\n"),
            std::string::npos);
  EXPECT_NE(report.find("opened by the main conversation: 50 · 25% of cards · 63% of prompts with cards\n"),
            std::string::npos);
  EXPECT_NE(report.find("opened before subagents were counted apart: 2\n"), std::string::npos);
  EXPECT_NE(report.find("meeting cards: 4 shown, 1 opened by the main conversation, 0 by subagents, 2 before"),
            std::string::npos);
  EXPECT_NE(report.find("words: 120 shown · 90 distinct · 30 opened · 2 by subagents · 1 before the split   ·   "
                        "meaning: 0 shown"),
            std::string::npos);
  EXPECT_NE(report.find("   ·   asked: 5 shown"), std::string::npos);
  EXPECT_EQ(StatsReads::recallStats(nullptr, {}, 7, engine::Instant(0)),
            wire::GatewayResponse(wire::reply::Unimplemented{"recall_stats"}));
}

#include "QuorvanDaemon/Gateway/Reads/SessionDesk.h"
#include "QuorvanEngine/Notes/SessionStore.h"

namespace {
struct BrokenSessions : engine::SessionStore {
  std::optional<engine::SessionRow> sight(const std::string&, const std::string&, const std::string&,
                                          const std::optional<std::string>&, const std::optional<std::string>&, bool,
                                          const engine::TypedPromptsReader&, engine::Instant) override {
    throw std::runtime_error("down");
  }
  std::optional<engine::SessionRow> session(const std::string&) override { throw std::runtime_error("down"); }
  std::optional<std::string> setScope(const std::string&, const std::string&, const std::string&,
                                      engine::Instant) override {
    throw std::runtime_error("down");
  }
  std::vector<engine::SessionRow> sessions() override { throw std::runtime_error("down"); }
  std::vector<engine::SessionRow> recentInScope(const std::string&, const std::string&, engine::Instant, std::int64_t,
                                                std::int64_t) override {
    throw std::runtime_error("down");
  }
};
}  // namespace

TEST(SessionDesk, NeutralAnswersAndSightings) {
  auto registry = [] { return std::vector<rules::ConnectedFolder>{{"/home/u/code", "/code"}, {"/home/u/code/app", "/code/app"}}; };
  SessionDesk broken(std::make_shared<BrokenSessions>(), registry);
  EXPECT_EQ(broken.sight("s1", "codex", std::string("/tmp/elsewhere"), std::nullopt, true, engine::Instant(1)), "/");
  EXPECT_EQ(broken.sight("s1", "codex", std::string("/home/u/code/app/src"), std::nullopt, true, engine::Instant(1)),
            "/code/app");
  EXPECT_FALSE(broken.opensSession("s1", "codex", std::nullopt));
  EXPECT_EQ(broken.promptsTotal(engine::Instant(0)), std::nullopt);
  EXPECT_TRUE(broken.recent("/", "x", engine::Instant(0), 1, 3).empty());
  EXPECT_FALSE(broken.scope("s1"));

  auto store = std::make_shared<engine::InMemorySessionStore>();
  SessionDesk desk(store, registry);
  EXPECT_TRUE(desk.opensSession("s2", "codex", std::nullopt));
  EXPECT_FALSE(desk.opensSession("s2", "claude-code", std::nullopt));
  EXPECT_EQ(desk.sight("s2", "codex", std::string("/home/u/code"), std::nullopt, true, engine::Instant(100)), "/code");
  EXPECT_FALSE(desk.opensSession("s2", "codex", std::nullopt));
  EXPECT_EQ(desk.promptsTotal(std::nullopt), 0);
  EXPECT_EQ(desk.promptsTotal(engine::Instant(50)), 1);
  EXPECT_EQ(desk.promptsTotal(engine::Instant(150)), 0);
}

TEST(SessionOffers, LengthsAndRows) {
  EXPECT_EQ(SessionOffers::length(engine::Instant(0), engine::Instant(59.9 * 60)), "59m");
  EXPECT_EQ(SessionOffers::length(engine::Instant(0), engine::Instant(61 * 60)), "1h 1m");
  EXPECT_EQ(SessionOffers::length(engine::Instant(100), engine::Instant(0)), "0m");

  engine::InMemoryDataStore store;
  auto now = engine::Instant(engine::WallClock::span("2024-03-15")->start.seconds + 12 * 3600);
  engine::SessionRow seen;
  seen.id = "abc";
  seen.harness = "codex";
  seen.createdAt = engine::Instant(now.seconds - 86400 - 3600);
  seen.lastSeenAt = engine::Instant(engine::WallClock::span("2024-03-14")->start.seconds + 9 * 3600 + 5 * 60);
  seen.prompts = 12;
  auto offer = SessionOffers::list("/code", {seen}, store, now);
  EXPECT_EQ(offer.scope, "/code");
  EXPECT_TRUE(offer.rows.empty());  // no artifact card names it
}

#include "QuorvanDaemon/Gateway/Reads/SessionCards.h"

TEST(SessionCards, TurnsAndSpeakerLines) {
  EXPECT_TRUE(SessionCards::isSpeakerLine("User: hi"));
  EXPECT_FALSE(SessionCards::isSpeakerLine("User:hi"));
  auto turn = SessionCards::lastTurn("User: first\nAssistant: a\nUser: fix the\nbuild please\n\nAssistant: ok", "User");
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->first, 2u);
  EXPECT_EQ(turn->second, "fix the build please");
  EXPECT_FALSE(SessionCards::lastTurn("no speakers here", "User"));
  EXPECT_FALSE(SessionCards::lastTurn("User:    ", "User"));
}

TEST(SessionCards, BodyOfASession) {
  engine::InMemoryDataStore store;
  const std::string id = "artifact:codex/abc";
  EXPECT_FALSE(SessionCards::body(id, std::string("note"), store, std::nullopt));
  EXPECT_FALSE(SessionCards::body("ch:1", std::string("session"), store, std::nullopt));
  auto empty = SessionCards::body(id, std::string("session"), store, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->started);
  EXPECT_TRUE(empty->tail.empty());

  const std::string ask(301, 'q');
  store.append(beatMoment(1, 1000), std::string("Assistant: an older answer m:7"), {"session:codex:abc"}, {});
  store.append(beatMoment(2, 2000), "User: " + ask + "\nmore m:9 m:7", {"session:codex:abc", "parent:codex:root1"}, {});
  auto body = SessionCards::body(id, std::string("session"), store, std::nullopt);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->tail.size(), 2u);
  EXPECT_EQ(body->tail[0], "User: " + ask.substr(0, 300) + "…");
  EXPECT_EQ(body->tail[1], "(no answer yet)");
  EXPECT_EQ(body->tickets, (std::vector<std::string>{"m:9", "m:7"}));
  EXPECT_EQ(body->started, engine::WallClock::dayString(engine::Instant(1000)) + " " +
                               engine::WallClock::hhmm(engine::Instant(1000)));
  ASSERT_TRUE(body->startedBy);
  EXPECT_EQ(*body->startedBy, (wire::SessionLink{"session:codex:root1", std::nullopt}));
  EXPECT_FALSE(body->mainChat);
  EXPECT_EQ(SessionCards::newestAt(id, store), engine::Instant(2000));
}
