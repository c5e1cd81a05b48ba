// The wire contract: what every client and the daemon agree on.
//
// Requests, pushed events and note filters share this file; the replies and the
// records they carry live in ContractReplies.h. Every type here codes to JSON
// through the shared helpers of Foundations/Json.h. Plain values, thread-safe to
// copy and read.
//
// A request family is a struct holding a std::variant of one struct per case. Each
// case struct names its JSON key (`caseName`) and its snake_case `verb`, and lists
// its parameters once, in writing order, in `fields`; the shared coding of
// QuorvanFoundations/Json.h is driven by that list, so a case's key, verb and
// parameters live in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanWire/DiagnosticRequest.h"

namespace quorvan::wire {

// ---- filter values and pairs --------------------------------------------------------

// A note filter's value: one scalar, written as a bare JSON scalar.
struct FilterValue {
  std::variant<std::string, double, bool> value;  // cases string, number, bool

  static FilterValue string(std::string s) { return {std::move(s)}; }
  static FilterValue number(double d) { return {d}; }
  static FilterValue boolean(bool b) { return {b}; }

  // Same case and equal payloads; numbers compare numerically (0 == -0, NaN != NaN).
  friend bool operator==(const FilterValue& a, const FilterValue& b) { return a.value == b.value; }
};

// One filter kept in order where a map would not.
struct FilterPair {
  std::string key;
  FilterValue value;
  friend bool operator==(const FilterPair&, const FilterPair&) = default;
};

inline constexpr std::string_view kFilterValueNotScalar =
    "a filter value must be a scalar \u2014 string, number, or bool (no nesting or arrays)";

void toJson(Json& out, const FilterValue& v);
void fromJson(const JsonIn& in, FilterValue& v);
void toJson(Json& out, const FilterPair& v);
void fromJson(const JsonIn& in, FilterPair& v);

// Filters keyed by name, where order does not matter.
using FilterMap = std::map<std::string, FilterValue>;

// True when C is one of the alternatives of the variant V.
template <class C, class V>
struct IsCaseOf : std::false_type {};
template <class C, class... Cs>
struct IsCaseOf<C, std::variant<Cs...>> : std::bool_constant<(std::is_same_v<C, Cs> || ...)> {};
template <class C, class V>
concept CaseOf = IsCaseOf<std::remove_cvref_t<C>, V>::value;

// ---- read requests ------------------------------------------------------------------

// One screen to open: a moment and, optionally, one of its windows ("" is the
// moment's own window, "w" + n the n-th). No window asks for every stored one.
struct ScreenRef {
  std::int64_t moment = 0;
  std::optional<std::string> window;
  bool operator==(const ScreenRef&) const = default;
};

void toJson(Json& out, const ScreenRef& v);
void fromJson(const JsonIn& in, ScreenRef& v);

// A question about the stored memory, the day, meetings, screens or the daemon's
// state. Reading is stricter than the general union rule: exactly one member at
// the top, no unknown case, parameterless cases ignore their value, and missing
// booleans read as false (see fromJson).
struct ReadRequest {
  struct Recall {
    static constexpr std::string_view caseName = "recall", verb = "recall";
    std::string query;
    std::optional<std::string> from;
    std::optional<std::string> to;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("query", s.query); f("from", s.from); f("to", s.to); }
    bool operator==(const Recall&) const = default;
  };
  struct Primed {
    static constexpr std::string_view caseName = "primed", verb = "primed";
    std::string prompt;
    std::optional<std::string> cwd;
    std::optional<std::string> writer;
    std::optional<std::string> session;
    std::optional<std::string> transcript;
    bool countsPrompt = false;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("prompt", s.prompt);
      f("cwd", s.cwd);
      f("writer", s.writer);
      f("session", s.session);
      f("transcript", s.transcript);
      f("countsPrompt", s.countsPrompt);
    }
    bool operator==(const Primed&) const = default;
  };
  struct StandingRules {
    static constexpr std::string_view caseName = "standingRules", verb = "rules_get";
    std::optional<std::string> cwd;
    std::optional<std::string> writer;
    std::optional<std::string> session;
    std::optional<std::string> transcript;
    bool card = false;
    std::optional<std::string> scope;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("cwd", s.cwd);
      f("writer", s.writer);
      f("session", s.session);
      f("transcript", s.transcript);
      f("card", s.card);
      f("scope", s.scope);
    }
    bool operator==(const StandingRules&) const = default;
  };
  struct Search {
    static constexpr std::string_view caseName = "search", verb = "search";
    std::string query;
    std::optional<std::int64_t> limit;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("query", s.query); f("limit", s.limit); }
    bool operator==(const Search&) const = default;
  };
  struct Grep {
    static constexpr std::string_view caseName = "grep", verb = "grep";
    std::string query;
    std::optional<std::string> from;
    std::optional<std::string> to;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("query", s.query); f("from", s.from); f("to", s.to); }
    bool operator==(const Grep&) const = default;
  };
  struct GetByType {
    static constexpr std::string_view caseName = "getByType", verb = "memory_get_by_type";
    std::string type;
    std::optional<std::string> path;
    std::optional<FilterMap> filters;
    std::optional<std::string> session;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("type", s.type);
      f("path", s.path);
      f("filters", s.filters);
      f("session", s.session);
    }
    bool operator==(const GetByType&) const = default;
  };
  struct ListTypes {
    static constexpr std::string_view caseName = "listTypes", verb = "memory_list_types";
    std::optional<std::string> scope;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("scope", s.scope); }
    bool operator==(const ListTypes&) const = default;
  };
  struct Grab {
    static constexpr std::string_view caseName = "grab", verb = "grab";
    std::string id;
    std::optional<std::string> session;
    bool full = false;
    std::optional<std::string> subagent;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("id", s.id);
      f("session", s.session);
      f("full", s.full);
      f("subagent", s.subagent);
    }
    bool operator==(const Grab&) const = default;
  };
  struct GetDay {
    static constexpr std::string_view caseName = "getDay", verb = "day_get";
    std::string day;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); }
    bool operator==(const GetDay&) const = default;
  };
  struct DayCard {
    static constexpr std::string_view caseName = "dayCard", verb = "day_get_card";
    std::string day;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); }
    bool operator==(const DayCard&) const = default;
  };
  struct DayPresence {
    static constexpr std::string_view caseName = "dayPresence", verb = "day_get_hours_by_app";
    std::string day;
    std::optional<std::string> app;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); f("app", s.app); }
    bool operator==(const DayPresence&) const = default;
  };
  struct SpanHours {
    static constexpr std::string_view caseName = "spanHours", verb = "span_get_hours_by_app";
    std::string from;
    std::string to;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("from", s.from); f("to", s.to); }
    bool operator==(const SpanHours&) const = default;
  };
  struct AllTime {
    static constexpr std::string_view caseName = "allTime", verb = "all_time_get_totals";
    bool force = false;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("force", s.force); }
    bool operator==(const AllTime&) const = default;
  };
  struct DayLongestChapter {
    static constexpr std::string_view caseName = "dayLongestChapter", verb = "day_get_longest_chapter";
    std::string day;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); }
    bool operator==(const DayLongestChapter&) const = default;
  };
  struct DayStretches {
    static constexpr std::string_view caseName = "dayStretches", verb = "day_get_stretches";
    std::string day;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); }
    bool operator==(const DayStretches&) const = default;
  };
  struct DayTopSessions {
    static constexpr std::string_view caseName = "dayTopSessions", verb = "day_get_top_sessions";
    std::string day;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); }
    bool operator==(const DayTopSessions&) const = default;
  };
  struct DayAttention {
    static constexpr std::string_view caseName = "dayAttention", verb = "day_get_attention";
    std::string day;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); }
    bool operator==(const DayAttention&) const = default;
  };
  struct DayWeb {
    static constexpr std::string_view caseName = "dayWeb", verb = "day_get_web";
    std::string day;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); }
    bool operator==(const DayWeb&) const = default;
  };
  struct GetMoment {
    static constexpr std::string_view caseName = "getMoment", verb = "moment_get";
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); }
    bool operator==(const GetMoment&) const = default;
  };
  struct GetChapter {
    static constexpr std::string_view caseName = "getChapter", verb = "chapter_get";
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); }
    bool operator==(const GetChapter&) const = default;
  };
  struct TitleTrace {
    static constexpr std::string_view caseName = "titleTrace", verb = "title_trace";
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); }
    bool operator==(const TitleTrace&) const = default;
  };
  struct MeetingGet {
    static constexpr std::string_view caseName = "meetingGet", verb = "meeting_get";
    std::string id;
    bool times = false;
    std::optional<std::string> session;
    std::optional<std::string> subagent;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("id", s.id);
      f("times", s.times);
      f("session", s.session);
      f("subagent", s.subagent);
    }
    bool operator==(const MeetingGet&) const = default;
  };
  struct MeetingTranscript {
    static constexpr std::string_view caseName = "meetingTranscript", verb = "meeting_transcript";
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); }
    bool operator==(const MeetingTranscript&) const = default;
  };
  struct MeetingSearch {
    static constexpr std::string_view caseName = "meetingSearch", verb = "meeting_search";
    std::string query;
    std::optional<std::string> speaker;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::int64_t> limit;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("query", s.query);
      f("speaker", s.speaker);
      f("from", s.from);
      f("to", s.to);
      f("limit", s.limit);
    }
    bool operator==(const MeetingSearch&) const = default;
  };
  struct MeetingList {
    static constexpr std::string_view caseName = "meetingList", verb = "meeting_list";
    std::optional<std::string> day;
    std::optional<std::string> person;
    std::optional<std::string> app;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); f("person", s.person); f("app", s.app); }
    bool operator==(const MeetingList&) const = default;
  };
  struct MeetingStats {
    static constexpr std::string_view caseName = "meetingStats", verb = "meeting_stats";
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); }
    bool operator==(const MeetingStats&) const = default;
  };
  struct MeetingAt {
    static constexpr std::string_view caseName = "meetingAt", verb = "meeting_at";
    std::string id;
    std::string at;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); f("at", s.at); }
    bool operator==(const MeetingAt&) const = default;
  };
  struct GetEntity {
    static constexpr std::string_view caseName = "getEntity", verb = "entity_get";
    std::string name;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("name", s.name); }
    bool operator==(const GetEntity&) const = default;
  };
  struct SessionList {
    static constexpr std::string_view caseName = "sessionList", verb = "session_list";
    std::optional<std::string> session;
    bool older = false;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("session", s.session); f("older", s.older); }
    bool operator==(const SessionList&) const = default;
  };
  struct Tally {
    static constexpr std::string_view caseName = "tally", verb = "tally";
    std::optional<std::string> entity;
    std::optional<std::string> mode;
    std::string span;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("entity", s.entity); f("mode", s.mode); f("span", s.span); }
    bool operator==(const Tally&) const = default;
  };
  struct StorageStats {
    static constexpr std::string_view caseName = "storageStats", verb = "storage_get_stats";
    std::optional<std::int64_t> days;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("days", s.days); }
    bool operator==(const StorageStats&) const = default;
  };
  struct RecallStats {
    static constexpr std::string_view caseName = "recallStats", verb = "recall_stats";
    std::optional<std::int64_t> days;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("days", s.days); }
    bool operator==(const RecallStats&) const = default;
  };
  struct Health {
    static constexpr std::string_view caseName = "health", verb = "health";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const Health&) const = default;
  };
  struct Coverage {
    static constexpr std::string_view caseName = "coverage", verb = "coverage";
    std::optional<std::string> span;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("span", s.span); }
    bool operator==(const Coverage&) const = default;
  };
  struct Browse {
    static constexpr std::string_view caseName = "browse", verb = "browse";
    std::optional<std::string> query;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("query", s.query); f("limit", s.limit); f("offset", s.offset); }
    bool operator==(const Browse&) const = default;
  };
  struct TextBrowse {
    static constexpr std::string_view caseName = "textBrowse", verb = "text_browse";
    std::optional<std::string> term;
    std::optional<std::string> type;
    std::vector<std::string> scopes;
    std::optional<std::int64_t> limit;
    std::optional<std::string> kind;
    std::optional<std::string> order;
    std::vector<FilterPair> filters;
    std::int64_t offset = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("term", s.term);
      f("type", s.type);
      f("scopes", s.scopes);
      f("limit", s.limit);
      f("kind", s.kind);
      f("order", s.order);
      f("filters", s.filters);
      f("offset", s.offset);
    }
    bool operator==(const TextBrowse&) const = default;
  };
  struct TextIndexAudit {
    static constexpr std::string_view caseName = "textIndexAudit", verb = "text_index_audit";
    bool reindex = false;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("reindex", s.reindex); }
    bool operator==(const TextIndexAudit&) const = default;
  };
  struct GetScreen {
    static constexpr std::string_view caseName = "getScreen", verb = "screen_get";
    std::int64_t momentID = 0;
    std::string window;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("momentID", s.momentID); f("window", s.window); }
    bool operator==(const GetScreen&) const = default;
  };
  struct GetThumbnail {
    static constexpr std::string_view caseName = "getThumbnail", verb = "thumbnail_get";
    std::int64_t momentID = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("momentID", s.momentID); }
    bool operator==(const GetThumbnail&) const = default;
  };
  struct OpenScreens {
    static constexpr std::string_view caseName = "openScreens", verb = "screen_open";
    std::vector<ScreenRef> screens;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.screens); }
    bool operator==(const OpenScreens&) const = default;
  };
  struct GetRules {
    static constexpr std::string_view caseName = "getRules", verb = "get_rules";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const GetRules&) const = default;
  };
  struct Favicons {
    static constexpr std::string_view caseName = "favicons", verb = "favicons";
    std::vector<std::string> hosts;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("hosts", s.hosts); }
    bool operator==(const Favicons&) const = default;
  };
  struct RecoveryState {
    static constexpr std::string_view caseName = "recoveryState", verb = "recovery_state";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const RecoveryState&) const = default;
  };
  struct ClassifierStatus {
    static constexpr std::string_view caseName = "classifierStatus", verb = "classifier_status";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ClassifierStatus&) const = default;
  };
  struct ConnectedApps {
    static constexpr std::string_view caseName = "connectedApps", verb = "connected_apps";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ConnectedApps&) const = default;
  };
  struct FrontState {
    static constexpr std::string_view caseName = "frontState", verb = "front_state";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const FrontState&) const = default;
  };
  struct MeetingLive {
    static constexpr std::string_view caseName = "meetingLive", verb = "meeting_live";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const MeetingLive&) const = default;
  };
  struct DaemonBuild {
    static constexpr std::string_view caseName = "daemonBuild", verb = "daemon_build";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const DaemonBuild&) const = default;
  };
  struct ModsList {
    static constexpr std::string_view caseName = "modsList", verb = "mods";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ModsList&) const = default;
  };
  struct ModBoard {
    static constexpr std::string_view caseName = "modBoard", verb = "mod_board";
    std::optional<std::int64_t> limit;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("limit", s.limit); }
    bool operator==(const ModBoard&) const = default;
  };
  // One run's report whole, as the run ledger banked it, by the run's number on the
  // board: the board carries only a preview of each.
  struct ModRunReport {
    static constexpr std::string_view caseName = "modRunReport", verb = "mod_run_report";
    std::int64_t run = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("run", s.run); }
    bool operator==(const ModRunReport&) const = default;
  };
  struct DiagnosticLoggingState {
    static constexpr std::string_view caseName = "diagnosticLoggingState", verb = "diagnostic_logging_state";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const DiagnosticLoggingState&) const = default;
  };
  struct FrameKeepState {
    static constexpr std::string_view caseName = "frameKeepState", verb = "frame_keep_state";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const FrameKeepState&) const = default;
  };
  struct FrameStats {
    static constexpr std::string_view caseName = "frameStats", verb = "frame_stats";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const FrameStats&) const = default;
  };
  struct ReelKeepState {
    static constexpr std::string_view caseName = "reelKeepState", verb = "reel_keep_state";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ReelKeepState&) const = default;
  };
  struct ReelStats {
    static constexpr std::string_view caseName = "reelStats", verb = "reel_stats";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ReelStats&) const = default;
  };
  struct DiskUsed {
    static constexpr std::string_view caseName = "diskUsed", verb = "disk_used";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const DiskUsed&) const = default;
  };
  struct Grants {
    static constexpr std::string_view caseName = "grants", verb = "grants";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const Grants&) const = default;
  };
  struct ConfigScan {
    static constexpr std::string_view caseName = "configScan", verb = "memory_config_scan";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ConfigScan&) const = default;
  };
  using Value = std::variant<Recall, Primed, StandingRules, Search, Grep, GetByType, ListTypes, Grab, GetDay, DayCard, DayPresence, SpanHours, AllTime, DayLongestChapter, DayStretches, DayTopSessions, DayAttention, DayWeb, GetMoment, GetChapter, TitleTrace, MeetingGet, MeetingTranscript, MeetingSearch, MeetingList, MeetingStats, MeetingAt, GetEntity, SessionList, Tally, StorageStats, RecallStats, Health, Coverage, Browse, TextBrowse, TextIndexAudit, GetScreen, GetThumbnail, OpenScreens, GetRules, Favicons, RecoveryState, ClassifierStatus, ConnectedApps, FrontState, MeetingLive, DaemonBuild, ModsList, ModBoard, ModRunReport, DiagnosticLoggingState, FrameKeepState, FrameStats, ReelKeepState, ReelStats, DiskUsed, Grants, ConfigScan>;

  Value value;

  ReadRequest() = default;
  template <CaseOf<Value> C>
  ReadRequest(C c) : value(std::move(c)) {}  // NOLINT: a case is a request

  // The snake_case verb of the case; it never depends on the parameters.
  std::string_view verb() const;
  std::string_view caseName() const;
  // Copying, moving, destroying and comparing are compiled once, in the wire module: a
  // union of this many cases costs seconds of compile in every file that inlines them.
  ReadRequest(const ReadRequest&);
  ReadRequest(ReadRequest&&) noexcept;
  ReadRequest& operator=(const ReadRequest&);
  ReadRequest& operator=(ReadRequest&&) noexcept;
  ~ReadRequest();
  bool operator==(const ReadRequest&) const;
};

void toJson(Json& out, const ReadRequest& v);
void fromJson(const JsonIn& in, ReadRequest& v);

// ---- control requests -----------------------------------------------------------------

// A request that changes the daemon's state. Every field is required on reading.
struct ControlRequest {
  struct AddRule {
    static constexpr std::string_view caseName = "addRule", verb = "add_rule";
    std::string value;
    std::string kind;
    std::string tier;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("value", s.value); f("kind", s.kind); f("tier", s.tier); }
    bool operator==(const AddRule&) const = default;
  };
  struct RemoveRule {
    static constexpr std::string_view caseName = "removeRule", verb = "remove_rule";
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); }
    bool operator==(const RemoveRule&) const = default;
  };
  struct ToggleRule {
    static constexpr std::string_view caseName = "toggleRule", verb = "toggle_rule";
    std::string id;
    bool enabled = false;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); f("enabled", s.enabled); }
    bool operator==(const ToggleRule&) const = default;
  };
  struct AddConcept {
    static constexpr std::string_view caseName = "addConcept", verb = "add_concept";
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const AddConcept&) const = default;
  };
  struct RemoveConcept {
    static constexpr std::string_view caseName = "removeConcept", verb = "remove_concept";
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const RemoveConcept&) const = default;
  };
  struct Forget {
    static constexpr std::string_view caseName = "forget", verb = "forget";
    std::string thingID;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("thingID", s.thingID); }
    bool operator==(const Forget&) const = default;
  };
  struct DeleteUtterance {
    static constexpr std::string_view caseName = "deleteUtterance", verb = "delete_utterance";
    std::string meeting;
    std::int64_t rowid = 0;
    std::string witness;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("meeting", s.meeting); f("rowid", s.rowid); f("witness", s.witness); }
    bool operator==(const DeleteUtterance&) const = default;
  };
  struct DeleteAll {
    static constexpr std::string_view caseName = "deleteAll", verb = "delete_all";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const DeleteAll&) const = default;
  };
  struct ConnectApp {
    static constexpr std::string_view caseName = "connectApp", verb = "connect_app";
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const ConnectApp&) const = default;
  };
  struct DisconnectApp {
    static constexpr std::string_view caseName = "disconnectApp", verb = "disconnect_app";
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const DisconnectApp&) const = default;
  };
  struct RevealPhrase {
    static constexpr std::string_view caseName = "revealPhrase", verb = "reveal_phrase";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const RevealPhrase&) const = default;
  };
  struct EnterPhrase {
    static constexpr std::string_view caseName = "enterPhrase", verb = "enter_phrase";
    std::vector<std::string> words;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("words", s.words); }
    bool operator==(const EnterPhrase&) const = default;
  };
  struct Pause {
    static constexpr std::string_view caseName = "pause", verb = "pause";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const Pause&) const = default;
  };
  struct PauseFor {
    static constexpr std::string_view caseName = "pauseFor", verb = "pause_for";
    std::int64_t minutes = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("minutes", s.minutes); }
    bool operator==(const PauseFor&) const = default;
  };
  struct Resume {
    static constexpr std::string_view caseName = "resume", verb = "resume";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const Resume&) const = default;
  };
  struct GeneratePhrase {
    static constexpr std::string_view caseName = "generatePhrase", verb = "generate_phrase";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const GeneratePhrase&) const = default;
  };
  struct Export {
    static constexpr std::string_view caseName = "export", verb = "export";
    std::string path;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("path", s.path); }
    bool operator==(const Export&) const = default;
  };
  // `reason`: a ShutdownReason's word, carried as sent (ShutdownReasons reads it);
  // absent from an older client, whose only shutdown was the menu's Quit.
  struct Shutdown {
    static constexpr std::string_view caseName = "shutdown", verb = "shutdown";
    std::optional<std::string> reason;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("reason", s.reason); }
    bool operator==(const Shutdown&) const = default;
  };
  struct SetDiagnosticLogging {
    static constexpr std::string_view caseName = "setDiagnosticLogging", verb = "set_diagnostic_logging";
    bool value = false;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const SetDiagnosticLogging&) const = default;
  };
  struct SetFrameKeep {
    static constexpr std::string_view caseName = "setFrameKeep", verb = "set_frame_keep";
    bool value = false;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const SetFrameKeep&) const = default;
  };
  struct SetReelKeep {
    static constexpr std::string_view caseName = "setReelKeep", verb = "set_reel_keep";
    bool value = false;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const SetReelKeep&) const = default;
  };
  struct LogUpdate {
    static constexpr std::string_view caseName = "logUpdate", verb = "log_update";
    std::string line;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("line", s.line); }
    bool operator==(const LogUpdate&) const = default;
  };
  struct RequestGrant {
    static constexpr std::string_view caseName = "requestGrant", verb = "request_grant";
    std::string kind;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("kind", s.kind); }
    bool operator==(const RequestGrant&) const = default;
  };
  struct StoreKeyForMigration {
    static constexpr std::string_view caseName = "storeKeyForMigration", verb = "store_key_for_migration";
    std::int64_t legs = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("legs", s.legs); }
    bool operator==(const StoreKeyForMigration&) const = default;
  };
  // A verified copy of the store beside it, made by the daemon (the only holder of the
  // store's key); `label` names what the copy is for in its file name.
  struct StoreBackup {
    static constexpr std::string_view caseName = "storeBackup", verb = "store_backup";
    std::optional<std::string> label;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("label", s.label); }
    bool operator==(const StoreBackup&) const = default;
  };
  using Value = std::variant<AddRule, RemoveRule, ToggleRule, AddConcept, RemoveConcept, Forget, DeleteUtterance, DeleteAll, ConnectApp, DisconnectApp, RevealPhrase, EnterPhrase, Pause, PauseFor, Resume, GeneratePhrase, Export, Shutdown, SetDiagnosticLogging, SetFrameKeep, SetReelKeep, LogUpdate, RequestGrant, StoreKeyForMigration, StoreBackup>;

  Value value;

  ControlRequest() = default;
  template <CaseOf<Value> C>
  ControlRequest(C c) : value(std::move(c)) {}  // NOLINT: a case is a request

  std::string_view verb() const;
  // Copying, moving, destroying and comparing are compiled once, in the wire module: a
  // union of this many cases costs seconds of compile in every file that inlines them.
  ControlRequest(const ControlRequest&);
  ControlRequest(ControlRequest&&) noexcept;
  ControlRequest& operator=(const ControlRequest&);
  ControlRequest& operator=(ControlRequest&&) noexcept;
  ~ControlRequest();
  bool operator==(const ControlRequest&) const;
};

void toJson(Json& out, const ControlRequest& v);
void fromJson(const JsonIn& in, ControlRequest& v);

// ---- notes requests -------------------------------------------------------------------

// A write to the memory notes and the scope tree they are filed in.
struct NotesRequest {
  struct Write {
    static constexpr std::string_view caseName = "write", verb = "memory_add";
    std::string text;
    std::string why;
    std::string writer;
    std::string type;
    std::string path;
    std::optional<FilterMap> filters;
    std::optional<std::string> title;
    std::optional<std::string> session;
    std::optional<std::string> subagent;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("text", s.text);
      f("why", s.why);
      f("writer", s.writer);
      f("type", s.type);
      f("path", s.path);
      f("filters", s.filters);
      f("title", s.title);
      f("session", s.session);
      f("subagent", s.subagent);
    }
    bool operator==(const Write&) const = default;
  };
  struct Delete {
    static constexpr std::string_view caseName = "delete", verb = "memory_delete";
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); }
    bool operator==(const Delete&) const = default;
  };
  struct Edit {
    static constexpr std::string_view caseName = "edit", verb = "memory_edit";
    std::string id;
    std::optional<std::string> text;
    std::optional<std::string> why;
    std::optional<std::string> type;
    std::optional<std::string> path;
    std::optional<FilterMap> filters;
    std::optional<std::string> title;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("id", s.id);
      f("text", s.text);
      f("why", s.why);
      f("type", s.type);
      f("path", s.path);
      f("filters", s.filters);
      f("title", s.title);
    }
    bool operator==(const Edit&) const = default;
  };
  struct Patch {
    static constexpr std::string_view caseName = "patch", verb = "memory_patch";
    std::string id;
    std::string field;
    std::string find;
    std::string replace;
    bool replaceAll = false;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("id", s.id);
      f("field", s.field);
      f("find", s.find);
      f("replace", s.replace);
      f("replaceAll", s.replaceAll);
    }
    bool operator==(const Patch&) const = default;
  };
  struct EditFilters {
    static constexpr std::string_view caseName = "editFilters", verb = "memory_edit_filters";
    std::string id;
    std::optional<FilterMap> set;
    std::optional<std::vector<std::string>> unset;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("id", s.id); f("set", s.set); f("unset", s.unset); }
    bool operator==(const EditFilters&) const = default;
  };
  struct ListPaths {
    static constexpr std::string_view caseName = "listPaths", verb = "scope_list_all";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ListPaths&) const = default;
  };
  struct MapPath {
    static constexpr std::string_view caseName = "mapPath", verb = "scope_map_folder";
    std::string folder;
    std::string path;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("folder", s.folder); f("path", s.path); }
    bool operator==(const MapPath&) const = default;
  };
  struct SetPath {
    static constexpr std::string_view caseName = "setPath", verb = "scope_set_for_session";
    std::string path;
    std::string writer;
    std::optional<std::string> session;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("path", s.path); f("writer", s.writer); f("session", s.session); }
    bool operator==(const SetPath&) const = default;
  };
  struct ScopeBoard {
    static constexpr std::string_view caseName = "scopeBoard", verb = "scope_board";
    template <class S, class F>
    static void fields(S&, F&&) {}
    bool operator==(const ScopeBoard&) const = default;
  };
  struct ModInstall {
    static constexpr std::string_view caseName = "modInstall", verb = "mod_install";
    std::string name;
    std::string writer;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("name", s.name); f("writer", s.writer); }
    bool operator==(const ModInstall&) const = default;
  };
  struct SelfNames {
    static constexpr std::string_view caseName = "selfNames", verb = "self_names";
    std::optional<std::vector<std::string>> names;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("names", s.names); }
    bool operator==(const SelfNames&) const = default;
  };
  using Value = std::variant<Write, Delete, Edit, Patch, EditFilters, ListPaths, MapPath, SetPath, ScopeBoard, ModInstall, SelfNames>;

  Value value;

  NotesRequest() = default;
  template <CaseOf<Value> C>
  NotesRequest(C c) : value(std::move(c)) {}  // NOLINT: a case is a request

  std::string_view verb() const;
  // Copying, moving, destroying and comparing are compiled once, in the wire module: a
  // union of this many cases costs seconds of compile in every file that inlines them.
  NotesRequest(const NotesRequest&);
  NotesRequest(NotesRequest&&) noexcept;
  NotesRequest& operator=(const NotesRequest&);
  NotesRequest& operator=(NotesRequest&&) noexcept;
  ~NotesRequest();
  bool operator==(const NotesRequest&) const;

  // The verbs that agents also know as tool names: every case's verb in order,
  // "scope_board" left out.
  static const std::vector<std::string_view>& allVerbs();
};

void toJson(Json& out, const NotesRequest& v);
void fromJson(const JsonIn& in, NotesRequest& v);

// ---- the request envelope and the wire version ------------------------------------------

// Fixed texts of the wire that both sides compare byte for byte.
namespace GatewayWire {
// The failure message for a request the daemon cannot read. A client that sees
// exactly this text knows the daemon is older than itself.
inline constexpr std::string_view malformedRequest = "malformed request";
}  // namespace GatewayWire

namespace WireContract {
// The version of this wire contract; every request carries it and every reply the daemon's.
inline constexpr std::int64_t version = 1;
inline constexpr std::string_view mismatchMessage =
    "Quorvan updated; this session's bridge is older than the daemon, restart the session";

enum class Verdict { admitted, mismatch };

// Only the client judges, on each reply: a reply whose version is present and
// differs from ours is a mismatch; a daemon that sends none is admitted.
Verdict verdict(std::int64_t ours, std::optional<std::int64_t> daemon);
}  // namespace WireContract

// The one message every client sends to the daemon: a read, control, notes or
// diagnostic request, written {"read":{"_0":R}} and so on.
struct GatewayRequest {
  using Value = std::variant<ReadRequest, ControlRequest, NotesRequest, DiagnosticRequest>;
  Value value;

  GatewayRequest() = default;
  GatewayRequest(ReadRequest r) : value(std::move(r)) {}        // NOLINT
  GatewayRequest(ControlRequest r) : value(std::move(r)) {}     // NOLINT
  GatewayRequest(NotesRequest r) : value(std::move(r)) {}       // NOLINT
  GatewayRequest(DiagnosticRequest r) : value(std::move(r)) {}  // NOLINT
  // A case of any family wraps straight into its family.
  template <CaseOf<ReadRequest::Value> C>
  GatewayRequest(C c) : value(ReadRequest(std::move(c))) {}  // NOLINT
  template <CaseOf<ControlRequest::Value> C>
  GatewayRequest(C c) : value(ControlRequest(std::move(c))) {}  // NOLINT
  template <CaseOf<NotesRequest::Value> C>
  GatewayRequest(C c) : value(NotesRequest(std::move(c))) {}  // NOLINT

  // The verb of the inner request ("log" for a diagnostic line).
  std::string_view verb() const;
  // The MCP tool that sends the request, the name an agent and its user know it by: the
  // verb, but for the two tools whose request bears another ("search" sends `recall`,
  // "memory_get_relevant" sends `primed`). A request no tool sends goes by its verb.
  std::string_view toolName() const;
  GatewayRequest(const GatewayRequest&);
  GatewayRequest(GatewayRequest&&) noexcept;
  GatewayRequest& operator=(const GatewayRequest&);
  GatewayRequest& operator=(GatewayRequest&&) noexcept;
  ~GatewayRequest();
  bool operator==(const GatewayRequest&) const;
};

void toJson(Json& out, const GatewayRequest& v);
void fromJson(const JsonIn& in, GatewayRequest& v);

// ---- pushed events ------------------------------------------------------------------------

// What the capture records of the window in front. The same cases, in the same
// order, as the capture engine's front-window verdict.
enum class FrontRecording { full, titleOnly, blocked, unknown, none };

// A message the daemon pushes to subscribed clients. A client drops an event that
// does not decode; it never guesses a state.
struct GatewayEvent {
  struct FrontState {
    static constexpr std::string_view caseName = "frontState";
    FrontRecording value;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    bool operator==(const FrontState&) const = default;
  };
  // The memories moved (one was filed, changed or forgotten), or whether the store may
  // be served changed (the terms agreed, or taken back): a window showing them reads
  // again, and asks nothing while nothing moves.
  struct StoreMoved {
    static constexpr std::string_view caseName = "storeMoved";
    std::int64_t generation = 0;  // the memories' generation, as text_browse answers it
    bool held = false;            // nothing of the store is served now
    template <class S, class F>
    static void fields(S& s, F&& f) { f("generation", s.generation); f("held", s.held); }
    bool operator==(const StoreMoved&) const = default;
  };
  using Value = std::variant<FrontState, StoreMoved>;
  Value value;

  bool operator==(const GatewayEvent&) const = default;
};

void toJson(Json& out, const GatewayEvent& v);
void fromJson(const JsonIn& in, GatewayEvent& v);

// ---- the store-key hand-off -----------------------------------------------------------------

// The store key never travels in JSON: the daemon answers storeKeyForMigration with
// `ok` and puts the read ends of `legs` pipes, each holding one full copy of the
// passphrase bytes (no terminator), beside the reply under `descriptorsKey`.
namespace StoreKeyWire {
inline constexpr std::string_view descriptorsKey = "store_key_fds";
// The `text` answer of a build whose profile keeps no key: the only text reply
// that counts as success (a lease with no descriptors).
inline constexpr std::string_view noKeyOnThisProfile = "no key on this profile";
inline constexpr std::string_view noKeyResolved = "this daemon has resolved no store key, so it can hand none";
inline constexpr std::string_view refused = "this door does not hand the store key to that peer";
inline constexpr std::string_view noPipe = "the store key could not be put on a pipe; nothing was handed over";
// How many descriptors one request may ask for, and how many the migration asks for.
inline constexpr std::int64_t minLegs = 1;
inline constexpr std::int64_t maxLegs = 2;
inline constexpr std::int64_t migrationLegs = 2;
inline constexpr bool legsAllowed(std::int64_t legs) { return legs >= minLegs && legs <= maxLegs; }
}  // namespace StoreKeyWire

}  // namespace quorvan::wire

template <>
struct std::hash<quorvan::wire::FilterValue> {
  std::size_t operator()(const quorvan::wire::FilterValue& v) const noexcept;
};

template <>
struct quorvan::json::EnumTexts<quorvan::wire::FrontRecording> {
  using E = quorvan::wire::FrontRecording;
  static constexpr std::string_view typeName = "FrontRecording";
  static constexpr std::array<std::pair<E, std::string_view>, 5> table{{{E::full, "full"},
                                                                        {E::titleOnly, "titleOnly"},
                                                                        {E::blocked, "blocked"},
                                                                        {E::unknown, "unknown"},
                                                                        {E::none, "none"}}};
};

template <>
struct quorvan::json::EnumTexts<quorvan::wire::WireContract::Verdict> {
  using E = quorvan::wire::WireContract::Verdict;
  static constexpr std::string_view typeName = "Verdict";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{{{E::admitted, "admitted"},
                                                                        {E::mismatch, "mismatch"}}};
};
