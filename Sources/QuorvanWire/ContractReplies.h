// The gateway's replies: `GatewayResponse` and every record its cases carry.
//
// The daemon's gateway builds exactly one GatewayResponse per request and writes
// it as compact JSON under the reply's payload; the client kit, the MCP server and
// the apps decode it. Every record lists its members once, in `fields`, and that
// list drives both writing and reading through the shared coding of
// QuorvanFoundations/Json.h, with one set of rules for all of them: one member per
// field named as the field, an absent optional left out (never null), unknown members
// ignored, a missing or null required member refused. Two readers are forgiving
// (TextBrowseRow, TextBrowseAnswer give defaults) and one record names a member
// otherwise (NameCount writes `name` as "kind"); those code themselves, as do the
// unions and the one-value cases.
//
// Texts in replies are finished for reading: the daemon formats times, durations
// and joined lists (see ContractRepliesText.h) and clients show them unchanged.
// All types are plain immutable values: copy and read them from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanFoundations/AllTimeTotals.h"
#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanWire/Bytes.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/Rule.h"

namespace quorvan::wire {

// ---- memory cards --------------------------------------------------------------------

// A link to an agent session: "artifact:<tool>/<id>" with the entity's name when the
// session is known as an entity, else "session:<tool>:<id>" without a name.
struct SessionLink {
  std::string id;
  std::optional<std::string> name;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("id", s.id); f("name", s.name); }
  friend bool operator==(const SessionLink&, const SessionLink&) = default;

  // The link to the session `session` of tool `tool`; `entityName` is the name of the
  // entity "artifact:<tool>/<session>" when the graph holds one.
  static SessionLink to(std::string_view tool, std::string_view session, std::optional<std::string> entityName);
};

// The words of a moment as `grab` fetched them.
struct MomentBody {
  std::string text;
  std::int64_t hidden = 0;  // characters cut off the end; 0 when whole
  std::string source;       // "transcript" or "screen"
  bool cleaned = false;
  std::optional<std::string> sessionArtifact;
  std::optional<SessionLink> startedBy;
  std::optional<SessionLink> mainChat;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("text", s.text);
    f("hidden", s.hidden);
    f("source", s.source);
    f("cleaned", s.cleaned);
    f("sessionArtifact", s.sessionArtifact);
    f("startedBy", s.startedBy);
    f("mainChat", s.mainChat);
  }
  friend bool operator==(const MomentBody&, const MomentBody&) = default;
};

// The body of an agent-session card as `grab` fetched it.
struct SessionBody {
  std::optional<std::string> started;     // "yyyy-MM-dd HH:mm"
  std::optional<std::string> lastActive;  // "yyyy-MM-dd HH:mm"
  std::vector<std::string> files;         // at most 12
  std::int64_t filesMore = 0;
  std::vector<std::string> tickets;  // memory ids, at most 8
  std::int64_t ticketsMore = 0;
  std::vector<std::string> tail;  // zero, one or two lines
  std::optional<std::string> continuesFrom;
  std::optional<SessionLink> startedBy;
  std::optional<SessionLink> mainChat;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("started", s.started);
    f("lastActive", s.lastActive);
    f("files", s.files);
    f("filesMore", s.filesMore);
    f("tickets", s.tickets);
    f("ticketsMore", s.ticketsMore);
    f("tail", s.tail);
    f("continuesFrom", s.continuesFrom);
    f("startedBy", s.startedBy);
    f("mainChat", s.mainChat);
  }
  friend bool operator==(const SessionBody&, const SessionBody&) = default;
};

// One remembered thing shown to a client: a memory ("note"), a chapter, a moment,
// a person or another entity. Each kind fills its own subset of the optionals.
struct Card {
  std::string kind;
  std::string id;  // what `grab` takes back
  std::optional<std::string> state;
  std::optional<std::string> snippet;
  std::string why;  // may be empty, always written
  std::optional<std::int64_t> src;
  std::optional<std::string> when;
  std::optional<std::string> chapter;
  std::optional<std::string> excerpt;
  std::optional<std::string> locator;
  std::optional<std::string> filed;
  std::optional<std::string> memoryKind;
  std::optional<std::vector<FilterPair>> filters;  // sorted by key
  std::optional<std::string> title;
  std::optional<SessionBody> session;
  std::optional<MomentBody> body;
  std::optional<std::string> subagent;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("kind", s.kind);
    f("id", s.id);
    f("state", s.state);
    f("snippet", s.snippet);
    f("why", s.why);
    f("src", s.src);
    f("when", s.when);
    f("chapter", s.chapter);
    f("excerpt", s.excerpt);
    f("locator", s.locator);
    f("filed", s.filed);
    f("memoryKind", s.memoryKind);
    f("filters", s.filters);
    f("title", s.title);
    f("session", s.session);
    f("body", s.body);
    f("subagent", s.subagent);
  }
  friend bool operator==(const Card&, const Card&) = default;
};

// ---- primer answers ------------------------------------------------------------------

// The compact card of a primer answer: six finished texts for an agent's context.
struct PrimeCard {
  std::string when;
  std::string whenRelative;
  std::string chapter;
  std::string gist;
  std::string evidence;
  std::string grabId;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("when", s.when);
    f("whenRelative", s.whenRelative);
    f("chapter", s.chapter);
    f("gist", s.gist);
    f("evidence", s.evidence);
    f("grabId", s.grabId);
  }
  friend bool operator==(const PrimeCard&, const PrimeCard&) = default;
};

// A meeting that ended a few minutes before the primer answered.
struct MeetingJustEnded {
  std::string key;
  std::optional<std::string> title;
  std::vector<std::string> speakers;
  std::string started;  // "HH:mm"
  std::string ended;    // "HH:mm"
  std::optional<bool> askSelfName;  // absent: the daemon has no self-name check
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("key", s.key);
    f("title", s.title);
    f("speakers", s.speakers);
    f("started", s.started);
    f("ended", s.ended);
    f("askSelfName", s.askSelfName);
  }
  friend bool operator==(const MeetingJustEnded&, const MeetingJustEnded&) = default;
};

// ---- meeting transcripts and screen images -----------------------------------------------

struct TranscriptLineRow {
  std::int64_t rowid = 0;
  std::string speaker;
  double at = 0;  // seconds since 1970
  std::string text;
  std::string witness;  // SHA-256 of `text`, 64 lower-case hex digits
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("rowid", s.rowid);
    f("speaker", s.speaker);
    f("at", s.at);
    f("text", s.text);
    f("witness", s.witness);
  }
  friend bool operator==(const TranscriptLineRow&, const TranscriptLineRow&) = default;

  // A row whose witness is computed from its text, as the gateway builds them.
  static TranscriptLineRow witnessed(std::int64_t rowid, std::string speaker, double at, std::string text);
};

struct MeetingTranscriptAnswer {
  std::string meeting;
  std::optional<std::string> title;
  std::optional<std::string> titleSource;  // present exactly when `title` is
  std::vector<std::string> who;
  std::vector<TranscriptLineRow> lines;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("meeting", s.meeting);
    f("title", s.title);
    f("titleSource", s.titleSource);
    f("who", s.who);
    f("lines", s.lines);
  }
  friend bool operator==(const MeetingTranscriptAnswer&, const MeetingTranscriptAnswer&) = default;
};

// Written as its bare text.
enum class LineDeleteOutcome { deleted, staleWitness, notFound };

struct ScreenImage {
  std::int64_t moment = 0;
  std::string window;  // "w<place>", or the handle as asked
  std::optional<Bytes> heic;
  std::optional<std::string> note;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("moment", s.moment);
    f("window", s.window);
    f("heic", s.heic);
    f("note", s.note);
  }
  friend bool operator==(const ScreenImage&, const ScreenImage&) = default;
};

// ---- shortcut injections --------------------------------------------------------------------

struct ShortcutRow {
  std::string name;
  std::string when;
  std::int64_t duplicates = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("name", s.name); f("when", s.when); f("duplicates", s.duplicates); }
  friend bool operator==(const ShortcutRow&, const ShortcutRow&) = default;
};

struct ShortcutCard {
  std::string scope;
  std::int64_t moments = 0;
  std::int64_t memories = 0;
  std::int64_t meetings = 0;
  std::optional<std::string> version;
  std::optional<std::string> build;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("scope", s.scope);
    f("moments", s.moments);
    f("memories", s.memories);
    f("meetings", s.meetings);
    f("version", s.version);
    f("build", s.build);
  }
  friend bool operator==(const ShortcutCard&, const ShortcutCard&) = default;
};

struct ShortcutDetail {
  std::string name;
  std::optional<std::string> when;  // absent when no shortcut bears the name
  std::string body;
  std::int64_t duplicates = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.name);
    f("when", s.when);
    f("body", s.body);
    f("duplicates", s.duplicates);
  }
  friend bool operator==(const ShortcutDetail&, const ShortcutDetail&) = default;
};

// What a prompt asked of the user's shortcuts: a tagged union.
struct ShortcutInjection {
  struct Fired {
    static constexpr std::string_view caseName = "fired";
    std::string name;
    std::string body;
    std::optional<std::string> argument;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("name", s.name); f("body", s.body); f("argument", s.argument); }
    friend bool operator==(const Fired&, const Fired&) = default;
  };
  struct List {
    static constexpr std::string_view caseName = "list";
    std::vector<ShortcutRow> rows;  // unlabelled
    std::optional<ShortcutCard> card;
    std::optional<ShortcutDetail> detail;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.rows); f("card", s.card); f("detail", s.detail); }
    friend bool operator==(const List&, const List&) = default;
  };
  struct Unreadable {
    static constexpr std::string_view caseName = "unreadable";
    std::string reason;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("reason", s.reason); }
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  using Value = std::variant<Fired, List, Unreadable>;

  Value value;

  ShortcutInjection() = default;
  template <class C>
    requires std::is_constructible_v<Value, C&&>
  ShortcutInjection(C&& c) : value(std::forward<C>(c)) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const ShortcutInjection&, const ShortcutInjection&) = default;
};

// ---- rules walk and session offers ------------------------------------------------------------

struct RulesWalk {
  struct Level {
    std::string path;
    std::vector<std::string> rules;  // oldest first
    template <class S, class F>
    static void fields(S& s, F&& f) { f("path", s.path); f("rules", s.rules); }
    friend bool operator==(const Level&, const Level&) = default;
  };
  // At most this many rules over the whole walk; the rest count as overflow.
  static constexpr std::size_t ceiling = 60;

  std::string path;
  std::vector<Level> levels;  // root first, none empty
  std::int64_t overflow = 0;
  std::optional<bool> announce;
  std::optional<std::string> note;
  std::optional<std::string> onboarding;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", s.path);
    f("levels", s.levels);
    f("overflow", s.overflow);
    f("announce", s.announce);
    f("note", s.note);
    f("onboarding", s.onboarding);
  }
  friend bool operator==(const RulesWalk&, const RulesWalk&) = default;

  // Keeps the first `ceiling` rules in walk order (so the deepest levels lose rules
  // first), drops levels left empty and counts what was cut in `overflow`.
  static RulesWalk capped(std::string path, std::vector<Level> levels);
};

struct SessionOfferRow {
  std::string id;
  std::string title;
  std::string when;
  std::optional<std::string> length;
  std::optional<std::int64_t> turns;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", s.id);
    f("title", s.title);
    f("when", s.when);
    f("length", s.length);
    f("turns", s.turns);
  }
  friend bool operator==(const SessionOfferRow&, const SessionOfferRow&) = default;
};

struct SessionOffer {
  std::string scope;
  std::vector<SessionOfferRow> rows;  // newest first
  template <class S, class F>
  static void fields(S& s, F&& f) { f("scope", s.scope); f("rows", s.rows); }
  friend bool operator==(const SessionOffer&, const SessionOffer&) = default;
};

// ---- text browse and census (the census records come first: boards use them) --------------

// Rows carrying one name. The one record whose member is named otherwise: the field
// `name` is written and read under the member "kind".
struct NameCount {
  std::string name;
  std::int64_t count = 0;
  friend bool operator==(const NameCount&, const NameCount&) = default;
};

struct FilterKeyCount {
  std::string key;
  std::int64_t count = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("key", s.key); f("count", s.count); }
  friend bool operator==(const FilterKeyCount&, const FilterKeyCount&) = default;
};

// An absent `filters` and an empty one are different values with different JSON.
struct KindCount {
  std::string kind;
  std::int64_t count = 0;
  std::optional<std::vector<FilterKeyCount>> filters;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("kind", s.kind); f("count", s.count); f("filters", s.filters); }
  friend bool operator==(const KindCount&, const KindCount&) = default;
};

struct FilterValueCount {
  FilterValue value;
  std::int64_t count = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("value", s.value); f("count", s.count); }
  friend bool operator==(const FilterValueCount&, const FilterValueCount&) = default;
};

struct FilterKeyCensus {
  std::string key;
  std::int64_t count = 0;
  std::vector<FilterValueCount> values;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("key", s.key); f("count", s.count); f("values", s.values); }
  friend bool operator==(const FilterKeyCensus&, const FilterKeyCensus&) = default;
};

// One row of a browse page. Forgiving reader: a missing `score` reads 0 and a
// missing `framed` reads true; both are always written.
struct TextBrowseRow {
  std::string id;
  std::string type;
  std::string scope;
  std::string title;
  double at = 0;
  std::vector<FilterPair> filters;
  double score = 0;
  std::optional<std::string> app;
  std::optional<std::string> abstract;
  std::optional<std::string> passage;
  std::optional<std::vector<std::string>> files;
  std::optional<std::int64_t> fileCount;
  bool framed = true;
  std::optional<std::string> sessionTool;
  friend bool operator==(const TextBrowseRow&, const TextBrowseRow&) = default;

  // A browse score as rows carry it: clamped into 0...1, and 0 when not finite.
  static double clampScore(double score);
};

// One browse answer. Forgiving reader: `narrowed` defaults to true, `byKind` and
// `byFilter` to empty lists, `order` and `generation` to absent. `generation` is the
// index's change count of the paged kind as it stood when the page was read (never
// newer than the page): a reader holding pages of an older generation knows those rows
// moved, whoever wrote.
struct TextBrowseAnswer {
  bool ready = false;
  std::int64_t total = 0;
  std::vector<TextBrowseRow> rows;
  std::vector<NameCount> byType;
  std::vector<NameCount> byScope;
  std::vector<KindCount> byKind;
  std::vector<FilterKeyCensus> byFilter;
  std::optional<std::string> order;
  bool narrowed = true;
  std::optional<std::int64_t> generation;

  TextBrowseAnswer() = default;
  // Note the argument order: it is not the field order.
  TextBrowseAnswer(bool ready, std::int64_t total, std::vector<TextBrowseRow> rows, std::vector<NameCount> byType,
                   std::vector<NameCount> byScope, bool narrowed, std::vector<KindCount> byKind,
                   std::optional<std::string> order, std::vector<FilterKeyCensus> byFilter);

  friend bool operator==(const TextBrowseAnswer&, const TextBrowseAnswer&) = default;

  // The shared answer while the text index is not ready: not ready, total 0, every
  // list empty, no order, narrowed. Made once, thread-safely, on first use.
  static const TextBrowseAnswer& warming();
};

struct TextIndexAuditAnswer {
  bool ready = false;
  std::int64_t rows = 0;
  std::int64_t memories = 0;
  std::int64_t moments = 0;
  std::int64_t meetings = 0;
  std::int64_t pending = 0;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  std::int64_t megabytes = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ready", s.ready);
    f("rows", s.rows);
    f("memories", s.memories);
    f("moments", s.moments);
    f("meetings", s.meetings);
    f("pending", s.pending);
    f("added", s.added);
    f("removed", s.removed);
    f("megabytes", s.megabytes);
  }
  friend bool operator==(const TextIndexAuditAnswer&, const TextIndexAuditAnswer&) = default;

  // True when a reindex added and removed nothing. Never written.
  bool inStep() const { return added == 0 && removed == 0; }
  // Whole mebibytes of a byte count, truncated.
  static std::int64_t megabytesOf(std::int64_t bytes) { return bytes / 1048576; }
};

// ---- mods board and scope board -------------------------------------------------------------

struct ModBehaviorEntry {
  std::string name;
  std::string trigger;  // canonical line, see replytext::cronTrigger / eventTrigger
  bool wake = false;
  std::optional<std::vector<std::string>> tools;
  std::optional<std::int64_t> maxMutations;
  std::optional<std::string> laneState;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.name);
    f("trigger", s.trigger);
    f("wake", s.wake);
    f("tools", s.tools);
    f("maxMutations", s.maxMutations);
    f("laneState", s.laneState);
  }
  friend bool operator==(const ModBehaviorEntry&, const ModBehaviorEntry&) = default;
};

struct ModBoardEntry {
  std::string slug;
  std::string scope;
  std::int64_t rev = 0;
  std::string hint;
  std::vector<std::string> files;
  std::vector<ModBehaviorEntry> behaviors;
  // Its data.md allows its runs to start without a sandbox (sandbox: off); absent: not.
  std::optional<bool> unsandboxed;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("slug", s.slug);
    f("scope", s.scope);
    f("rev", s.rev);
    f("hint", s.hint);
    f("files", s.files);
    f("behaviors", s.behaviors);
    f("unsandboxed", s.unsandboxed);
  }
  friend bool operator==(const ModBoardEntry&, const ModBoardEntry&) = default;
};

struct ModRejectionEntry {
  std::string slug;
  std::string scope;
  std::optional<std::string> behavior;  // absent when the whole mod was refused
  std::string reason;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("slug", s.slug);
    f("scope", s.scope);
    f("behavior", s.behavior);
    f("reason", s.reason);
  }
  friend bool operator==(const ModRejectionEntry&, const ModRejectionEntry&) = default;
};

struct ModRunEntry {
  std::string mod;
  std::string behavior;  // empty for runs recorded before behaviors existed
  std::string scope;
  std::string trigger;
  double startedAt = 0;
  double endedAt = 0;
  std::optional<std::int64_t> exit;
  std::optional<std::int64_t> turns;
  std::string outcome;  // free text: unknown words are carried unchanged
  std::optional<std::string> outputPath;
  std::optional<std::string> report;
  std::optional<std::int64_t> mutations;
  std::optional<std::string> detail;  // what happened, in words (why it failed, was skipped or refused)
  // The run's number in the ledger, which "mod_run_report" takes to read its report
  // whole; absent from a daemon older than that read.
  std::optional<std::int64_t> id;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("mod", s.mod);
    f("behavior", s.behavior);
    f("scope", s.scope);
    f("trigger", s.trigger);
    f("startedAt", s.startedAt);
    f("endedAt", s.endedAt);
    f("exit", s.exit);
    f("turns", s.turns);
    f("outcome", s.outcome);
    f("outputPath", s.outputPath);
    f("report", s.report);
    f("mutations", s.mutations);
    f("detail", s.detail);
    f("id", s.id);
  }
  friend bool operator==(const ModRunEntry&, const ModRunEntry&) = default;
};

struct ModBoardAnswer {
  std::vector<ModBoardEntry> mods;
  std::vector<ModRejectionEntry> rejected;
  std::vector<ModRunEntry> runs;
  // The only variables of the daemon's environment a run's agent receives ("LC_*" for a
  // family), besides what its tool is set up with for the run.
  std::optional<std::vector<std::string>> runEnvironment;
  // What a run reaches, sentence by sentence, from what its sandbox gives it; absent
  // from a daemon that does not say.
  std::optional<std::vector<std::string>> runReach;
  // Why no sandbox can be made for a run's agent on this computer, and what would let
  // one; absent when one can.
  std::optional<std::string> runSandboxTrouble;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("mods", s.mods);
    f("rejected", s.rejected);
    f("runs", s.runs);
    f("runEnvironment", s.runEnvironment);
    f("runReach", s.runReach);
    f("runSandboxTrouble", s.runSandboxTrouble);
  }
  friend bool operator==(const ModBoardAnswer&, const ModBoardAnswer&) = default;
};

struct ScopeBoardEntry {
  std::string path;
  std::vector<std::string> folders;
  std::vector<KindCount> kinds;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("path", s.path); f("folders", s.folders); f("kinds", s.kinds); }
  friend bool operator==(const ScopeBoardEntry&, const ScopeBoardEntry&) = default;
};

// ---- day presence, hours and totals ------------------------------------------------------------
// Points in time are plain numbers of seconds since 1970; durations whole seconds.

struct DayPresence {
  struct Interval {
    double start = 0;
    double end = 0;
    std::string kind;  // "attended" or "unattended" (not checked on reading)
    template <class S, class F>
    static void fields(S& s, F&& f) { f("start", s.start); f("end", s.end); f("kind", s.kind); }
    friend bool operator==(const Interval&, const Interval&) = default;
  };
  struct App {
    std::string app;
    std::int64_t attended = 0;
    std::int64_t unattended = 0;
    std::int64_t active = 0;
    bool isBrowser = false;
    std::vector<Interval> intervals;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("app", s.app);
      f("attended", s.attended);
      f("unattended", s.unattended);
      f("active", s.active);
      f("isBrowser", s.isBrowser);
      f("intervals", s.intervals);
    }
    friend bool operator==(const App&, const App&) = default;
  };
  std::string day;
  std::vector<App> apps;
  std::int64_t active = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("day", s.day); f("apps", s.apps); f("active", s.active); }
  friend bool operator==(const DayPresence&, const DayPresence&) = default;
};

struct SpanHoursReport {
  struct App {
    std::string app;
    std::int64_t attended = 0;
    std::int64_t unattended = 0;
    std::int64_t active = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("app", s.app);
      f("attended", s.attended);
      f("unattended", s.unattended);
      f("active", s.active);
    }
    friend bool operator==(const App&, const App&) = default;
  };
  struct Day {
    std::string day;
    std::int64_t attended = 0;
    std::int64_t unattended = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("day", s.day); f("attended", s.attended); f("unattended", s.unattended); }
    friend bool operator==(const Day&, const Day&) = default;
  };
  // The longest span a report covers, in days.
  static constexpr int maxDays = 366;

  std::string from;
  std::string to;
  std::int64_t attended = 0;
  std::int64_t unattended = 0;
  std::int64_t active = 0;
  std::vector<App> apps;
  std::vector<Day> days;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("from", s.from);
    f("to", s.to);
    f("attended", s.attended);
    f("unattended", s.unattended);
    f("active", s.active);
    f("apps", s.apps);
    f("days", s.days);
  }
  friend bool operator==(const SpanHoursReport&, const SpanHoursReport&) = default;
};

// The same record the store's day accounting computes.
using AllTimeTotals = engine::AllTimeTotals;

struct LongestChapterReport {
  std::string title;
  std::int64_t spanSeconds = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("title", s.title); f("spanSeconds", s.spanSeconds); }
  friend bool operator==(const LongestChapterReport&, const LongestChapterReport&) = default;
};

// ---- stretches, sessions, attention and web ------------------------------------------------------

struct DayStretchReport {
  struct AppSlice {
    std::string app;
    std::int64_t seconds = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("app", s.app); f("seconds", s.seconds); }
    friend bool operator==(const AppSlice&, const AppSlice&) = default;
  };
  struct FocusRun {
    double start = 0;
    double end = 0;
    std::int64_t seconds = 0;
    std::vector<AppSlice> apps;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("start", s.start);
      f("end", s.end);
      f("seconds", s.seconds);
      f("apps", s.apps);
    }
    friend bool operator==(const FocusRun&, const FocusRun&) = default;
  };
  struct Sitting {
    std::int64_t seconds = 0;
    double startedAt = 0;
    double endedAt = 0;
    std::vector<AppSlice> apps;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("seconds", s.seconds);
      f("startedAt", s.startedAt);
      f("endedAt", s.endedAt);
      f("apps", s.apps);
    }
    friend bool operator==(const Sitting&, const Sitting&) = default;
  };
  std::string day;
  std::vector<FocusRun> focus;
  std::int64_t runCount = 0;
  std::optional<Sitting> sitting;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("day", s.day);
    f("focus", s.focus);
    f("runCount", s.runCount);
    f("sitting", s.sitting);
  }
  friend bool operator==(const DayStretchReport&, const DayStretchReport&) = default;
};

struct TopSessionsReport {
  struct Session {
    std::string title;
    std::int64_t seconds = 0;
    std::string chapterId;  // "ch:<number>"
    template <class S, class F>
    static void fields(S& s, F&& f) { f("title", s.title); f("seconds", s.seconds); f("chapterId", s.chapterId); }
    friend bool operator==(const Session&, const Session&) = default;
  };
  std::string day;
  std::vector<Session> sessions;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("day", s.day); f("sessions", s.sessions); }
  friend bool operator==(const TopSessionsReport&, const TopSessionsReport&) = default;
};

struct AttentionReport {
  std::string day;
  std::int64_t aiSeconds = 0;
  std::int64_t humansSeconds = 0;
  std::int64_t scrollingSeconds = 0;
  std::int64_t scrollingGlances = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("day", s.day);
    f("aiSeconds", s.aiSeconds);
    f("humansSeconds", s.humansSeconds);
    f("scrollingSeconds", s.scrollingSeconds);
    f("scrollingGlances", s.scrollingGlances);
  }
  friend bool operator==(const AttentionReport&, const AttentionReport&) = default;
};

struct WebReport {
  struct Site {
    std::string domain;
    std::int64_t seconds = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("domain", s.domain); f("seconds", s.seconds); }
    friend bool operator==(const Site&, const Site&) = default;
  };
  std::string day;
  std::int64_t browserSeconds = 0;
  std::vector<Site> sites;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("day", s.day); f("browserSeconds", s.browserSeconds); f("sites", s.sites); }
  friend bool operator==(const WebReport&, const WebReport&) = default;
};

// ---- store, grant and purge states ---------------------------------------------------------------

struct GrantRow {
  std::string kind;   // "screen_recording", "accessibility", "microphone"
  std::string state;  // "granted", "denied", "not_yet_asked", "unknown"; others carried unchanged
  std::string displayName;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("kind", s.kind); f("state", s.state); f("displayName", s.displayName); }
  friend bool operator==(const GrantRow&, const GrantRow&) = default;
};

struct GrantsAnswer {
  std::vector<GrantRow> grants;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("grants", s.grants); }
  friend bool operator==(const GrantsAnswer&, const GrantsAnswer&) = default;

  // The first row of a kind decides; a kind without a row is neither.
  bool granted(std::string_view kind) const;
  bool denied(std::string_view kind) const;
};

struct PurgeProgress {
  std::int64_t daysRemaining = 0;
  std::optional<std::int64_t> bytesRemaining;
  std::vector<std::string> skipped;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("daysRemaining", s.daysRemaining);
    f("bytesRemaining", s.bytesRemaining);
    f("skipped", s.skipped);
  }
  friend bool operator==(const PurgeProgress&, const PurgeProgress&) = default;

  // Days the purge still has to clear: remaining less skipped, never below 0.
  std::int64_t daysToClear() const;
};

struct FrameStats {
  std::int64_t screenshots = 0;
  std::optional<std::int64_t> bytes;
  std::optional<PurgeProgress> purge;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("screenshots", s.screenshots); f("bytes", s.bytes); f("purge", s.purge); }
  friend bool operator==(const FrameStats&, const FrameStats&) = default;
};

struct ReelStats {
  std::int64_t meetings = 0;
  std::int64_t bytes = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("meetings", s.meetings); f("bytes", s.bytes); }
  friend bool operator==(const ReelStats&, const ReelStats&) = default;
};

struct DiskUsed {
  std::int64_t text = 0;
  std::int64_t transcripts = 0;
  std::int64_t reel = 0;
  std::optional<std::int64_t> frames;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("text", s.text);
    f("transcripts", s.transcripts);
    f("reel", s.reel);
    f("frames", s.frames);
  }
  friend bool operator==(const DiskUsed&, const DiskUsed&) = default;
};

// ---- the reply -----------------------------------------------------------------------------------

namespace reply {

// A case whose one field is unlabelled: written under "_0".
template <class T>
struct Unlabelled {
  T value{};
  friend bool operator==(const Unlabelled&, const Unlabelled&) = default;
};

// The 38 cases, in declaration order. A case's JSON key is its caseName.
struct Cards : Unlabelled<std::vector<Card>> { static constexpr std::string_view caseName = "cards"; };
struct KindCards {
  static constexpr std::string_view caseName = "kindCards";
  std::string scope;
  std::vector<Card> cards;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("scope", s.scope); f("cards", s.cards); }
  friend bool operator==(const KindCards&, const KindCards&) = default;
};
struct KindTypes {
  static constexpr std::string_view caseName = "kindTypes";
  std::string scope;
  std::vector<KindCount> types;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("scope", s.scope); f("types", s.types); }
  friend bool operator==(const KindTypes&, const KindTypes&) = default;
};
struct Primed {
  static constexpr std::string_view caseName = "primed";
  std::vector<PrimeCard> cards;  // unlabelled
  bool distilled = false;
  std::optional<ShortcutInjection> shortcut;
  std::optional<MeetingJustEnded> justEnded;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("_0", s.cards);
    f("distilled", s.distilled);
    f("shortcut", s.shortcut);
    f("justEnded", s.justEnded);
  }
  friend bool operator==(const Primed&, const Primed&) = default;
};
struct StandingWalk : Unlabelled<std::optional<RulesWalk>> { static constexpr std::string_view caseName = "standingWalk"; };
struct Sessions : Unlabelled<std::optional<SessionOffer>> { static constexpr std::string_view caseName = "sessions"; };
struct RulesCard {
  static constexpr std::string_view caseName = "rulesCard";
  std::string scope;
  std::optional<bool> announce;
  std::string card;
  std::optional<std::string> note;
  std::optional<std::string> onboarding;
  std::optional<std::string> pointer;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("scope", s.scope);
    f("announce", s.announce);
    f("card", s.card);
    f("note", s.note);
    f("onboarding", s.onboarding);
    f("pointer", s.pointer);
  }
  friend bool operator==(const RulesCard&, const RulesCard&) = default;
};
struct Thing : Unlabelled<std::optional<Card>> { static constexpr std::string_view caseName = "thing"; };
struct Presence {
  static constexpr std::string_view caseName = "presence";
  DayPresence presence;  // unlabelled
  std::optional<std::string> app;
  // Why a day with no apps is no news (setup unfinished, the store not open), said to an
  // agent in place of "Nothing recorded"; absent otherwise. Windows may ignore it.
  std::optional<std::string> notice;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("_0", s.presence); f("app", s.app); f("notice", s.notice); }
  friend bool operator==(const Presence&, const Presence&) = default;
};
struct SpanHours : Unlabelled<SpanHoursReport> { static constexpr std::string_view caseName = "spanHours"; };
struct AllTime : Unlabelled<AllTimeTotals> { static constexpr std::string_view caseName = "allTime"; };
struct LongestChapter : Unlabelled<std::optional<LongestChapterReport>> { static constexpr std::string_view caseName = "longestChapter"; };
struct Stretches : Unlabelled<DayStretchReport> { static constexpr std::string_view caseName = "stretches"; };
struct TopSessions : Unlabelled<TopSessionsReport> { static constexpr std::string_view caseName = "topSessions"; };
struct Attention : Unlabelled<AttentionReport> { static constexpr std::string_view caseName = "attention"; };
struct Web : Unlabelled<WebReport> { static constexpr std::string_view caseName = "web"; };
struct ScopeBoard : Unlabelled<std::vector<ScopeBoardEntry>> { static constexpr std::string_view caseName = "scopeBoard"; };
struct ModBoard : Unlabelled<ModBoardAnswer> { static constexpr std::string_view caseName = "modBoard"; };
struct Text : Unlabelled<std::string> { static constexpr std::string_view caseName = "text"; };
struct Image {
  static constexpr std::string_view caseName = "image";
  std::string base64;
  std::string mimeType;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("base64", s.base64); f("mimeType", s.mimeType); }
  friend bool operator==(const Image&, const Image&) = default;
};
struct Images : Unlabelled<std::vector<ScreenImage>> { static constexpr std::string_view caseName = "images"; };
struct Rules {
  static constexpr std::string_view caseName = "rules";
  std::vector<Rule> value;  // unlabelled
  // The stored rule rows whose pattern could not be read, each named as health names it
  // ("rule:<id>: could not decode column …"); absent when every row read. While any is
  // there the daemon holds capture; removing the row (its id in `unreadableIds`, at the
  // same place; empty when the id did not read either) lifts that.
  std::optional<std::vector<std::string>> unreadable = {};
  std::optional<std::vector<std::string>> unreadableIds = {};
  // What can be read of each such row's pattern, at the same place ("gorse\uFFFDbight",
  // a byte that is no text or a control character shown as U+FFFD; empty when nothing
  // reads), so that the user can tell the row and what it kept out.
  std::optional<std::vector<std::string>> unreadableShown = {};
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("_0", s.value);
    f("unreadable", s.unreadable);
    f("unreadableIds", s.unreadableIds);
    f("unreadableShown", s.unreadableShown);
  }
  friend bool operator==(const Rules&, const Rules&) = default;
};
struct Icons : Unlabelled<std::map<std::string, Bytes>> { static constexpr std::string_view caseName = "icons"; };
struct Flag : Unlabelled<bool> { static constexpr std::string_view caseName = "flag"; };
struct FrontState : Unlabelled<FrontRecording> { static constexpr std::string_view caseName = "frontState"; };
struct Phrase : Unlabelled<std::vector<std::string>> { static constexpr std::string_view caseName = "phrase"; };
struct TextBrowse : Unlabelled<TextBrowseAnswer> { static constexpr std::string_view caseName = "textBrowse"; };
struct TextIndexAudit : Unlabelled<TextIndexAuditAnswer> { static constexpr std::string_view caseName = "textIndexAudit"; };
struct Transcript : Unlabelled<MeetingTranscriptAnswer> { static constexpr std::string_view caseName = "transcript"; };
struct LineDelete : Unlabelled<LineDeleteOutcome> { static constexpr std::string_view caseName = "lineDelete"; };
struct Grants : Unlabelled<GrantsAnswer> { static constexpr std::string_view caseName = "grants"; };
struct FrameStatsCase : Unlabelled<FrameStats> { static constexpr std::string_view caseName = "frameStats"; };
struct ReelStatsCase : Unlabelled<ReelStats> { static constexpr std::string_view caseName = "reelStats"; };
struct DiskUsedCase : Unlabelled<DiskUsed> { static constexpr std::string_view caseName = "diskUsed"; };
struct Ok {
  static constexpr std::string_view caseName = "ok";
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct NoteID {
  static constexpr std::string_view caseName = "noteID";
  std::string id;  // unlabelled: "m:<number>"
  std::optional<std::vector<std::string>> echo;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("_0", s.id); f("echo", s.echo); }
  friend bool operator==(const NoteID&, const NoteID&) = default;
};
struct Unimplemented {
  static constexpr std::string_view caseName = "unimplemented";
  std::string verb;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("verb", s.verb); }
  friend bool operator==(const Unimplemented&, const Unimplemented&) = default;
};
struct Failure {
  static constexpr std::string_view caseName = "failure";
  std::string message;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("message", s.message); }
  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace reply

// The one reply type of the gateway: a tagged union of 38 cases (see namespace
// reply). Build one from any case value: GatewayResponse r = reply::Ok{};
struct GatewayResponse {
  using Value =
      std::variant<reply::Cards, reply::KindCards, reply::KindTypes, reply::Primed, reply::StandingWalk, reply::Sessions,
                   reply::RulesCard, reply::Thing, reply::Presence, reply::SpanHours, reply::AllTime,
                   reply::LongestChapter, reply::Stretches, reply::TopSessions, reply::Attention, reply::Web,
                   reply::ScopeBoard, reply::ModBoard, reply::Text, reply::Image, reply::Images, reply::Rules,
                   reply::Icons, reply::Flag, reply::FrontState, reply::Phrase, reply::TextBrowse,
                   reply::TextIndexAudit, reply::Transcript, reply::LineDelete, reply::Grants, reply::FrameStatsCase,
                   reply::ReelStatsCase, reply::DiskUsedCase, reply::Ok, reply::NoteID, reply::Unimplemented,
                   reply::Failure>;

  // The message of the reply that a client makes of a payload it cannot decode.
  static constexpr std::string_view badReply = "bad reply";
  // The media type of screen pictures and thumbnails.
  static constexpr std::string_view heicMimeType = "image/heic";

  Value value;

  GatewayResponse() : value(reply::Ok{}) {}
  template <class C>
    requires std::is_constructible_v<Value, C&&> && (!std::is_same_v<std::decay_t<C>, GatewayResponse>)
  GatewayResponse(C&& c) : value(std::forward<C>(c)) {}  // NOLINT(google-explicit-constructor)

  // Copying, moving, destroying and comparing are compiled once, in the wire module: a
  // union of this many cases costs seconds of compile in every file that inlines them.
  GatewayResponse(const GatewayResponse&);
  GatewayResponse(GatewayResponse&&) noexcept;
  GatewayResponse& operator=(const GatewayResponse&);
  GatewayResponse& operator=(GatewayResponse&&) noexcept;
  ~GatewayResponse();
  friend bool operator==(const GatewayResponse&, const GatewayResponse&);

  // The JSON key of the case held ("cards" ... "failure").
  std::string_view caseName() const;
  template <class C>
  const C* as() const { return std::get_if<C>(&value); }

  // Shorthands for the plain cases.
  static GatewayResponse text(std::string text) { return reply::Text{{std::move(text)}}; }
  static GatewayResponse failure(std::string message) { return reply::Failure{std::move(message)}; }
  // A picture without a note: its bytes in Base64 with the HEIC media type.
  static GatewayResponse heicImage(const Bytes& picture);

  // "Updated " + text + ".": how an edit of a memory id is told.
  static std::string updated(std::string_view text);
  // The text, then each line after a line feed; unchanged for no lines.
  static std::string withTrailing(std::string_view text, const std::optional<std::vector<std::string>>& lines);

  // The gateway's side: the compact JSON bytes of a reply, or an empty payload when
  // the reply cannot be encoded (a number that is not finite).
  static std::string payload(const GatewayResponse& reply);
  // The client's side: the reply a payload holds, or `failure` "bad reply" for any
  // payload that does not decode (the empty payload included). Never throws.
  static GatewayResponse fromPayload(std::string_view payload);
};

// ---- JSON --------------------------------------------------------------------------------------

void toJson(Json& out, const ShortcutInjection& v);
void fromJson(const JsonIn& in, ShortcutInjection& v);
void toJson(Json& out, const NameCount& v);
void fromJson(const JsonIn& in, NameCount& v);
void toJson(Json& out, const TextBrowseRow& v);
void fromJson(const JsonIn& in, TextBrowseRow& v);
void toJson(Json& out, const TextBrowseAnswer& v);
void fromJson(const JsonIn& in, TextBrowseAnswer& v);

namespace reply {
// Cases of one unlabelled field, written {"_0": value}.
template <class T>
void toJson(Json& out, const Unlabelled<T>& v);
template <class T>
void fromJson(const JsonIn& in, Unlabelled<T>& v);
}  // namespace reply

void toJson(Json& out, const GatewayResponse& v);
void fromJson(const JsonIn& in, GatewayResponse& v);

}  // namespace quorvan::wire

template <>
struct quorvan::json::EnumTexts<quorvan::wire::LineDeleteOutcome> {
  using E = quorvan::wire::LineDeleteOutcome;
  static constexpr std::string_view typeName = "LineDeleteOutcome";
  static constexpr std::array<std::pair<E, std::string_view>, 3> table{
      {{E::deleted, "deleted"}, {E::staleWitness, "staleWitness"}, {E::notFound, "notFound"}}};
};
