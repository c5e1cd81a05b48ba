// DataStore: the writing side of the store contract, together with the reads its
// writers need. Every engine pass (capture, clean text, slicing, distillation,
// titling, housekeeping, day accounting, recall, meetings) and the gateway reach the
// stored working day through it; no pass knows which implementation it holds.
// Implemented by the encrypted store and the in-memory store; each usually also
// implements DataReader (a separate interface: DataStore does not refine it).
//
// Conventions:
//  - Every operation may throw: the implementation's own errors, DataStoreError,
//    TranscriptWriteError, or the in-memory store's errors. A write that throws leaves
//    the store as it was; steps after a committed write (files, roll-ups) do not undo it.
//  - Unknown ids never throw for that reason alone: reads answer absent/empty/0 and
//    close, stampDwell and deleteMoment change nothing.
//  - Times are Instants; dwell values whole seconds; counts and limits int64; a limit
//    is a maximum number of rows. Days are local "yyyy-MM-dd".
//  - A default operation answers that nothing is stored and writes nothing unless its
//    comment says otherwise. Implementations override what they keep.
//  - Several operations share a name with a convenience or another overload; an
//    implementation that overrides one of them adds `using DataStore::<name>;` so that
//    the others stay visible (append, close, stampDwell, replaceUtterances,
//    setUtteranceBuckets, moments, titleChapter, unminedLowSignal).
//
// Seams: the store's owner sets textIndex and meetingTitleSeam after opening; the store
// calls them synchronously on the caller's thread once a change is committed, never
// for a failed write. Both accessors are thread-safe.
//
// Thread-safety: every operation may be called from any thread; each call is atomic
// with respect to the others.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Capture/DelegateList.h"
#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanEngine/Data/NameStamp.h"
#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/Distil/Chapters/DistChapter.h"
#include "QuorvanEngine/Distil/LedgerInvalidation.h"
#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanEngine/Distil/Meeting/MeetingTitleSeam.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Moment/MomentSighting.h"
#include "QuorvanEngine/Recall/TextIndexSeam.h"
#include "QuorvanEngine/Refs/AgentSessionFacts.h"
#include "QuorvanEngine/Refs/Entity.h"
#include "QuorvanEngine/Refs/RepoIdentity.h"
#include "QuorvanEngine/Refs/TextLine.h"
#include "QuorvanEngine/Transcribe/NameSighting.h"
#include "QuorvanEngine/Transcribe/VoiceBucket.h"
#include "QuorvanEngine/Transcribe/WordStamp.h"
#include "QuorvanEngine/Transcripts/TranscriptPosition.h"

namespace quorvan::engine {

// A titled chapter the titling chore's drift sweep has to look at again.
struct ChapterTitleRecheck {
  DistChapter chapter;             // the head: no members, no links
  std::optional<std::string> key;  // the member-name key stored with its title, if any
  std::int64_t mark = 0;           // moves each time the chapter is marked again
};

class DataStore {
 public:
  virtual ~DataStore() = default;

  // ---- seams ---------------------------------------------------------------------------
  std::shared_ptr<TextIndexSeam> textIndex() const;
  // Virtual so that a store can hand the seam on to the stores it owns.
  virtual void setTextIndex(std::shared_ptr<TextIndexSeam> seam);
  std::shared_ptr<MeetingTitleSeam> meetingTitleSeam() const;
  void setMeetingTitleSeam(std::shared_ptr<MeetingTitleSeam> seam);

  // A number that moves whenever the store's contents may have changed, for a caller
  // that would look again only after a change; none when the store cannot tell (the
  // default), and then nothing may be skipped. It moves only after a change is
  // visible, so equal stamps around a look mean the look saw every change.
  virtual std::optional<std::uint64_t> changeStamp() { return std::nullopt; }
  // A store with a write-ahead log copies what no reader still needs back into its
  // file, without waiting for anyone; called once the store has gone quiet. Nothing by
  // default.
  virtual void foldLogPassively() {}

  // ---- moments and timeline ------------------------------------------------------
  // Stores a new moment with its text, packed line boxes (only with text and a
  // non-empty box list), refs, sightings and session (the session part of its first
  // "session:<tool>:<session>" ref, else `session`). A second live moment fails.
  virtual void append(const Moment& moment, const std::optional<std::string>& text,
                      const std::optional<std::vector<TextLine>>& lineBoxes, const std::vector<std::string>& entities,
                      const std::vector<MomentSighting>& sightings, const std::optional<std::string>& session) = 0;
  // Final dwell values; live becomes focused.
  virtual void close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
                     bool aiProc) = 0;
  // Running dwell values; the state stays.
  virtual void stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
                          bool aiProc) = 0;
  virtual void closeLingeringLive() = 0;
  // Removes moments strictly before the horizon, and meeting material before it.
  virtual void prune(Instant olderThan, const LedgerInvalidation& ledger) = 0;
  // Removes one moment and every row keyed by it ("delete").
  virtual void deleteMoment(std::int64_t id) = 0;
  virtual void putFrame(std::int64_t id, const Bytes& image, Instant at) = 0;
  // Throws thumbnailNotSmallerThanFrame unless the thumbnail is strictly smaller.
  virtual void putThumbnail(const Bytes& frame, const Bytes& thumbnail, Instant at) = 0;

  // Conveniences over the calls above.
  void append(const Moment& moment);
  void append(const Moment& moment, const std::optional<std::string>& text, const std::vector<std::string>& entities,
              const std::vector<MomentSighting>& sightings);
  void append(const Moment& moment, const std::optional<std::string>& text, const std::vector<std::string>& entities,
              const std::vector<MomentSighting>& sightings, const std::optional<std::string>& session);
  void close(std::int64_t id, std::int64_t dwell);
  void close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI);
  void close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive);
  void stampDwell(std::int64_t id, std::int64_t dwell);
  void stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI);
  void stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive);

  // ---- reel -----------------------------------------------------------------------
  // A second picture at the same instant is ignored.
  virtual void putReelFrame(const std::string& meeting, const Bytes& image, Instant at) = 0;
  virtual void putReelText(const std::string& meeting, const std::string& text,
                           const std::optional<std::string>& speaker, Instant at) = 0;
  virtual std::vector<ReelText> reelTexts(const std::string& meeting) = 0;
  virtual std::vector<Instant> reelFrameInstants(const std::string& meeting) = 0;
  virtual void deleteReelFrames(const std::string& meeting, const std::vector<Instant>& at) = 0;

  // ---- recordings and transcript lines ---------------------------------------------
  virtual std::vector<RecordingState> recordingStates(const std::string& meeting) = 0;
  virtual std::optional<std::int64_t> lastSegment(const std::string& meeting) = 0;
  // Throws TranscriptWriteError::invalidStream; a never-tracked speaker's line is not stored.
  virtual void putUtterance(const std::string& meeting, const std::string& text, const std::string& stream,
                            const std::optional<std::string>& speaker, Instant at, std::int64_t segment) = 0;
  virtual void replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                 const std::vector<UtteranceLine>& lines) = 0;
  // Default: drops the word stamps and calls the untimed form.
  virtual void replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                 const std::vector<TimedUtteranceLine>& timed);
  // Both ends inclusive.
  virtual void cutUtterances(Instant from, Instant to) = 0;
  // Default: notFound.
  virtual UtteranceDeleteResult deleteUtterance(const std::string& meeting, std::int64_t rowid,
                                                const std::string& witness);
  virtual std::int64_t setUtteranceSpeakers(const std::string& meeting, const std::vector<SpeakerAssignment>& speakers);
  virtual std::int64_t setSelfSpeaker(const std::string& meeting, const std::string& name);
  virtual std::vector<ThemBucketRow> themBucketRows(const std::string& meeting);
  virtual std::int64_t setUtteranceBuckets(const std::string& meeting, const std::vector<BucketAssignment>& buckets);
  virtual std::map<std::int64_t, std::vector<WordStamp>> themWordStamps(const std::string& meeting);
  // Default: drops the spans and calls the two-argument form.
  virtual std::int64_t setUtteranceBuckets(const std::string& meeting, const std::vector<BucketAssignment>& buckets,
                                           const std::optional<std::vector<VoiceBucket>>& spans);
  virtual std::vector<VoiceBucket> bucketSpans(const std::string& meeting);

  // ---- naming evidence ---------------------------------------------------------------
  virtual std::vector<NameStamp> glowStamps(const std::string& meeting);
  virtual void appendGlowStamp(const std::string& meeting, Instant at, const std::string& name);
  virtual std::vector<NameStamp> badgeStamps(const std::string& meeting);
  virtual void appendBadgeStamps(const std::string& meeting, const std::vector<NameStamp>& stamps);
  virtual std::optional<std::string> badgeLaneMode(const std::string& meeting);
  virtual void setBadgeLaneMode(const std::string& meeting, const std::string& mode);
  virtual bool namingQuarantined(const std::string& meeting);
  virtual void addGlowRosterName(const std::string& meeting, const std::string& name);
  virtual std::vector<std::string> glowRoster(const std::string& meeting);
  virtual void appendNameSighting(const std::string& meeting, const std::string& name, Instant at,
                                  NameSightingSource source);
  // Default: appendNameSighting for each, in order, stopping at the first error.
  virtual void appendNameSightings(const std::string& meeting, const std::vector<NameSighting>& sightings);
  virtual std::vector<NameSighting> nameSightings(const std::string& meeting);
  virtual std::vector<RosterEntry> nameRoster(const std::string& meeting);

  // ---- diarization and titles ---------------------------------------------------------
  virtual std::vector<SegmentAnchor> themSegments(const std::string& meeting);
  virtual bool diarizeDone(const std::string& meeting);
  virtual void markDiarizeDone(const std::string& meeting);
  virtual std::vector<std::string> meetingsAwaitingDiarize();
  virtual void putMeetingTitle(const std::string& meeting, const std::string& title, MeetingTitleSource source,
                               Instant at);
  virtual void putMeetingRollup(const std::string& meeting, const std::optional<MeetingRollup::Rollup>& rollup,
                                Instant derivedAt);
  virtual std::vector<std::string> meetingsAwaitingTitle(std::int64_t limit);
  // Default: the attempt cap (5), so a store without this bookkeeping never retries.
  virtual std::int64_t bumpDiarizeAttempt(const std::string& meeting);

  // ---- recording lifecycle and audio ---------------------------------------------------
  virtual void startSegment(const std::string& meeting, const std::string& stream, std::int64_t segment,
                            double anchorEpoch, double anchorMono) = 0;
  virtual void setRecordingState(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                 RecordingState state) = 0;
  virtual void markSegmentVerified(const std::string& meeting, const std::string& stream, std::int64_t segment) = 0;
  virtual void markSegmentFailed(const std::string& meeting, const std::string& stream, std::int64_t segment) = 0;
  virtual void putPenAudio(const std::string& meeting, const std::string& stream, std::int64_t segment,
                           const Bytes& audio) = 0;
  virtual void putMeetingDepth(const std::string& meeting, double erleDb, std::int64_t activeFrames) = 0;
  // Default: throws DataStoreError::noPenWorkDir.
  virtual std::string penWorkPath();
  virtual void recoverInterruptedRecordings() = 0;
  virtual std::optional<Bytes> penAudio(const std::string& meeting, const std::string& stream,
                                        std::int64_t segment) = 0;
  virtual std::optional<RecordingRow> recording(const std::string& meeting, const std::string& stream,
                                                std::int64_t segment) = 0;

  // ---- moment reads ---------------------------------------------------------------------
  virtual std::optional<Moment> moment(std::int64_t id) = 0;
  virtual std::map<std::int64_t, Instant> at(const std::vector<std::int64_t>& of) = 0;
  virtual std::map<std::int64_t, RollupRow> rollupRows(const std::vector<std::int64_t>& of) = 0;
  virtual std::optional<std::string> text(std::int64_t id) = 0;
  virtual std::optional<Bytes> lineBoxes(std::int64_t id) = 0;
  virtual std::vector<std::string> entities(std::int64_t id) = 0;
  virtual std::vector<MomentSighting> sightings(std::int64_t id) = 0;
  virtual std::optional<Bytes> frame(std::int64_t id) = 0;
  virtual std::vector<Moment> moments() = 0;
  virtual MomentStamp momentStamp() = 0;
  virtual MomentsSince moments(std::int64_t sinceRev) = 0;
  // The same moments in id order, handed over one at a time so a read of a whole store holds one row,
  // not all of them; answers the revision read with them. The default goes through moments(sinceRev).
  using EachMoment = std::function<void(Moment&&)>;
  virtual std::int64_t eachMomentSince(std::int64_t sinceRev, const EachMoment& each);
  // Strictly after the cursor (greater instant, or equal instant and greater id).
  virtual std::vector<Moment> moments(double after, std::int64_t id) = 0;
  virtual std::vector<std::int64_t> momentIDs(const std::string& carrying) = 0;
  virtual std::vector<std::string> rawRefs() = 0;

  // ---- chapters ----------------------------------------------------------------------------
  virtual void reconcileChapters(const std::vector<DistChapter>& chapters) = 0;
  virtual void putChapterSubjects(const std::string& chapter, const std::vector<ChapterSubject>& subjects) = 0;
  virtual void attachChapterLink(const std::string& chapter, const std::string& ref) = 0;
  virtual void titleChapter(const std::string& chapter, const std::string& title) = 0;
  // Default: the two-argument form; the key is dropped.
  virtual void titleChapter(const std::string& chapter, const std::string& title, const std::string& key);
  virtual std::map<std::string, std::string> chapterTitleKeys();
  virtual std::vector<MemberName> chapterMemberNames(const std::string& chapter);
  virtual std::optional<DistChapter> chapter(const std::string& id) = 0;
  virtual std::vector<DistChapter> chapters() = 0;
  // The sealed chapters still waiting for a title, without their members and links (the
  // titling chore's usual work list). Default: filtered from chapters().
  virtual std::vector<DistChapter> untitledSealedChapters();
  // The titled chapters whose title may no longer match their members' names (the
  // titling chore's drift sweep), heads only, each with its stored key and the mark
  // that settleChapterTitleRecheck takes. Any titled chapter left out has a stored key
  // that still matches its members' names. Default: every titled chapter, mark 0.
  virtual std::vector<ChapterTitleRecheck> chapterTitleRechecks();
  // The sweep found the chapter's title still matching: it leaves the list, unless it
  // was marked again after `mark` was read. Default: nothing to keep.
  virtual void settleChapterTitleRecheck(const std::string& chapter, std::int64_t mark);
  virtual std::vector<ChapterSubject> chapterSubjects(const std::string& chapter) = 0;

  // ---- entity graph ------------------------------------------------------------------------
  virtual void upsertEntity(const Entity& entity) = 0;
  virtual void linkEntity(const std::string& src, const std::string& dst, EdgeRole role) = 0;
  // Default: upsertEntity for each, then linkEntity for each; stops at the first error.
  virtual void upsertEntities(const std::vector<Entity>& entities, const std::vector<EntityLink>& links);
  virtual void upsertAffinity(const std::string& a, const std::string& b, std::int64_t weight) = 0;
  virtual void upsertEntityStat(const std::string& id, std::int64_t visits, std::int64_t inDegree,
                                std::int64_t dwell) = 0;
  virtual std::optional<Entity> entity(const std::string& id) = 0;
  virtual std::vector<Entity> entitiesByKind(EntityKind kind) = 0;
  virtual std::optional<EntityStat> entityStat(const std::string& id) = 0;
  virtual std::int64_t affinityWeight(const std::string& a, const std::string& b) = 0;
  virtual std::vector<EntityEdge> entityLinks(const std::string& src) = 0;

  // ---- people --------------------------------------------------------------------------------
  virtual void upsertPerson(const std::string& id, const std::string& display) = 0;
  virtual void bindStrongID(const std::string& strongID, const std::string& toPerson, const std::string& source) = 0;
  virtual void addPersonName(const std::string& id, const std::string& label, const std::string& source) = 0;
  virtual void recordMerge(const std::string& loser, const std::string& winner, const std::string& evidence) = 0;
  virtual void undoMerge(const std::string& loser) = 0;
  virtual void upsertMaybe(const std::string& key, const std::string& label, Instant lastSeen) = 0;
  virtual std::optional<std::string> person(const std::string& id) = 0;
  virtual std::optional<std::string> personForStrongID(const std::string& strongID) = 0;
  virtual std::vector<StrongIDRow> strongIDs(const std::string& person) = 0;
  virtual std::vector<PersonNameRow> personNames(const std::string& person) = 0;
  virtual std::optional<PersonMergeRow> personMerge(const std::string& loser) = 0;
  virtual std::optional<MaybePersonRow> maybePerson(const std::string& key) = 0;

  // ---- learned caches and agent sessions -------------------------------------------------------
  virtual void putTracker(const std::string& key, const std::string& site, const std::string& kind,
                          bool backfilled) = 0;
  virtual void putAlias(const std::string& alias, const std::string& entity) = 0;
  // ref "m:<id>"; an absent title records that the model abstained.
  virtual void putMinedTitle(const std::string& ref, std::int64_t upTo, const std::optional<std::string>& title) = 0;
  virtual std::map<std::string, MinedTitleRow> minedTitles() = 0;
  virtual void putFolderRepos(const std::vector<FolderRepo>& repos);
  virtual std::map<std::string, std::optional<RepoIdentity>> folderRepos();
  virtual void putSessionFacts(const std::string& tool, const std::string& session, const AgentSessionFacts& facts,
                               const std::optional<std::string>& parent, Instant at);
  virtual void fillSessionTitle(const std::string& tool, const std::string& session, const std::string& title);
  virtual void renameSessionTitle(const std::string& tool, const std::string& session, const std::string& title);
  virtual std::map<std::string, AgentSessionFacts> sessionFacts(const std::vector<std::string>& refs);

  // ---- transcript read positions ------------------------------------------------------
  // Where the transcript lanes resume after a restart (see TranscriptPosition).
  virtual std::vector<TranscriptPosition> transcriptPositions();
  // Upserts `put` (by key) and removes the keys of `drop`, in one write.
  virtual void putTranscriptPositions(const std::vector<TranscriptPosition>& put, const std::vector<std::string>& drop);
  // append(moment, text, no boxes, entities, no sightings, no session), the position and
  // the agents' ids of the moment's lines ("<tool>:<id>", known from then on as stored by
  // the position's file), in one write: either all are stored or none. The default writes
  // the moment and the position in turn and keeps no ids.
  virtual void appendWithPosition(const Moment& moment, const std::optional<std::string>& text,
                                  const std::vector<std::string>& entities, const TranscriptPosition& position,
                                  const std::vector<std::string>& lineIDs);
  // Those of `lineIDs` that a transcript file other than `file` stored already: a resumed
  // session's copy of lines read from the session it resumes. A file's own ids never
  // count, so a delta read again after a halt writes what it wrote the first time.
  virtual std::set<std::string> transcriptLinesStoredElsewhere(const std::vector<std::string>& lineIDs,
                                                               const std::string& file);
  virtual void rearmMinedTitle(const std::string& ref) = 0;
  virtual std::vector<Moment> unminedLowSignal(std::int64_t floor, const DelegateList& delegates, std::int64_t limit,
                                               std::int64_t offset) = 0;
  std::vector<Moment> unminedLowSignal(std::int64_t floor, const DelegateList& delegates, std::int64_t limit);
  virtual std::int64_t pendingMineCount(const std::string& chapter, std::int64_t floor, const DelegateList& delegates,
                                        const std::set<std::string>& skipApps);
  virtual std::vector<std::string> recentAppTexts(const std::string& app, std::int64_t limit) = 0;

  // ---- derived text --------------------------------------------------------------------------------
  virtual void putCleanText(std::int64_t id, const std::string& text, bool verbatim, std::int64_t strippedLines) = 0;
  virtual void putRecleanedText(std::int64_t id, const std::string& text, std::int64_t strippedLines) = 0;
  virtual std::optional<CleanText> cleanText(std::int64_t id) = 0;
  virtual std::vector<Moment> uncleanedMoments(std::int64_t limit) = 0;
  virtual std::vector<std::string> verbatimApps() = 0;
  virtual std::vector<std::int64_t> verbatimMoments(const std::string& app, std::int64_t limit) = 0;
  virtual void putMomentSlices(std::int64_t id, const std::vector<MomentSlice>& slices) = 0;
  // Several moments' slices, each written as putMomentSlices writes it, in one write
  // where the store can: a large backlog then pays one commit a batch, not one a
  // moment. A moment that cannot be written costs only its own slices: answered are
  // those moments, each with the store's reason; never throws. The default writes
  // them one by one.
  using SliceBatch = std::vector<std::pair<std::int64_t, std::vector<MomentSlice>>>;
  using SliceFailures = std::vector<std::pair<std::int64_t, std::string>>;
  virtual SliceFailures putMomentSlicesBatch(const SliceBatch& batch);
  // The moments owed their slices (text kept, not live), newest first, up to `limit`:
  // their ids only, since a catch-up run reads this window every run.
  virtual std::vector<std::int64_t> uncutMomentIds(std::int64_t limit) = 0;
  virtual std::vector<MomentSlice> momentSlices(std::int64_t id) = 0;

  // ---- the user, never-track, rules, apps and settings ----------------------------------------------
  virtual void addSelfID(const std::string& strongID) = 0;
  virtual void addSelfName(const std::string& name) = 0;
  virtual void setSelfNames(const std::vector<std::string>& names) = 0;
  virtual void addNeverTrack(const std::string& target) = 0;
  virtual std::optional<TrackerRow> tracker(const std::string& key) = 0;
  virtual std::optional<std::string> alias(const std::string& alias) = 0;
  virtual std::vector<std::string> selfIDs() = 0;
  virtual std::vector<std::string> selfNames() = 0;
  virtual std::vector<std::string> neverTracks() = 0;
  virtual void putRule(const RuleRow& rule) = 0;
  virtual void removeRule(const std::string& id) = 0;
  virtual void toggleRule(const std::string& id, bool enabled) = 0;
  virtual std::vector<RuleRow> rules() = 0;
  // rules() with the rows left out because they could not be decoded. A store whose
  // every row decodes (one that holds no text an old build wrote) names none. Throws
  // when the rules cannot be read at all.
  virtual RuleRows ruleRows() { return {rules(), {}, {}}; }
  virtual void connectApp(const std::string& app, Instant at) = 0;
  virtual void disconnectApp(const std::string& app) = 0;
  virtual std::vector<ConnectedApp> connectedApps() = 0;
  virtual void putSetting(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> setting(const std::string& key) = 0;
  virtual void putFavicon(const std::string& host, const Bytes& png, Instant at) = 0;

  // ---- housekeeping -------------------------------------------------------------------------------------
  virtual void wipe() = 0;
  // Erases every trace of one person, given by id or by name.
  virtual void forget(const std::string& person) = 0;
  virtual void appendCpuTicks(std::int64_t tickStart, const std::vector<CpuLaneMs>& lanes);

 private:
  mutable std::mutex seamLock_;  // guards textIndex_ and meetingTitleSeam_
  std::shared_ptr<TextIndexSeam> textIndex_;
  std::shared_ptr<MeetingTitleSeam> meetingTitleSeam_;
};

}  // namespace quorvan::engine
