#include <gtest/gtest.h>

#include "QuorvanDaemon/Gateway/Doors/GatewayControl.h"
#include "QuorvanDaemon/Gateway/Doors/GatewayNotes.h"
#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"

namespace quorvan::daemon {
namespace {

TEST(GatewayNotesParseID, AcceptsTheWireFormsOnly) {
  EXPECT_EQ(GatewayNotes::parseID("m:12"), 12);
  EXPECT_EQ(GatewayNotes::parseID("12"), 12);
  EXPECT_EQ(GatewayNotes::parseID(" \tm:12 "), 12);
  EXPECT_EQ(GatewayNotes::parseID("m:+12"), 12);
  EXPECT_EQ(GatewayNotes::parseID("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(GatewayNotes::parseID("9223372036854775807"), INT64_MAX);
  for (const char* no : {"M:12", "m: 12", "m12", "12ab", "", "m:", "+", "9223372036854775808", "\n12", "1 2"}) {
    EXPECT_FALSE(GatewayNotes::parseID(no)) << no;
  }
}

TEST(BareIdEcho, FindsOnlyBareIds) {
  struct Row {
    const char* text;
    std::vector<std::int64_t> ids;
  };
  for (const auto& row : std::vector<Row>{{"see m:12", {12}},
                                          {"see m12", {12}},
                                          {"see m:12 (the plan)", {}},
                                          {"see m:12(the plan)", {}},
                                          {"am:12, item12, m:12b, M:12", {}},
                                          {"(m:3) and m:4. then m:5,m:6", {3, 4, 5, 6}},
                                          {"m:99999999999999999999", {}},
                                          {"m:", {}}}) {
    EXPECT_EQ(BareIdEcho::bareIDs(row.text), row.ids) << row.text;
  }
}

TEST(BareIdEcho, LinesInIdOrderWithoutTheOwnId) {
  auto lookup = [](std::int64_t id) -> std::optional<std::string> {
    if (id == 2) return std::string(81, 'T');
    if (id == 3) return std::string("Three");
    return std::nullopt;
  };
  auto lines = BareIdEcho::lines({std::string("m:3 and m:2 and m:7"), std::string("m:3"), std::nullopt}, 7, lookup);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "bare id in what you just wrote: m:2 is '" + std::string(79, 'T') + "\u2026'",
                       "bare id in what you just wrote: m:3 is 'Three'"}));
  EXPECT_EQ(BareIdEcho::lines({std::string("m:5")}, std::nullopt, lookup),
            std::vector<std::string>{"bare id in what you just wrote: m:5 does not exist"});
}

TEST(GatewayNotesFilters, ValidationAndRevSeeding) {
  wire::FilterMap many;
  for (int i = 0; i < 33; ++i) many["k" + std::to_string(i)] = wire::FilterValue::string("has space");
  EXPECT_EQ(std::get<std::string>(GatewayNotes::validateFilters(many)),
            "too many filters (max 32) \u2014 a params bag is a handful of fields");
  auto ok = GatewayNotes::validateFilters(wire::FilterMap{{" Status ", wire::FilterValue::string(" open ")},
                                                          {"n", wire::FilterValue::number(2)},
                                                          {"b", wire::FilterValue::boolean(true)}});
  auto map = std::get<engine::NoteFilters>(ok);
  EXPECT_EQ(map.at("status"), engine::FilterValue::string("open"));
  EXPECT_EQ(map.at("n"), engine::FilterValue::number(2));
  EXPECT_EQ(std::get<std::string>(GatewayNotes::validateFilters(wire::FilterMap{{"bad key", wire::FilterValue::number(1)}})),
            "a filter key must be a single lowercase word \u2014 letters, digits, underscores, dashes, no spaces (got "
            "'bad key')");
  EXPECT_EQ(std::get<std::string>(
                GatewayNotes::validateFilters(wire::FilterMap{{"k", wire::FilterValue::string(std::string(41, 'x'))}})),
            "filter 'k' value is too long (max 40 characters) \u2014 a filter is one short token (a status, an id, a "
            "date); put prose in text");
  engine::NoteFilters full;
  for (int i = 0; i < 32; ++i) full["k" + std::to_string(i)] = engine::FilterValue::number(i);
  EXPECT_FALSE(GatewayNotes::seedingRev(full));
  EXPECT_EQ(GatewayNotes::seedingRev({})->at("rev"), engine::FilterValue::number(1));
  EXPECT_EQ(GatewayNotes::noRoomForRevMessage(),
            "too many filters (max 32) \u2014 a rules module also carries filters.rev, which the compiler owns and "
            "needs a slot for; drop a key");
}

TEST(RuleMap, EnabledAppAndSiteRulesBecomeExclusionsAndWordsBecomeNeedles) {
  std::vector<engine::RuleRow> rows{{"1", "a.app", "app", "never", "user", true},
                                    {"2", "b.com", "site", "usageOnly", "user", true},
                                    {"3", "c.com", "site", "never", "user", false},
                                    {"4", "secret plan", "phrase", "whatever", "user", true},
                                    {"5", "w", "word", "never", "user", false},
                                    {"6", "t", "topic", "never", "user", true}};
  auto list = RuleMap::exclusions(rows);
  ASSERT_EQ(list.rules().size(), 2u);
  EXPECT_EQ(list.rules()[0].match, engine::ExclusionRule::Match::app("a.app"));
  EXPECT_EQ(list.rules()[0].level, engine::Treatment::block);
  EXPECT_EQ(list.rules()[1].level, engine::Treatment::titleOnly);
  EXPECT_EQ(RuleMap::wordNeedles(rows), std::vector<std::string>{"secret plan"});
}

TEST(GatewayReadRecall, RanksHydratesInOrderAndTurnsErrorsIntoFailures) {
  auto store = std::make_shared<engine::InMemoryDataStore>();
  GatewayRead read;
  read.reader = store;
  std::optional<engine::TimeWindow> seen;
  read.rank = [&](const std::string&, engine::Instant, engine::DataReader&, engine::TimeWindow w) {
    seen = w;
    return std::vector<engine::RankedCard>{{"a", engine::CandidateKind::note, 1, {}, std::nullopt},
                                           {"drop", engine::CandidateKind::note, 1, {}, std::nullopt},
                                           {"b", engine::CandidateKind::note, 1, {}, std::nullopt}};
  };
  read.hydrate = [](const engine::RankedCard& c, const std::string&) -> std::optional<wire::Card> {
    if (c.id == "drop") return std::nullopt;
    wire::Card card;
    card.id = c.id;
    card.kind = "note";
    return card;
  };
  auto reply = read.handle(wire::ReadRequest::Recall{"q", std::string("not a date"), std::nullopt}, engine::Instant(0));
  const auto* cards = reply.as<wire::reply::Cards>();
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->value.size(), 2u);
  EXPECT_EQ(cards->value[0].id, "a");
  EXPECT_EQ(cards->value[1].id, "b");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->isUnbounded());
  EXPECT_EQ(GatewayRead::telemetry(reply), "2 card(s): a \u00b7 b");

  read.rank = [](const std::string&, engine::Instant, engine::DataReader&, engine::TimeWindow) -> std::vector<engine::RankedCard> {
    throw std::runtime_error("index gone");
  };
  EXPECT_EQ(read.handle(wire::ReadRequest::Recall{"q", std::nullopt, std::nullopt}, engine::Instant(0)),
            wire::GatewayResponse::failure("read failed: index gone"));
  read.keywordRank = [](const std::string&, engine::DataReader&, engine::TimeWindow) {
    return std::vector<engine::RankedCard>{};
  };
  EXPECT_EQ(read.handle(wire::ReadRequest::Grep{"q", std::nullopt, std::nullopt}, engine::Instant(0)),
            wire::GatewayResponse(wire::reply::Cards{}));
}

TEST(GatewayReadSmall, ModBoardClampsTheLimitAndCapsReports) {
  GatewayRead read;
  read.reader = std::make_shared<engine::InMemoryDataStore>();
  std::vector<std::int64_t> asked;
  read.modBoard = [&](std::int64_t limit) {
    asked.push_back(limit);
    wire::ModBoardAnswer a;
    a.runs.resize(2);
    a.runs[0].report = std::string(16384, 'r');
    a.runs[1].report = std::string(16385, 'r');
    return a;
  };
  for (auto limit : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-5},
                     std::optional<std::int64_t>{10000}}) {
    read.handle(wire::ReadRequest::ModBoard{limit}, engine::Instant(0));
  }
  EXPECT_EQ(asked, (std::vector<std::int64_t>{60, 1, 1, 500}));
  auto reply = read.handle(wire::ReadRequest::ModBoard{std::nullopt}, engine::Instant(0));
  const auto& runs = reply.as<wire::reply::ModBoard>()->value.runs;
  EXPECT_EQ(runs[0].report->size(), 16384u);
  EXPECT_EQ(*runs[1].report, std::string(16384, 'r') + "\n\n\u2026[report truncated by Quorvan]");
}

// The whole report is answered as banked, past the board's cap: the board's cap is for
// a board of many runs, and the ledger already bounds each report. A ledger out of reach
// is a failure in words, as is a door not handed over.
TEST(GatewayReadSmall, ARunsWholeReportIsAnsweredAsBanked) {
  using Status = rules::BankedReport::Status;
  GatewayRead read;
  read.reader = std::make_shared<engine::InMemoryDataStore>();
  const auto ask = [&](std::int64_t run) { return read.handle(wire::ReadRequest::ModRunReport{run}, engine::Instant(0)); };
  EXPECT_EQ(ask(3), wire::GatewayResponse(wire::reply::Unimplemented{"mod_run_report"}));
  const std::string long_(20000, 'r');
  std::vector<std::int64_t> asked;
  read.modRunReport = [&](std::int64_t run) -> rules::BankedReport {
    asked.push_back(run);
    if (run == 9) throw std::runtime_error("database is locked");
    return {Status::kept, long_};
  };
  EXPECT_EQ(ask(3), wire::GatewayResponse::text(long_));
  EXPECT_EQ(ask(9), wire::GatewayResponse::failure("mod_run_report: the run ledger could not be read: database is locked"));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{3, 9}));
}

}  // namespace
}  // namespace quorvan::daemon

namespace quorvan::daemon {
namespace {

TEST(GatewayReadStandingRules, ScopeRuleEchoAndNote) {
  EXPECT_EQ(GatewayRead::legalScope("/"), "/");
  EXPECT_EQ(GatewayRead::legalScope(" // "), "/");
  EXPECT_EQ(GatewayRead::legalScope("Code"), "/code");
  EXPECT_FALSE(GatewayRead::legalScope("   "));
  EXPECT_EQ(GatewayRead::sanitizedEcho("a\nb<c>\r\nd", 48), "a b\u2039c\u203a d");
  EXPECT_EQ(GatewayRead::sanitizedEcho(std::string(50, 'x'), 48), std::string(48, 'x') + "\u2026");
  std::vector<engine::Behaviour> rules{{"/code", "r1"}, {"/", "r2"}};
  EXPECT_FALSE(GatewayRead::namedScopeNote("/code", rules));
  EXPECT_EQ(GatewayRead::namedScopeNote("/code/app", rules),
            "No rules are filed at /code/app. The nearest scope that has rules is /code \u2014 nothing from it was "
            "substituted here.");

  GatewayRead read;
  read.reader = std::make_shared<engine::InMemoryDataStore>();
  EXPECT_EQ(read.handle(wire::ReadRequest::StandingRules{.scope = std::string(" \t ")}, engine::Instant(0)),
            wire::GatewayResponse::failure("rules_get: '   ' is not a scope \u2014 scopes look like /, /code or "
                                           "/code/quorvan (lowercase, up to three levels)"));
  // Without a notes reader there are no rules; the explicit scope still gets its note.
  wire::RulesWalk bare;
  bare.path = "/code";
  bare.note = "No rules are filed at /code.";
  EXPECT_EQ(read.handle(wire::ReadRequest::StandingRules{.scope = std::string("/code")}, engine::Instant(0)),
            wire::GatewayResponse(wire::reply::StandingWalk{{bare}}));
}

}  // namespace
}  // namespace quorvan::daemon
