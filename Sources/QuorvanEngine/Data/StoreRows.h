// Small named rows that the store contract's operations take and return where a
// tuple would otherwise do: reel texts, line assignments, naming evidence, chapter
// members, people, caches and reader results. Plain values, equal field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Refs/Entity.h"
#include "QuorvanEngine/Refs/RepoIdentity.h"
#include "QuorvanEngine/Transcribe/WordStamp.h"

namespace quorvan::engine {

// ---- meetings --------------------------------------------------------------------------

// A text read off the meeting screen, with the speaker shown beside it if any.
struct ReelText {
  Instant at;
  std::string text;
  std::optional<std::string> speaker;
  friend bool operator==(const ReelText&, const ReelText&) = default;
};

// A stored reel picture.
struct ReelPicture {
  Instant at;
  Bytes image;
  friend bool operator==(const ReelPicture&, const ReelPicture&) = default;
};

// One line handed to replaceUtterances.
struct UtteranceLine {
  std::string text;
  std::optional<std::string> speaker;
  Instant at;
  friend bool operator==(const UtteranceLine&, const UtteranceLine&) = default;
};

// One line with its word stamps, handed to the timed replaceUtterances.
struct TimedUtteranceLine {
  std::string text;
  std::optional<std::string> speaker;
  Instant at;
  std::optional<std::vector<WordStamp>> words;
  friend bool operator==(const TimedUtteranceLine&, const TimedUtteranceLine&) = default;
};

struct SpeakerAssignment {
  std::int64_t rowid = 0;
  std::optional<std::string> speaker;  // absent clears the speaker
  friend bool operator==(const SpeakerAssignment&, const SpeakerAssignment&) = default;
};

struct BucketAssignment {
  std::int64_t rowid = 0;
  std::string bucket;
  friend bool operator==(const BucketAssignment&, const BucketAssignment&) = default;
};

// A far-end ("them") line as the bucket passes read it.
struct ThemBucketRow {
  std::int64_t rowid = 0;
  Instant at;
  std::optional<std::string> speaker;
  std::optional<std::string> bucket;
  std::string text;
  friend bool operator==(const ThemBucketRow&, const ThemBucketRow&) = default;
};

struct SegmentAnchor {
  std::int64_t segment = 0;
  double anchorEpoch = 0;
  friend bool operator==(const SegmentAnchor&, const SegmentAnchor&) = default;
};

// The meeting's echo figures.
struct MeetingDepth {
  double erleDb = 0;
  std::int64_t activeFrames = 0;
  friend bool operator==(const MeetingDepth&, const MeetingDepth&) = default;
};

// ---- moments ---------------------------------------------------------------------------

struct MomentsSince {
  std::vector<Moment> rows;
  std::int64_t rev = 0;
  friend bool operator==(const MomentsSince&, const MomentsSince&) = default;
};

// A moment's clean text: verbatim, or with `stripped` OCR lines removed as already seen.
struct CleanText {
  std::string text;
  bool verbatim = false;
  std::optional<std::int64_t> stripped;
  friend bool operator==(const CleanText&, const CleanText&) = default;
};

// One slice of a moment: lines lo to hi of its text.
struct MomentSlice {
  std::int64_t slice = 0;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  friend bool operator==(const MomentSlice&, const MomentSlice&) = default;
};

// ---- chapters ----------------------------------------------------------------------------

struct ChapterSubject {
  std::string subject;
  std::int64_t dwell = 0;
  friend bool operator==(const ChapterSubject&, const ChapterSubject&) = default;
};

struct MemberName {
  std::string name;
  std::string app;
  std::int64_t dwell = 0;
  friend bool operator==(const MemberName&, const MemberName&) = default;
};

// ---- graph and people ----------------------------------------------------------------------

struct EntityLink {
  std::string src;
  std::string dst;
  EdgeRole role = EdgeRole::project;
  friend bool operator==(const EntityLink&, const EntityLink&) = default;
};

struct StrongIDRow {
  std::string strongID;
  std::string source;
  friend bool operator==(const StrongIDRow&, const StrongIDRow&) = default;
};

struct PersonNameRow {
  std::string label;
  std::string source;
  friend bool operator==(const PersonNameRow&, const PersonNameRow&) = default;
};

struct PersonMergeRow {
  std::string winner;
  std::string evidence;
  bool tombstoned = false;
  friend bool operator==(const PersonMergeRow&, const PersonMergeRow&) = default;
};

struct MaybePersonRow {
  std::string label;
  Instant lastSeen;
  friend bool operator==(const MaybePersonRow&, const MaybePersonRow&) = default;
};

// ---- learned caches, apps and CPU ------------------------------------------------------------

struct TrackerRow {
  std::string site;
  std::string kind;
  bool backfilled = false;
  friend bool operator==(const TrackerRow&, const TrackerRow&) = default;
};

struct MinedTitleRow {
  std::int64_t upTo = 0;
  std::optional<std::string> title;  // absent: the model abstained
  friend bool operator==(const MinedTitleRow&, const MinedTitleRow&) = default;
};

struct FolderRepo {
  std::string folder;
  std::optional<RepoIdentity> repo;
  friend bool operator==(const FolderRepo&, const FolderRepo&) = default;
};

struct ConnectedApp {
  std::string identifier;
  Instant connectedAt;
  friend bool operator==(const ConnectedApp&, const ConnectedApp&) = default;
};

struct CpuLaneMs {
  std::string lane;
  std::int64_t cpuMs = 0;
  friend bool operator==(const CpuLaneMs&, const CpuLaneMs&) = default;
};

struct CpuTotals {
  std::int64_t cpuMs = 0;
  std::int64_t ticks = 0;
  friend bool operator==(const CpuTotals&, const CpuTotals&) = default;
};

// ---- reader results ---------------------------------------------------------------------------

// An entity reached by a walk over outgoing edges, with the role that reached it.
struct Neighbour {
  std::string id;
  EdgeRole role = EdgeRole::project;
  std::int64_t hops = 0;
  friend bool operator==(const Neighbour&, const Neighbour&) = default;
};

struct BackLink {
  std::string id;
  EdgeRole role = EdgeRole::project;
  friend bool operator==(const BackLink&, const BackLink&) = default;
};

// An id with its full-text score (the sense of order is each operation's own).
struct ScoredID {
  std::string id;
  double score = 0;
  friend bool operator==(const ScoredID&, const ScoredID&) = default;
};

struct RecallMatch {
  std::int64_t owner = 0;  // moment id for slices and titles, note id for notes
  double score = 0;        // higher ranks first
  friend bool operator==(const RecallMatch&, const RecallMatch&) = default;
};

struct SliceText {
  std::int64_t slice = 0;
  std::string text;
  friend bool operator==(const SliceText&, const SliceText&) = default;
};

// What the recall index holds for one moment.
struct MomentTextRow {
  Instant at;
  std::string title;
  std::vector<SliceText> slices;
  friend bool operator==(const MomentTextRow&, const MomentTextRow&) = default;
};

// A text of one moment (a slice text or a title).
struct MomentText {
  std::int64_t moment = 0;
  std::string text;
  friend bool operator==(const MomentText&, const MomentText&) = default;
};

struct AppDwell {
  std::string app;
  std::int64_t dwell = 0;
  friend bool operator==(const AppDwell&, const AppDwell&) = default;
};

struct DayCount {
  std::string day;  // "yyyy-MM-dd"
  std::int64_t count = 0;
  friend bool operator==(const DayCount&, const DayCount&) = default;
};

struct DistilCounts {
  std::int64_t entities = 0;
  std::int64_t chapters = 0;
  std::int64_t persons = 0;
  friend bool operator==(const DistilCounts&, const DistilCounts&) = default;
};

}  // namespace quorvan::engine
