#include <gtest/gtest.h>

#include <set>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ShutdownReason.h"

namespace quorvan::wire {
namespace {

using json::decodeText;
using json::DecodeError;
using json::encodeText;
using C = ControlRequest;
using N = NotesRequest;

template <class T>
std::string refusal(const std::string& text) {
  try {
    auto v = decodeText<T>(text);
    return "read as " + encodeText(v);
  } catch (const DecodeError& e) {
    return e.description();
  }
}

struct ControlCase {
  ControlRequest request;
  std::string_view verb;
  std::string json;
};

TEST(ControlRequest, EveryCaseHasItsVerbAndJson) {
  const ControlCase cases[] = {
      {C::AddRule{"health", "topic", "usageOnly"}, "add_rule",
       R"({"addRule":{"value":"health","kind":"topic","tier":"usageOnly"}})"},
      {C::RemoveRule{"7"}, "remove_rule", R"({"removeRule":{"id":"7"}})"},
      {C::ToggleRule{"7", false}, "toggle_rule", R"({"toggleRule":{"id":"7","enabled":false}})"},
      {C::AddConcept{"health"}, "add_concept", R"({"addConcept":{"_0":"health"}})"},
      {C::RemoveConcept{"health"}, "remove_concept", R"({"removeConcept":{"_0":"health"}})"},
      {C::Forget{"person:ann"}, "forget", R"({"forget":{"thingID":"person:ann"}})"},
      {C::DeleteUtterance{"M", 42, "W"}, "delete_utterance", R"({"deleteUtterance":{"meeting":"M","rowid":42,"witness":"W"}})"},
      {C::DeleteAll{}, "delete_all", R"({"deleteAll":{}})"},
      {C::ConnectApp{"claude"}, "connect_app", R"({"connectApp":{"_0":"claude"}})"},
      {C::DisconnectApp{"claude"}, "disconnect_app", R"({"disconnectApp":{"_0":"claude"}})"},
      {C::RevealPhrase{}, "reveal_phrase", R"({"revealPhrase":{}})"},
      {C::EnterPhrase{{"abandon", "ability"}}, "enter_phrase", R"({"enterPhrase":{"words":["abandon","ability"]}})"},
      {C::Pause{}, "pause", R"({"pause":{}})"},
      {C::PauseFor{15}, "pause_for", R"({"pauseFor":{"minutes":15}})"},
      {C::Resume{}, "resume", R"({"resume":{}})"},
      {C::GeneratePhrase{}, "generate_phrase", R"({"generatePhrase":{}})"},
      {C::Export{"/tmp/x"}, "export", R"({"export":{"path":"/tmp/x"}})"},
      {C::Shutdown{}, "shutdown", R"({"shutdown":{}})"},
      {C::SetDiagnosticLogging{true}, "set_diagnostic_logging", R"({"setDiagnosticLogging":{"_0":true}})"},
      {C::SetFrameKeep{true}, "set_frame_keep", R"({"setFrameKeep":{"_0":true}})"},
      {C::SetReelKeep{false}, "set_reel_keep", R"({"setReelKeep":{"_0":false}})"},
      {C::LogUpdate{"checking"}, "log_update", R"({"logUpdate":{"line":"checking"}})"},
      {C::RequestGrant{"microphone"}, "request_grant", R"({"requestGrant":{"kind":"microphone"}})"},
      {C::StoreKeyForMigration{2}, "store_key_for_migration", R"({"storeKeyForMigration":{"legs":2}})"},
      {C::StoreBackup{"scope-migration"}, "store_backup", R"({"storeBackup":{"label":"scope-migration"}})"},
  };
  ASSERT_EQ(std::size(cases), std::variant_size_v<ControlRequest::Value>);
  std::set<std::string_view> verbs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.request.value.index(), i) << c.json;
    EXPECT_EQ(c.request.verb(), c.verb);
    EXPECT_EQ(GatewayRequest(c.request).verb(), c.verb);
    EXPECT_EQ(encodeText(c.request), c.json);
    EXPECT_EQ(decodeText<ControlRequest>(c.json), c.request) << c.json;
    verbs.insert(c.verb);
  }
  EXPECT_EQ(verbs.size(), std::size(cases));
  // Field values are not judged while reading; the daemon refuses them later.
  EXPECT_EQ(decodeText<ControlRequest>(R"({"pauseFor":{"minutes":0}})"), ControlRequest(C::PauseFor{0}));
  EXPECT_EQ(decodeText<ControlRequest>(R"({"storeKeyForMigration":{"legs":5}})").verb(), "store_key_for_migration");
}

TEST(ControlRequest, ReadsTheOneKeyFormStrictly) {
  EXPECT_EQ(decodeText<ControlRequest>(R"({"pause":{"x":1}})"), ControlRequest(C::Pause{}));
  EXPECT_EQ(decodeText<ControlRequest>(R"({"pauseFor":{"minutes":15},"unknown":{}})"), ControlRequest(C::PauseFor{15}));
  for (const char* text : {R"({})", R"({"pause":{},"resume":{}})", R"({"unknown":{}})"})
    EXPECT_EQ(refusal<ControlRequest>(text), json::kInvalidCaseCount) << text;
  for (const char* text : {
           R"({"pause":null})",
           R"({"pause":true})",
           R"({"toggleRule":{"id":"a"}})",        // no default for a boolean here
           R"({"addConcept":{"value":"x"}})",     // its text sits under "_0"
           R"({"pauseFor":{"minutes":1.5}})",
           R"({"enterPhrase":{"words":["a",1]}})",
           R"({"deleteUtterance":{"meeting":"M","rowid":null,"witness":"W"}})",
       })
    EXPECT_THROW(decodeText<ControlRequest>(text), DecodeError) << text;
}

// A shutdown says why; an older client's, without the word, still reads (its only
// shutdown was the menu's Quit), and so does a word this build does not know: only the
// daemon interprets it, and a quit it could not read would be a quit refused. A word
// that is no text is a malformed request.
TEST(ControlRequest, AShutdownCarriesItsReasonAsSentAndReadsWithoutIt) {
  struct Case {
    std::string json;
    std::optional<std::string> reason;                // as decoded; none: no field
    std::optional<ShutdownReason> read;               // what ShutdownReasons makes of it
  };
  const Case cases[] = {
      {R"({"shutdown":{}})", std::nullopt, std::nullopt},
      {R"({"shutdown":{"reason":"quit"}})", "quit", ShutdownReason::quit},
      {R"({"shutdown":{"reason":"cancel_install"}})", "cancel_install", ShutdownReason::cancelInstall},
      {R"({"shutdown":{"reason":"reboot_now"}})", "reboot_now", std::nullopt},
      // Exactly the word: a near miss is a word this build does not know.
      {R"({"shutdown":{"reason":"Cancel_Install"}})", "Cancel_Install", std::nullopt},
      {R"({"shutdown":{"reason":" quit"}})", " quit", std::nullopt},
      {R"({"shutdown":{"reason":""}})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeText<ControlRequest>(c.json);
    const auto* shutdown = std::get_if<C::Shutdown>(&decoded.value);
    ASSERT_NE(shutdown, nullptr) << c.json;
    EXPECT_EQ(shutdown->reason, c.reason) << c.json;
    EXPECT_EQ(encodeText(decoded), c.json);
    EXPECT_EQ(shutdown->reason ? ShutdownReasons::read(*shutdown->reason) : std::nullopt, c.read) << c.json;
  }
  // What the menu sends for each reason is the word read back as that reason.
  for (const auto reason : json::allCases<ShutdownReason>()) {
    const std::string sent = encodeText(ControlRequest(C::Shutdown{std::string(ShutdownReasons::word(reason))}));
    const auto back = std::get<C::Shutdown>(decodeText<ControlRequest>(sent).value);
    EXPECT_EQ(ShutdownReasons::read(back.reason.value_or("")), reason) << sent;
  }
  for (const char* text : {R"({"shutdown":{"reason":5}})", R"({"shutdown":{"reason":["quit"]}})",
                           R"({"shutdown":{"reason":{"quit":{}}}})"})
    EXPECT_THROW(decodeText<ControlRequest>(text), DecodeError) << text;
}

struct NotesCase {
  NotesRequest request;
  std::string_view verb;
  std::string json;
};

TEST(NotesRequest, EveryCaseHasItsVerbAndJson) {
  const FilterMap rulesFile{{"rules-file", FilterValue::string("style")}};
  const NotesCase cases[] = {
      {N::Write{"t", "w", "quorvan-editor", "rule", "/code", rulesFile, "T", "s", "sa"}, "memory_add",
       R"({"write":{"text":"t","why":"w","writer":"quorvan-editor","type":"rule","path":"/code","filters":{"rules-file":"style"},"title":"T","session":"s","subagent":"sa"}})"},
      {N::Delete{"m:1"}, "memory_delete", R"({"delete":{"id":"m:1"}})"},
      {N::Edit{"m:1", "new", std::nullopt, std::nullopt, std::nullopt, FilterMap{}, ""}, "memory_edit",
       R"({"edit":{"id":"m:1","text":"new","filters":{},"title":""}})"},
      {N::Patch{"m:41", "text", "old", "", false}, "memory_patch",
       R"({"patch":{"id":"m:41","field":"text","find":"old","replace":"","replaceAll":false}})"},
      {N::EditFilters{"m:1", FilterMap{}, std::nullopt}, "memory_edit_filters", R"({"editFilters":{"id":"m:1","set":{}}})"},
      {N::ListPaths{}, "scope_list_all", R"({"listPaths":{}})"},
      {N::MapPath{"/home/a/app", "/code/app"}, "scope_map_folder", R"({"mapPath":{"folder":"/home/a/app","path":"/code/app"}})"},
      {N::SetPath{"/code", "claude", std::nullopt}, "scope_set_for_session", R"({"setPath":{"path":"/code","writer":"claude"}})"},
      {N::ScopeBoard{}, "scope_board", R"({"scopeBoard":{}})"},
      {N::ModInstall{"starter", "quorvan-editor"}, "mod_install", R"({"modInstall":{"name":"starter","writer":"quorvan-editor"}})"},
      {N::SelfNames{std::vector<std::string>{}}, "self_names", R"({"selfNames":{"names":[]}})"},
  };
  ASSERT_EQ(std::size(cases), std::variant_size_v<NotesRequest::Value>);
  std::vector<std::string_view> toolVerbs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.request.value.index(), i) << c.json;
    EXPECT_EQ(c.request.verb(), c.verb);
    EXPECT_EQ(GatewayRequest(c.request).verb(), c.verb);
    EXPECT_EQ(encodeText(c.request), c.json);
    EXPECT_EQ(decodeText<NotesRequest>(c.json), c.request) << c.json;
    if (c.verb != "scope_board") toolVerbs.push_back(c.verb);
  }
  EXPECT_EQ(NotesRequest::allVerbs(), toolVerbs);
  EXPECT_EQ(NotesRequest::allVerbs().size(), 10u);
}

TEST(NotesRequest, ReadingRules) {
  EXPECT_EQ(decodeText<NotesRequest>(R"({"delete":{"id":"m:1"},"extra":5})"), NotesRequest(N::Delete{"m:1"}));
  EXPECT_EQ(decodeText<NotesRequest>(R"({"listPaths":{"x":1}})"), NotesRequest(N::ListPaths{}));
  EXPECT_EQ(decodeText<NotesRequest>(R"({"selfNames":{"names":null}})"), NotesRequest(N::SelfNames{}));
  EXPECT_EQ(decodeText<NotesRequest>(R"({"selfNames":{}})"), NotesRequest(N::SelfNames{}));
  EXPECT_NE(NotesRequest(N::SelfNames{}), NotesRequest(N::SelfNames{std::vector<std::string>{}}));
  EXPECT_EQ(encodeText(NotesRequest(N::Edit{"m:1", "x"})), R"({"edit":{"id":"m:1","text":"x"}})");

  for (const char* text : {R"({})", R"({"unknown":{}})", R"({"delete":{"id":"m:1"},"edit":{"id":"m:1"}})"})
    EXPECT_EQ(refusal<NotesRequest>(text), json::kInvalidCaseCount) << text;
  for (const char* text : {
           R"({"listPaths":[]})",
           R"({"listPaths":null})",
           R"({"patch":{"id":"m:41","field":"text","find":"old","replace":"new"}})",
           R"({"write":{"text":"t","why":"w","writer":"x","type":"note"}})",
       })
    EXPECT_THROW(decodeText<NotesRequest>(text), DecodeError) << text;
  // One bad filter value makes the whole request undecodable, with its own text.
  EXPECT_EQ(refusal<NotesRequest>(R"({"editFilters":{"id":"m:1","set":{"a":{"b":1}}}})"), kFilterValueNotScalar);
}

TEST(DiagnosticRequest, CodingAndCategories) {
  DiagnosticRequest log{DiagnosticRequest::Log{"menu", "hello"}};
  EXPECT_EQ(encodeText(log), R"({"log":{"source":"menu","line":"hello"}})");
  EXPECT_EQ(decodeText<DiagnosticRequest>(R"({"log":{"source":"","line":"","x":1}})"),
            DiagnosticRequest(DiagnosticRequest::Log{"", ""}));
  EXPECT_EQ(refusal<DiagnosticRequest>(R"({"line":{}})"), json::kInvalidCaseCount);
  EXPECT_THROW(decodeText<DiagnosticRequest>(R"({"log":{"source":"menu"}})"), DecodeError);
  EXPECT_THROW(decodeText<DiagnosticRequest>(R"({"log":{"source":"menu","line":3}})"), DecodeError);
  EXPECT_EQ(GatewayRequest(log).verb(), "log");
  EXPECT_EQ(GatewayRequest(DiagnosticRequest{DiagnosticRequest::Log{"anything", "at all"}}).verb(), "log");

  struct Case {
    const char* source;
    std::string_view category;
  };
  const Case cases[] = {
      {"menu", "menu"},          {"  Editor\n", "editor"}, {"SETTINGS", "settings"}, {"\tmcp ", "mcp"},
      {"Ctl\u2028", "ctl"},      {"\u00a0menu\u3000", "menu"}, {"", "client"},    {"menus", "client"},
      {"me nu", "client"},       {"door", "client"},       {"com.example.menu", "client"},
  };
  for (const auto& c : cases) EXPECT_EQ(DiagnosticSources::category(c.source), c.category) << c.source;
  EXPECT_EQ(DiagnosticSources::read(" EDITOR "), DiagnosticSource::editor);
  // The exact constructor is strict where read is lenient.
  EXPECT_EQ(json::fromRawText<DiagnosticSource>("editor"), DiagnosticSource::editor);
  EXPECT_EQ(json::fromRawText<DiagnosticSource>("Editor"), std::nullopt);
  EXPECT_EQ(json::fromRawText<DiagnosticSource>(" editor"), std::nullopt);
  EXPECT_EQ(json::allCases<DiagnosticSource>().size(), 5u);
}

TEST(GatewayRequest, EnvelopeShapeAndRefusals) {
  const GatewayRequest samples[] = {
      ReadRequest::GetDay{"today"},
      ControlRequest::Pause{},
      NotesRequest::ListPaths{},
      DiagnosticRequest{DiagnosticRequest::Log{"menu", "x"}},
  };
  const char* texts[] = {
      R"({"read":{"_0":{"getDay":{"day":"today"}}}})",
      R"({"control":{"_0":{"pause":{}}}})",
      R"({"notes":{"_0":{"listPaths":{}}}})",
      R"({"diagnostic":{"_0":{"log":{"source":"menu","line":"x"}}}})",
  };
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    EXPECT_EQ(encodeText(samples[i]), texts[i]);
    EXPECT_EQ(decodeText<GatewayRequest>(texts[i]), samples[i]);
  }
  // The store-key request as the menu-bar app sends it.
  EXPECT_EQ(encodeText(GatewayRequest(ControlRequest::StoreKeyForMigration{StoreKeyWire::migrationLegs})),
            R"({"control":{"_0":{"storeKeyForMigration":{"legs":2}}}})");

  EXPECT_EQ(decodeText<GatewayRequest>(R"({"read":{"_0":{"health":{}}},"extra":1})"),
            GatewayRequest(ReadRequest::Health{}));
  EXPECT_EQ(decodeText<GatewayRequest>(R"({"read":{"_0":{"health":{}},"x":2}})"), GatewayRequest(ReadRequest::Health{}));
  for (const char* text : {R"({})", R"({"read":{"_0":{"health":{}}},"notes":{"_0":{"listPaths":{}}}})", R"({"Read":{}})"})
    EXPECT_EQ(refusal<GatewayRequest>(text), json::kInvalidCaseCount) << text;
  try {
    decodeText<GatewayRequest>(R"({"read":{}})");
    ADD_FAILURE();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.kind(), DecodeError::Kind::keyNotFound);
    EXPECT_EQ(e.description(), "No value associated with key \"_0\".");
  }
  // Inner errors pass through unchanged.
  EXPECT_EQ(refusal<GatewayRequest>(R"({"read":{"_0":{}}})"), "ReadRequest expects exactly one case key, got []");
  EXPECT_EQ(refusal<GatewayRequest>("{\"read\":"), json::kNotValidJSON);
  EXPECT_THROW(decodeText<GatewayRequest>(R"({"read":[]})"), DecodeError);
  EXPECT_THROW(decodeText<GatewayRequest>(R"("read")"), DecodeError);
}

TEST(WireContract, VerdictAndFixedTexts) {
  using WireContract::Verdict;
  EXPECT_EQ(WireContract::version, 1);
  EXPECT_EQ(WireContract::verdict(1, std::nullopt), Verdict::admitted);
  EXPECT_EQ(WireContract::verdict(1, 1), Verdict::admitted);
  EXPECT_EQ(WireContract::verdict(1, 2), Verdict::mismatch);
  EXPECT_EQ(WireContract::verdict(1, 0), Verdict::mismatch);
  EXPECT_EQ(json::allCases<Verdict>(), (std::vector<Verdict>{Verdict::admitted, Verdict::mismatch}));
  EXPECT_EQ(WireContract::mismatchMessage,
            "Quorvan updated; this session's bridge is older than the daemon, restart the session");
  EXPECT_EQ(GatewayWire::malformedRequest, "malformed request");
  EXPECT_NE(GatewayWire::malformedRequest, "malformed request.");
}

TEST(GatewayEvent, FrontStateCoding) {
  GatewayEvent titleOnly{GatewayEvent::FrontState{FrontRecording::titleOnly}};
  EXPECT_EQ(encodeText(titleOnly), R"({"frontState":{"_0":"titleOnly"}})");
  EXPECT_EQ(decodeText<GatewayEvent>(R"({"frontState":{"_0":"none"},"other":1})"),
            (GatewayEvent{GatewayEvent::FrontState{FrontRecording::none}}));
  for (auto state : json::allCases<FrontRecording>()) {
    GatewayEvent e{GatewayEvent::FrontState{state}};
    EXPECT_EQ(decodeText<GatewayEvent>(encodeText(e)), e);
  }
  EXPECT_EQ(refusal<GatewayEvent>(R"({})"), json::kInvalidCaseCount);
  EXPECT_THROW(decodeText<GatewayEvent>(R"({"frontState":{}})"), DecodeError);
  EXPECT_THROW(decodeText<GatewayEvent>(R"({"frontState":{"_0":3}})"), DecodeError);
  try {
    decodeText<GatewayEvent>(R"({"frontState":{"_0":"TitleOnly"}})");
    ADD_FAILURE();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.kind(), DecodeError::Kind::dataCorrupted);
  }
  EXPECT_EQ(json::fromRawText<FrontRecording>("title_only"), std::nullopt);
  EXPECT_EQ(json::fromRawText<FrontRecording>("full"), FrontRecording::full);
  EXPECT_EQ(json::allCases<FrontRecording>().size(), 5u);
}

}  // namespace
}  // namespace quorvan::wire
