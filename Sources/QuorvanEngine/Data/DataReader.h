// DataReader: the read side of the store contract, used by day views, recall,
// cards, the gateway's reads and meeting views. Every operation is read-only and may
// throw the implementation's own errors; unknown ids answer absent, empty or 0.
// A separate interface from DataStore (it does not refine it); eleven operations
// are declared by both with the same signatures and an implementation answers both
// the same way (text, lineBoxes, entities, frame, chapterMemberNames, chapter,
// chapterSubjects, recentAppTexts, cleanText, rules, setting).
//
// Spans given as two instants include both ends. "Newest first" is instant
// descending, ties as stated. A default operation answers that nothing is stored,
// except where its comment says it derives the answer from other calls.
// Implementations that override one of an overloaded name add `using DataReader::<name>;`
// (recallMatches).
//
// Thread-safety: reads may run from any thread, in parallel with each other and with
// writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/AttentionLedger.h"
#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanEngine/Data/DayAccountingRecords.h"
#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanEngine/Data/StretchMath.h"
#include "QuorvanEngine/Data/WebLedger.h"
#include "QuorvanEngine/Distil/Chapters/DistChapter.h"
#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanFoundations/TimeWindow.h"
#include "QuorvanEngine/Refs/Entity.h"

namespace quorvan::engine {

class DataReader {
 public:
  virtual ~DataReader() = default;

  // ---- entity graph and people (1-17, 35) ----------------------------------------------
  virtual std::int64_t dwell(const std::string& entity) = 0;                                          // 1
  virtual std::int64_t chapterDwell(const std::string& subject) = 0;                                  // 2
  virtual std::optional<Instant> lastAt(const std::string& ref) = 0;                                  // 3
  // Breadth-first over outgoing edges, up to `hops` levels, each entity once, start left out.
  virtual std::vector<Neighbour> neighbours(const std::string& entity, std::int64_t hops, std::int64_t cap) = 0;
  virtual std::int64_t affinity(const std::string& a, const std::string& b) = 0;                     // 5
  virtual std::int64_t visits(const std::string& entity) = 0;                                         // 6
  virtual std::int64_t inDegree(const std::string& entity) = 0;                                       // 7
  virtual std::vector<ScoredID> resolveEntity(const Match& match, std::int64_t limit) = 0;           // 8
  virtual std::vector<ScoredID> resolveSessions(const Match& match, std::int64_t limit);             // 9
  // The parent in the session facts of ("cursor", session).
  virtual std::optional<std::string> cursorParent(const std::string& of);                            // 10
  virtual std::optional<std::string> aliasOf(const std::string& alias) = 0;                           // 11
  virtual std::vector<Candidate> neighboursOf(const std::string& entity, std::int64_t cap) = 0;      // 12
  virtual std::vector<Candidate> affinityNeighbours(const std::string& entity, std::int64_t cap) = 0;  // 13

  // ---- moments, recall and derived text ------------------------------------------------------
  virtual std::vector<Candidate> momentsInSpan(Instant from, Instant to, std::int64_t limit) = 0;  // 14
  virtual std::vector<Candidate> reelTextSearch(const Match& match, std::optional<Instant> from,
                                                std::optional<Instant> to, std::int64_t limit) = 0;  // 15
  virtual std::vector<ScoredID> resolvePerson(const Match& match, std::int64_t limit) = 0;         // 16
  virtual std::optional<Instant> lastSeenOf(const std::string& key) = 0;                            // 17

  // ---- chapters ---------------------------------------------------------------------------------
  virtual std::optional<DistChapter> chapter(const std::string& id) = 0;                             // 18
  virtual std::vector<DistChapter> chaptersInSpan(Instant from, Instant to) = 0;                     // 19
  virtual std::vector<ChapterSubject> chapterSubjects(const std::string& chapter) = 0;              // 20
  virtual std::vector<ChapterMoment> chapterMoments(const std::string& chapter) = 0;                // 21
  virtual std::vector<DistChapter> chaptersLinking(const std::string& ref, std::int64_t cap) = 0;  // 22

  // ---- moments -------------------------------------------------------------------------------------
  // Every moment stamped with exactly the instant of the given one, ascending by id.
  virtual std::vector<Moment> windowsAt(std::int64_t id) = 0;                                      // 23
  virtual std::vector<std::string> entities(std::int64_t id) = 0;                                  // 24
  virtual std::optional<std::string> momentSessionID(std::int64_t id);                             // 25
  // Default: through windowsAt, the bundle of each moment's window.
  virtual std::map<std::int64_t, std::string> momentWindowBundles(const std::vector<std::int64_t>& ids);  // 26
  // Default: through entities, the "file:/" refs without "file:", first appearance kept.
  virtual std::map<std::int64_t, std::vector<std::string>> momentFiles(const std::vector<std::int64_t>& ids);  // 27
  virtual std::vector<SessionMoment> sessionMoments(const std::string& session, std::int64_t limit,
                                                    std::int64_t chars);  // 28
  // Default: through cleanText, the first `limit` characters.
  virtual std::map<std::int64_t, std::string> cleanTextHeads(const std::vector<std::int64_t>& ids,
                                                             std::int64_t limit);  // 29
  virtual std::optional<std::string> frameHash(std::int64_t id) = 0;  // 30
  // Default: the ids whose frameHash is present.
  virtual std::set<std::int64_t> framedMoments(const std::vector<std::int64_t>& ids);  // 31
  // Default: the tool of each moment's first well-formed "session:<tool>:<session>" ref.
  virtual std::map<std::int64_t, std::string> momentAgentTools(const std::vector<std::int64_t>& ids);  // 32
  virtual std::optional<Bytes> thumbnail(std::int64_t id);                                            // 33
  virtual std::optional<Bytes> frame(std::int64_t id);                                                // 34
  virtual std::vector<BackLink> backLinks(const std::string& entity, std::int64_t cap) = 0;          // 35

  // ---- day accounting --------------------------------------------------------------------------
  virtual std::vector<LedgerRow> dayLedger(Instant from, Instant to, std::int64_t floor) = 0;      // 36
  virtual std::vector<ThreadRow> dayThreads(Instant from, Instant to, std::int64_t cap) = 0;       // 37
  virtual std::vector<AgentThreadRow> dayAgentThreads(Instant from, Instant to) = 0;               // 38
  virtual std::vector<AppDwell> dayAppTotals(Instant from, Instant to) = 0;                        // 39
  virtual std::vector<AppPresence> dayHoursByApp(Instant from, Instant to) = 0;                    // 40
  // `timeZone` is an IANA zone identifier. Default: the hours cube (HoursCube::day) of
  // dayHoursByApp over the day's span; empty when the day text has no span.
  virtual std::vector<AppHours> settledDayCube(const std::string& day, const std::string& timeZone);  // 41
  virtual std::vector<PresenceSample> daySamples(Instant from, Instant to) = 0;                     // 42
  virtual std::vector<AttentionSample> attentionSamples(Instant from, Instant to);                 // 43
  virtual std::vector<DayCount> storageByDay() = 0;                                                 // 44
  virtual std::int64_t storageBytes() = 0;                                                          // 45
  virtual DistilCounts distilCounts() = 0;                                                          // 46

  // ---- cards, recall and texts ----------------------------------------------------------------------------
  virtual std::int64_t meetingCount() = 0;                                                          // 47
  virtual std::optional<CardFields> card(const std::string& id, bool isEntity) = 0;                // 48
  virtual std::optional<std::string> matchExcerpt(std::int64_t id, const Match& query) = 0;        // 49
  virtual std::optional<std::string> chapterTitleOf(std::int64_t id) = 0;                          // 50
  virtual std::map<std::int64_t, Instant> momentTimes(const std::vector<std::int64_t>& ids) = 0;  // 51
  virtual std::map<std::int64_t, std::string> chapterOfMoments(const std::vector<std::int64_t>& ids) = 0;  // 52
  virtual std::vector<MomentText> sliceTexts() = 0;                                                 // 53
  // The same texts a moment at a time, each moment once with its slices in order, so
  // that a reader of the whole store never holds all its screen text at once (the
  // moments come in no promised order). Reads sliceTexts() unless a store streams.
  using MomentSliceTexts = std::function<void(std::int64_t moment, std::vector<std::string> texts)>;
  virtual void eachMomentSliceTexts(const MomentSliceTexts& each);
  virtual std::vector<MomentText> momentTitleTexts() = 0;                                           // 54
  // Every moment's time, in id order (a list, not a map: a large store has millions).
  virtual std::vector<std::pair<std::int64_t, Instant>> allMomentTimes();                           // 55
  // Every moment's time and title (empty when it has none) in id order, one at a time,
  // so that a reader of millions of moments can keep them packed rather than as lists
  // of strings. Reads allMomentTimes() and momentTitleTexts() unless a store streams.
  using MomentTimeAndTitle = std::function<void(std::int64_t moment, Instant at, std::string_view title)>;
  virtual void eachMomentTimeAndTitle(const MomentTimeAndTitle& each);
  // Every moment with a title or a slice text, once, with its time, its title (empty
  // when it has none) and its non-empty slice texts in slice order, the same as
  // momentTextRow() gives it: a reader of the whole store keeps nothing of a moment
  // once it is handed on. No order is promised. Holds every time and title while it
  // reads the slice texts unless a store streams them together.
  using MomentTexts =
      std::function<void(std::int64_t moment, Instant at, std::string_view title, std::vector<std::string> slices)>;
  virtual void eachMomentText(const MomentTexts& each);
  virtual std::optional<MomentTextRow> momentTextRow(std::int64_t id);                              // 56
  virtual std::vector<RecallMatch> recallMatches(RecallTier tier, const Match& match, std::int64_t limit,
                                                 const TimeWindow& window);  // 57
  virtual std::int64_t recallDocumentCount(RecallTier tier);                                        // 58
  // recallDocumentCount stopped at `atMost` (a count of `atMost` means at least that many),
  // for a caller that only needs to know whether the tier holds that many.
  virtual std::int64_t recallDocumentCountUpTo(RecallTier tier, std::int64_t atMost);
  // No fewer than recallDocumentCount, when the store can tell so without counting (a
  // store keeps a running total that deletes may leave high); none when it cannot.
  virtual std::optional<std::int64_t> recallDocumentCeiling(RecallTier tier);
  virtual std::map<std::string, std::int64_t> recallTermDocuments(RecallTier tier,
                                                                  const std::vector<std::string>& terms);  // 59
  // recallTermDocuments with each count stopped at `atMost` (a count of `atMost` means at
  // least that many), for callers that only compare a count with a ceiling: a store can
  // stop reading a common word's doclist there instead of counting all of it.
  virtual std::map<std::string, std::int64_t> recallTermDocumentsUpTo(RecallTier tier,
                                                                      const std::vector<std::string>& terms,
                                                                      std::int64_t atMost);
  // True when recallMatches may be asked from several threads at once, so that the tiers
  // of one query are read side by side. Default: false (one read at a time).
  virtual bool readsRecallTiersTogether() const { return false; }

  // ---- settings, rules and favicons ------------------------------------------------------------------
  virtual std::vector<RuleRow> rules() = 0;                                                         // 60
  // rules() with the rows left out because they could not be decoded (DataStore::ruleRows).
  virtual RuleRows ruleRows() { return {rules(), {}, {}}; }
  virtual std::optional<std::string> setting(const std::string& key) = 0;                          // 61
  virtual std::optional<Bytes> favicon(const std::string& host) = 0;                                // 62
  virtual std::vector<std::string> faviconHosts() = 0;                                              // 63

  // ---- moment texts ------------------------------------------------------------------------------------
  virtual MinedTitleState minedTitle(std::int64_t id);                                              // 64
  virtual std::optional<CleanText> cleanText(std::int64_t id);                                      // 65
  virtual std::optional<std::string> text(std::int64_t id);                                         // 66
  virtual std::optional<Bytes> lineBoxes(std::int64_t id);                                          // 67
  virtual std::vector<MemberName> chapterMemberNames(const std::string& chapter);                   // 68
  virtual std::vector<std::string> recentAppTexts(const std::string& app, std::int64_t limit);     // 69

  // ---- meetings ----------------------------------------------------------------------------------------
  virtual std::vector<Utterance> utterances(const std::string& meeting, const std::optional<UtteranceCursor>& after,
                                            std::int64_t limit);  // 70
  virtual std::vector<Utterance> utteranceSearch(const Match& match, const std::optional<std::string>& speaker,
                                                 std::optional<Instant> from, std::optional<Instant> to,
                                                 std::int64_t limit);  // 71
  virtual std::vector<std::string> voiceBucketOrder(const std::string& meeting);                    // 72
  virtual std::optional<std::string> meetingKey(const std::string& forChapter);                     // 73
  virtual std::vector<MeetingBrief> meetings(std::optional<Instant> from, std::optional<Instant> to);  // 74
  virtual std::vector<std::string> corpusMeetings();                                                // 75
  virtual std::vector<MeetingLine> meetingLines(const std::string& meeting);                        // 76
  virtual std::optional<MeetingRollup::Row> meetingRollup(const std::string& meeting);              // 77
  virtual std::optional<MeetingTitleRow> meetingTitle(const std::string& meeting);                  // 78
  virtual std::map<std::string, MeetingTitleRow> meetingTitles(const std::vector<std::string>& meetings);  // 79
  virtual std::optional<Instant> lastSpokenAt(const std::string& meeting);                          // 80
  virtual std::optional<std::int64_t> momentAt(const std::string& meeting, Instant at);            // 81
  virtual std::optional<std::string> speakerAt(const std::string& meeting, Instant at);            // 82
  virtual std::optional<ReelPicture> reelFrame(const std::string& meeting, Instant nearest, double within);  // 83
  virtual std::vector<RecordingRef> pendingRecordings(std::int64_t limit);                          // 84
  virtual std::int64_t failedPermanentRecordingCount();                                             // 85
  virtual std::optional<MeetingDepth> meetingDepth(const std::string& meeting);                     // 86

  // ---- conveniences over the calls above -----------------------------------------------------------------------------
  // recallMatches with an open window.
  std::vector<RecallMatch> recallMatches(RecallTier tier, const Match& match, std::int64_t limit);
  // The refs of entities(id) that begin with "session:", in order.
  std::vector<std::string> sessionRefs(std::int64_t id);
  // (0, 0) unless the implementation keeps CPU ticks.
  virtual CpuTotals cpuTotals();
  // What an update put aside (moments it could not date, kept whole): why the moment
  // with this id went there, and the sentence health says while any are kept. None
  // unless the implementation keeps such rows.
  virtual std::optional<std::string> putAsideMoment(std::int64_t) { return std::nullopt; }
  virtual std::string putAsideSentence() { return {}; }

  // ---- day accounting over the requirements above (not requirements) ----------------------------
  // Each passes the store's errors through and returns no partial result.
  // HoursCube::day of dayHoursByApp over the span.
  std::vector<AppHours> dayHoursCube(Instant start, Instant end, const std::string& timeZone);
  // The hours of the days from `from` through `to` ("yyyy-MM-dd"); days that ended by
  // `now` come from settledDayCube, the others are computed afresh. Absent for a bound
  // that does not parse, `from` after `to`, more than 366 days, or a day without a span.
  std::optional<SpanHours> spanHoursByApp(const std::string& from, const std::string& to,
                                          const std::string& timeZone, std::optional<Instant> now);
  // Moments, days, meetings, storage and the work seconds of every stored day.
  AllTimeTotals allTimeTotals();
  // AttentionLedger::compute over attentionSamples of the span, capped at its end.
  AttentionLedger dayAttention(Instant start, Instant end);
  // WebLedger::compute over attentionSamples of the span, capped at its end.
  WebLedger dayWeb(Instant start, Instant end);
  // The span's focus runs (the ten with most seconds), their number, and its longest
  // sitting stretch, from daySamples.
  DayStretches dayStretches(Instant start, Instant end);
  // Of the chapters starting in the span, the one spanning the most wall-clock time (the
  // first listed of equally long ones); absent without chapters.
  std::optional<DistChapter> longestChapterBySpan(Instant start, Instant end);
  // The span's chapters with the attended seconds of their moments, most first, then by
  // start, then by id; at most `cap`.
  std::vector<std::pair<DistChapter, std::int64_t>> topSessionsByAttended(Instant start, Instant end,
                                                                          std::int64_t cap);
};

}  // namespace quorvan::engine
