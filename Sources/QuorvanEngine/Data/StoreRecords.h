// The plain records the store contract hands out: meeting rows, chapter members,
// day-view rows, cards, the moment stamp and roll-up row, and RuleRow, the stored form
// of a capture rule. Immutable values in spirit: build them with brace initialisation
// in field order; equal when every field is equal. None is written to JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanEngine/Moment/Moment.h"

namespace quorvan::engine {

// ---- meetings ------------------------------------------------------------------------

// One recorded segment waiting for transcription.
struct RecordingRef {
  std::string meeting;
  std::string stream;
  std::int64_t segment = 0;
  RecordingState state = RecordingState::recorded;
  std::int64_t attempts = 0;
  friend bool operator==(const RecordingRef&, const RecordingRef&) = default;
};

// Points after the line with this instant and row id; lines order by (at, rowid).
struct UtteranceCursor {
  Instant at;
  std::int64_t rowid = 0;
  friend bool operator==(const UtteranceCursor&, const UtteranceCursor&) = default;
};

// One transcript line as read back.
struct Utterance {
  std::string meeting;
  Instant at;
  std::string stream;
  std::optional<std::string> speaker;
  std::string text;
  std::int64_t rowid = 0;
  std::optional<std::string> bucket;  // anonymous voice bucket of a far-end line
  friend bool operator==(const Utterance&, const Utterance&) = default;
};

// One real meeting in a list.
struct MeetingBrief {
  std::string meeting;
  Instant start;
  Instant end;
  std::int64_t lines = 0;
  std::vector<std::string> speakers;
  std::int64_t unnamedFarLines = 0;
  friend bool operator==(const MeetingBrief&, const MeetingBrief&) = default;
};

// The skeleton of a line, for roll-ups.
struct MeetingLine {
  Instant at;
  std::string stream;
  std::optional<std::string> speaker;
  std::int64_t rowid = 0;
  friend bool operator==(const MeetingLine&, const MeetingLine&) = default;
};

// Who wrote a meeting's title: a language model, or built from the meeting's own data.
enum class MeetingTitleSource { model, derived };

struct MeetingTitleRow {
  std::string meeting;
  std::string title;
  MeetingTitleSource source = MeetingTitleSource::model;
  Instant at;
  friend bool operator==(const MeetingTitleRow&, const MeetingTitleRow&) = default;
};

// ---- moments and chapters ---------------------------------------------------------------

// The outcome of title mining for one moment.
struct MinedTitleState {
  struct Titled {
    std::string title;
    friend bool operator==(const Titled&, const Titled&) = default;
  };
  struct NotMined {
    friend bool operator==(const NotMined&, const NotMined&) = default;
  };
  struct Abstained {
    friend bool operator==(const Abstained&, const Abstained&) = default;
  };
  std::variant<NotMined, Titled, Abstained> value;

  static MinedTitleState titled(std::string t) { return {Titled{std::move(t)}}; }
  static MinedTitleState notMined() { return {NotMined{}}; }
  static MinedTitleState abstained() { return {Abstained{}}; }
  const std::string* title() const {
    auto* t = std::get_if<Titled>(&value);
    return t ? &t->title : nullptr;
  }
  bool isNotMined() const { return std::holds_alternative<NotMined>(value); }
  bool isAbstained() const { return std::holds_alternative<Abstained>(value); }
  friend bool operator==(const MinedTitleState&, const MinedTitleState&) = default;
};

struct ChapterMoment {
  std::int64_t id = 0;
  std::string title;  // mined title if any, else the window title
  std::int64_t dwell = 0;
  Instant at;
  friend bool operator==(const ChapterMoment&, const ChapterMoment&) = default;
};

struct SessionMoment {
  std::int64_t id = 0;
  Instant at;
  std::string text;  // the tail of the moment's OCR text
  friend bool operator==(const SessionMoment&, const SessionMoment&) = default;
};

// A cheap fingerprint of the moment table.
struct MomentStamp {
  std::int64_t count = 0;
  std::int64_t maxID = -1;  // -1 when there is no moment
  bool liveOpen = false;
  friend bool operator==(const MomentStamp&, const MomentStamp&) = default;
};

// What a roll-up needs of one moment.
struct RollupRow {
  Instant at;
  FocusState focusState = FocusState::focused;
  std::int64_t dwellAttended = 0;
  std::vector<std::string> refs;
  friend bool operator==(const RollupRow&, const RollupRow&) = default;
};

// ---- day views -------------------------------------------------------------------------

struct LedgerRow {
  Instant at;
  std::string app;
  std::string title;
  std::int64_t dwell = 0;
  friend bool operator==(const LedgerRow&, const LedgerRow&) = default;
};

struct ThreadRow {
  std::string title;
  std::string app;
  std::int64_t dwell = 0;
  std::int64_t touches = 0;
  friend bool operator==(const ThreadRow&, const ThreadRow&) = default;
};

struct AgentThreadRow {
  std::string tool;
  std::string session;
  std::optional<std::string> parentTool;
  std::optional<std::string> parentSession;
  std::string title;
  std::string app;
  std::int64_t dwell = 0;
  std::int64_t ai = 0;
  std::int64_t touches = 0;

  // "<tool>:<session>".
  std::string key() const { return tool + ":" + session; }
  // "<parentTool>:<parentSession>" when both parts are present.
  std::optional<std::string> parentKey() const;
  // "artifact:<parentTool>/<parentSession>" when both parts are present.
  std::optional<std::string> parentArtifact() const;
  friend bool operator==(const AgentThreadRow&, const AgentThreadRow&) = default;
};

// ---- cards ---------------------------------------------------------------------------------

struct CardFields {
  std::string kind;                    // "person", "moment" or an entity kind
  std::optional<std::string> state;    // "maybe", a focus state, or an entity sub-kind
  std::optional<std::string> snippet;  // display name, label, entity name or moment title
  std::optional<std::int64_t> src;     // the moment id of a moment card
  std::optional<Instant> at;
  std::optional<std::string> locator;
  friend bool operator==(const CardFields&, const CardFields&) = default;
};

// ---- rules ---------------------------------------------------------------------------------

// One stored capture rule. The store keeps kind, tier and origin as given and reads them
// back at their strictest (a kind or tier it does not know: never record, everywhere);
// readers map them to the wire's rule enumerations.
struct RuleRow {
  std::string id;
  std::string value;
  std::string kind;    // "app", "site", "word", "phrase" or "topic"; as read, "" for a kind not known (strictest)
  std::string tier;    // "usageOnly" or "never"
  std::string origin;  // "shipped" or "user"
  bool enabled = true;
  friend bool operator==(const RuleRow&, const RuleRow&) = default;
};

// The rule rows a read could use, and the ones it could not: each of those named as
// health names it ("rule:<id>: could not decode column \"enabled\""), never by content.
// A row in `unreadable` could not be enforced: its id (empty when that did not read
// either) is at the same place in `unreadableIds`, and what can be read of its pattern
// (for the user's own pane only: "gorse\uFFFDbight"; empty when nothing) in
// `unreadableShown`.
struct RuleRows {
  std::vector<RuleRow> rows;
  std::vector<std::string> unreadable;
  std::vector<std::string> unreadableIds;
  std::vector<std::string> unreadableShown;
  friend bool operator==(const RuleRows&, const RuleRows&) = default;
};

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::MeetingTitleSource> {
  using E = quorvan::engine::MeetingTitleSource;
  static constexpr std::string_view typeName = "MeetingTitleSource";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{{{E::model, "model"}, {E::derived, "derived"}}};
};
