#include <gtest/gtest.h>

#include <set>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/Contract.h"

namespace quorvan::wire {
namespace {

using json::decodeText;
using json::DecodeError;
using json::encodeText;
using R = ReadRequest;

struct Case {
  ReadRequest request;
  std::string_view key;
  std::string_view verb;
  std::string json;
};

// Every case once, in declaration order, with the JSON its writer must produce.
std::vector<Case> allCases() {
  const FilterMap filters{{"status", FilterValue::string("open")}, {"urgent", FilterValue::boolean(true)}};
  return {
      {R::Recall{"x", "yesterday", std::nullopt}, "recall", "recall", R"({"recall":{"query":"x","from":"yesterday"}})"},
      {R::Primed{"hi", "/w", "claude", "s1", "/t.jsonl", true}, "primed", "primed",
       R"({"primed":{"prompt":"hi","cwd":"/w","writer":"claude","session":"s1","transcript":"/t.jsonl","countsPrompt":true}})"},
      {R::StandingRules{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, "/code"}, "standingRules",
       "rules_get", R"({"standingRules":{"card":true,"scope":"/code"}})"},
      {R::Search{"q", 3}, "search", "search", R"({"search":{"query":"q","limit":3}})"},
      {R::Grep{"TODO", std::nullopt, "today"}, "grep", "grep", R"({"grep":{"query":"TODO","to":"today"}})"},
      {R::GetByType{"rule", "/a", filters, "s"}, "getByType", "memory_get_by_type",
       R"({"getByType":{"type":"rule","path":"/a","filters":{"status":"open","urgent":true},"session":"s"}})"},
      {R::ListTypes{}, "listTypes", "memory_list_types", R"({"listTypes":{}})"},
      {R::Grab{"m:12", std::nullopt, false, "sub"}, "grab", "grab", R"({"grab":{"id":"m:12","full":false,"subagent":"sub"}})"},
      {R::GetDay{"today"}, "getDay", "day_get", R"({"getDay":{"day":"today"}})"},
      {R::DayCard{"2024-05-01"}, "dayCard", "day_get_card", R"({"dayCard":{"day":"2024-05-01"}})"},
      {R::DayPresence{"today", "Safari"}, "dayPresence", "day_get_hours_by_app",
       R"({"dayPresence":{"day":"today","app":"Safari"}})"},
      {R::SpanHours{"2024-05-01", "2024-05-07"}, "spanHours", "span_get_hours_by_app",
       R"({"spanHours":{"from":"2024-05-01","to":"2024-05-07"}})"},
      {R::AllTime{false}, "allTime", "all_time_get_totals", R"({"allTime":{"force":false}})"},
      {R::DayLongestChapter{"today"}, "dayLongestChapter", "day_get_longest_chapter",
       R"({"dayLongestChapter":{"day":"today"}})"},
      {R::DayStretches{"today"}, "dayStretches", "day_get_stretches", R"({"dayStretches":{"day":"today"}})"},
      {R::DayTopSessions{"today"}, "dayTopSessions", "day_get_top_sessions", R"({"dayTopSessions":{"day":"today"}})"},
      {R::DayAttention{"today"}, "dayAttention", "day_get_attention", R"({"dayAttention":{"day":"today"}})"},
      {R::DayWeb{"2024-02-30"}, "dayWeb", "day_get_web", R"({"dayWeb":{"day":"2024-02-30"}})"},
      {R::GetMoment{"42"}, "getMoment", "moment_get", R"({"getMoment":{"id":"42"}})"},
      {R::GetChapter{"ch:3"}, "getChapter", "chapter_get", R"({"getChapter":{"id":"ch:3"}})"},
      {R::TitleTrace{"ch:3"}, "titleTrace", "title_trace", R"({"titleTrace":{"id":"ch:3"}})"},
      {R::MeetingGet{"m:12", false, std::nullopt, std::nullopt}, "meetingGet", "meeting_get",
       R"({"meetingGet":{"id":"m:12","times":false}})"},
      {R::MeetingTranscript{"M1"}, "meetingTranscript", "meeting_transcript", R"({"meetingTranscript":{"id":"M1"}})"},
      {R::MeetingSearch{"budget", "Ann", "yesterday", "today", 500}, "meetingSearch", "meeting_search",
       R"({"meetingSearch":{"query":"budget","speaker":"Ann","from":"yesterday","to":"today","limit":500}})"},
      {R::MeetingList{}, "meetingList", "meeting_list", R"({"meetingList":{}})"},
      {R::MeetingStats{"M1"}, "meetingStats", "meeting_stats", R"({"meetingStats":{"id":"M1"}})"},
      {R::MeetingAt{"M1", "2026-07-14T09:12:30"}, "meetingAt", "meeting_at",
       R"({"meetingAt":{"id":"M1","at":"2026-07-14T09:12:30"}})"},
      {R::GetEntity{"Acme"}, "getEntity", "entity_get", R"({"getEntity":{"name":"Acme"}})"},
      {R::SessionList{std::nullopt, true}, "sessionList", "session_list", R"({"sessionList":{"older":true}})"},
      {R::Tally{std::nullopt, "count", "today"}, "tally", "tally", R"({"tally":{"mode":"count","span":"today"}})"},
      {R::StorageStats{7}, "storageStats", "storage_get_stats", R"({"storageStats":{"days":7}})"},
      {R::RecallStats{}, "recallStats", "recall_stats", R"({"recallStats":{}})"},
      {R::Health{}, "health", "health", R"({"health":{}})"},
      {R::Coverage{"week"}, "coverage", "coverage", R"({"coverage":{"span":"week"}})"},
      {R::Browse{std::nullopt, 10, 0}, "browse", "browse", R"({"browse":{"limit":10,"offset":0}})"},
      {R::TextBrowse{"budget", "rule", {"/a", "/b"}, 50, "memory", "newest", {{"k", FilterValue::number(2)}}, 20},
       "textBrowse", "text_browse",
       R"({"textBrowse":{"term":"budget","type":"rule","scopes":["/a","/b"],"limit":50,"kind":"memory","order":"newest","filters":[{"key":"k","value":2}],"offset":20}})"},
      {R::TextIndexAudit{true}, "textIndexAudit", "text_index_audit", R"({"textIndexAudit":{"reindex":true}})"},
      {R::GetScreen{81, "w2"}, "getScreen", "screen_get", R"({"getScreen":{"momentID":81,"window":"w2"}})"},
      {R::GetThumbnail{-81}, "getThumbnail", "thumbnail_get", R"({"getThumbnail":{"momentID":-81}})"},
      {R::OpenScreens{{{5, std::nullopt}, {5, "w1"}}}, "openScreens", "screen_open",
       R"({"openScreens":{"_0":[{"moment":5},{"moment":5,"window":"w1"}]}})"},
      {R::GetRules{}, "getRules", "get_rules", R"({"getRules":{}})"},
      {R::Favicons{{"a.example", "a.example"}}, "favicons", "favicons", R"({"favicons":{"hosts":["a.example","a.example"]}})"},
      {R::RecoveryState{}, "recoveryState", "recovery_state", R"({"recoveryState":{}})"},
      {R::ClassifierStatus{}, "classifierStatus", "classifier_status", R"({"classifierStatus":{}})"},
      {R::ConnectedApps{}, "connectedApps", "connected_apps", R"({"connectedApps":{}})"},
      {R::FrontState{}, "frontState", "front_state", R"({"frontState":{}})"},
      {R::MeetingLive{}, "meetingLive", "meeting_live", R"({"meetingLive":{}})"},
      {R::DaemonBuild{}, "daemonBuild", "daemon_build", R"({"daemonBuild":{}})"},
      {R::ModsList{}, "modsList", "mods", R"({"modsList":{}})"},
      {R::ModBoard{20}, "modBoard", "mod_board", R"({"modBoard":{"limit":20}})"},
      {R::ModRunReport{12}, "modRunReport", "mod_run_report", R"({"modRunReport":{"run":12}})"},
      {R::DiagnosticLoggingState{}, "diagnosticLoggingState", "diagnostic_logging_state",
       R"({"diagnosticLoggingState":{}})"},
      {R::FrameKeepState{}, "frameKeepState", "frame_keep_state", R"({"frameKeepState":{}})"},
      {R::FrameStats{}, "frameStats", "frame_stats", R"({"frameStats":{}})"},
      {R::ReelKeepState{}, "reelKeepState", "reel_keep_state", R"({"reelKeepState":{}})"},
      {R::ReelStats{}, "reelStats", "reel_stats", R"({"reelStats":{}})"},
      {R::DiskUsed{}, "diskUsed", "disk_used", R"({"diskUsed":{}})"},
      {R::Grants{}, "grants", "grants", R"({"grants":{}})"},
      {R::ConfigScan{}, "configScan", "memory_config_scan", R"({"configScan":{}})"},
  };
}

TEST(ReadRequest, EveryCaseHasItsKeyVerbAndJson) {
  auto cases = allCases();
  ASSERT_EQ(cases.size(), std::variant_size_v<ReadRequest::Value>);
  std::set<std::string_view> verbs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.request.value.index(), i) << c.key << " is out of declaration order";
    EXPECT_EQ(c.request.caseName(), c.key);
    EXPECT_EQ(c.request.verb(), c.verb);
    EXPECT_EQ(encodeText(c.request), c.json);
    EXPECT_EQ(decodeText<ReadRequest>(c.json), c.request) << c.json;
    // The envelope names a read request by the same verb.
    EXPECT_EQ(GatewayRequest(c.request).verb(), c.verb);
    verbs.insert(c.verb);
    // No verb is accepted as a key (except where verb and key are the same text).
    if (c.verb != c.key) {
      EXPECT_THROW(decodeText<ReadRequest>("{\"" + std::string(c.verb) + "\":{}}"), DecodeError);
    }
  }
  EXPECT_EQ(verbs.size(), cases.size()) << "every case has its own verb";
}

TEST(ReadRequest, DefaultOfEveryCaseRoundTripsWithBooleansWrittenAsFalse) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       ReadRequest r{std::variant_alternative_t<I, ReadRequest::Value>{}};
       auto text = encodeText(r);
       EXPECT_EQ(decodeText<ReadRequest>(text), r) << text;
       EXPECT_EQ(text.find("null"), std::string::npos) << text;
     }()),
     ...);
  }(std::make_index_sequence<std::variant_size_v<ReadRequest::Value>>{});
  EXPECT_EQ(encodeText(ReadRequest(R::Primed{"x"})), R"({"primed":{"prompt":"x","countsPrompt":false}})");
  EXPECT_EQ(encodeText(ReadRequest(R::TextBrowse{})), R"({"textBrowse":{"scopes":[],"filters":[],"offset":0}})");
}

struct Refusal {
  const char* json;
  DecodeError::Kind kind;
  std::string description;  // empty: any description of that kind
  std::string path = {};
};

TEST(ReadRequest, StrictReadingRefusesWithExactTexts) {
  using K = DecodeError::Kind;
  const Refusal refusals[] = {
      {R"({})", K::dataCorrupted, "ReadRequest expects exactly one case key, got []"},
      {R"({"getDay":{"day":"today"},"health":{}})", K::dataCorrupted,
       R"(ReadRequest expects exactly one case key, got ["getDay", "health"])"},
      {R"({"health":{},"a\"b\\c":null})", K::dataCorrupted,
       R"(ReadRequest expects exactly one case key, got ["health", "a\"b\\c"])"},
      {R"({"Recall":{"query":"x"}})", K::dataCorrupted, "Unknown ReadRequest case: Recall"},
      {R"({"day_get":{"day":"today"}})", K::dataCorrupted, "Unknown ReadRequest case: day_get"},
      {R"({" health":{}})", K::dataCorrupted, "Unknown ReadRequest case:  health"},
      {R"(null)", K::valueNotFound, ""},
      {R"([{"health":{}}])", K::typeMismatch, ""},
      {R"({"getDay":{}})", K::keyNotFound, "No value associated with key \"day\"."},
      {R"({"getDay":{"day":null}})", K::valueNotFound, "", "getDay.day"},
      {R"({"getDay":"today"})", K::typeMismatch, "", "getDay"},
      {R"({"getDay":null})", K::valueNotFound, ""},
      {R"({"browse":{"query":"x"}})", K::keyNotFound, "No value associated with key \"limit\"."},
      {R"({"browse":{"query":"x","limit":10}})", K::keyNotFound, "No value associated with key \"offset\"."},
      {R"({"search":{"query":"x","limit":2.5}})", K::dataCorrupted, ""},
      {R"({"search":{"query":"x","limit":9223372036854775808}})", K::dataCorrupted, ""},
      {R"({"search":{"query":"x","limit":"2"}})", K::typeMismatch, ""},
      {R"({"recallStats":{"days":"7"}})", K::typeMismatch, ""},
      {R"({"spanHours":{"from":"2024-05-01"}})", K::keyNotFound, "No value associated with key \"to\"."},
      {R"({"tally":{}})", K::keyNotFound, "No value associated with key \"span\"."},
      {R"({"textBrowse":{"scope":5}})", K::typeMismatch, ""},
      {R"({"grab":{"id":"m:1","full":"yes"}})", K::typeMismatch, ""},
      {R"({"getScreen":{"momentID":9}})", K::keyNotFound, "No value associated with key \"window\"."},
      {R"({"getScreen":{"momentID":"9","window":""}})", K::typeMismatch, ""},
      {R"({"favicons":{"hosts":"a.example"}})", K::typeMismatch, ""},
      {R"({"openScreens":{"_0":[{"window":"w1"}]}})", K::keyNotFound, "No value associated with key \"moment\"."},
      {R"({"getByType":{"type":"t","filters":{"a":[1]}}})", K::dataCorrupted, std::string(kFilterValueNotScalar)},
  };
  for (const auto& r : refusals) {
    try {
      auto got = decodeText<ReadRequest>(r.json);
      ADD_FAILURE() << r.json << " read as " << encodeText(got);
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), r.kind) << r.json << ": " << e.what();
      if (!r.description.empty()) {
        EXPECT_EQ(e.description(), r.description) << r.json;
      }
      if (!r.path.empty()) {
        EXPECT_EQ(e.path(), r.path) << r.json;
      }
    }
  }
  // The count and unknown-case refusals sit at the request's own path.
  try {
    decodeText<GatewayRequest>(R"({"read":{"_0":{"nope":{}}}})");
    ADD_FAILURE();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.path(), "read._0");
    EXPECT_EQ(e.description(), "Unknown ReadRequest case: nope");
  }
}

TEST(ReadRequest, LenientWhereTheRulesAllow) {
  struct Accepted {
    const char* json;
    ReadRequest expected;
  };
  const Accepted accepted[] = {
      {R"({"health":null})", R::Health{}},
      {R"({"health":5})", R::Health{}},
      {R"({"health":{"x":1}})", R::Health{}},
      {R"({"grants":true})", R::Grants{}},
      {R"({"primed":{"prompt":"x"}})", R::Primed{"x"}},
      {R"({"primed":{"prompt":"x","countsPrompt":null,"cwd":null}})", R::Primed{"x"}},
      {R"({"search":{"query":"x","limit":2}})", R::Search{"x", 2}},
      {R"({"search":{"query":"x","limit":2.0}})", R::Search{"x", 2}},
      {R"({"getDay":{"day":"today","extra":true}})", R::GetDay{"today"}},
      {R"({"getDay":{"day":"Yesterday"}})", R::GetDay{"Yesterday"}},
      {R"({"standingRules":{}})", R::StandingRules{}},
      {R"({"grab":{"id":"m:12"}})", R::Grab{"m:12"}},
      {R"({"allTime":{}})", R::AllTime{false}},
      {R"({"meetingGet":{"id":"m:12"}})", R::MeetingGet{"m:12"}},
      {R"({"sessionList":{"older":true}})", R::SessionList{std::nullopt, true}},
      {R"({"recallStats":{"days":0}})", R::RecallStats{0}},
      {R"({"modBoard":{"limit":0}})", R::ModBoard{0}},
      {R"({"browse":{"limit":10,"offset":0}})", R::Browse{std::nullopt, 10, 0}},
      {R"({"textBrowse":{}})", R::TextBrowse{}},
      {R"({"textBrowse":{"scope":"/code"}})", R::TextBrowse{.scopes = {"/code"}}},
      {R"({"textBrowse":{"scopes":null,"scope":"/code"}})", R::TextBrowse{.scopes = {"/code"}}},
      {R"({"textBrowse":{"scopes":[],"scope":"/code"}})", R::TextBrowse{}},
      {R"({"textBrowse":{"scopes":[],"scope":5}})", R::TextBrowse{}},
      {R"({"textBrowse":{"filters":null,"offset":null}})", R::TextBrowse{}},
      {R"({"openScreens":{"_0":[]}})", R::OpenScreens{}},
  };
  for (const auto& a : accepted) EXPECT_EQ(decodeText<ReadRequest>(a.json), a.expected) << a.json;

  // What was read with the single "scope" writes back with "scopes" and without "scope".
  EXPECT_EQ(encodeText(decodeText<ReadRequest>(R"({"textBrowse":{"scope":"/code"}})")),
            R"({"textBrowse":{"scopes":["/code"],"filters":[],"offset":0}})");
}

TEST(ScreenRef, AbsentWindowIsNotTheEmptyWindow) {
  EXPECT_NE((ScreenRef{3, std::nullopt}), (ScreenRef{3, ""}));
  EXPECT_EQ(encodeText(ScreenRef{3, ""}), R"({"moment":3,"window":""})");
  EXPECT_EQ(decodeText<ScreenRef>(R"({"moment":3,"window":null})"), (ScreenRef{3, std::nullopt}));
}

}  // namespace
}  // namespace quorvan::wire
