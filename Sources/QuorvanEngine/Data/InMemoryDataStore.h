// InMemoryDataStore: the whole store contract (DataStore and DataReader) kept in maps,
// sets and lists behind one recursive lock. The daemon falls back to it when the
// encrypted store cannot be opened, and engine tests run against it; what it holds is
// gone when the object goes. It writes no data to disk: on the file system it only
// mints, empties and discards the scratch folder for meeting audio (penWorkPath).
//
// It keeps the encrypted store's observable behaviour, with a few deliberate
// differences: searches are word matches without ranking (every hit scores 1.0),
// recall's full-text reads answer nothing, frameHash answers the moment's own `frame`
// field, storageBytes is 0, and wipe, prune and forget leave some tables as they are
// (thumbnails, reel pictures, favicons, glow rosters...). Only the transcript calls
// reach the seams: `changed` for putUtterance/replaceUtterances, `erased` for
// cutUtterances/deleteUtterance, `needsTitle` for deleteUtterance, markDiarizeDone and
// forget.
//
// Thread-safety: any thread may call any operation. Each operation does its table
// work in one hold of the lock, so it is atomic with respect to every other; seam
// notices and meeting roll-up refreshes run after the lock is released (a seam may call
// back into the store). The lock is recursive, so an operation may call another
// operation of the same store while it holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanFoundations/Error.h"

namespace quorvan::engine {

class InMemoryDataStore : public DataStore, public DataReader {
 public:
  // The key of one recorded audio segment.
  struct SegKey {
    std::string meeting;
    std::string stream;
    std::int64_t segment = 0;
    friend bool operator==(const SegKey&, const SegKey&) = default;
    friend auto operator<=>(const SegKey&, const SegKey&) = default;
  };

  // One stored meeting line. `speaker`, `bucket` and `words` change after the line is
  // made; the other fields are fixed.
  struct UttRow {
    std::string meeting;
    std::string stream;
    std::int64_t segment = 0;
    std::optional<std::string> speaker;
    Instant at;
    std::string text;
    std::int64_t rowid = 0;
    std::optional<std::string> bucket;
    std::optional<std::vector<WordStamp>> words;
    friend bool operator==(const UttRow&, const UttRow&) = default;
  };

  // One entry of the `closed` journal (not an error).
  struct Closed {
    std::int64_t id = 0;
    std::int64_t dwell = 0;
    friend bool operator==(const Closed&, const Closed&) = default;
  };

  // One stored reel picture.
  struct ReelFrame {
    std::string meeting;
    Instant at;
    Bytes bytes;
    friend bool operator==(const ReelFrame&, const ReelFrame&) = default;
  };

  // `append` of a live moment while another moment with a different id is live.
  class TooManyLive : public Error {
   public:
    TooManyLive();
  };

  // `reconcileChapters` was given a chapter whose id is stored sealed.
  class SealedChapterCollision : public Error {
   public:
    explicit SealedChapterCollision(std::string id);
    const std::string& id() const { return id_; }

   private:
    std::string id_;
  };

  InMemoryDataStore();
  ~InMemoryDataStore() override;
  InMemoryDataStore(const InMemoryDataStore&) = delete;
  InMemoryDataStore& operator=(const InMemoryDataStore&) = delete;

  // ---- the matcher that stands in for a full-text index ----------------------------
  // Words split at white space, lower-cased, trimmed of non-letters/digits at both
  // ends; empty ones dropped; order and repeats kept.
  static std::vector<std::string> ftsTerms(const std::string& text);
  // True when a normalised word of the text equals one of the terms exactly.
  static bool ftsHit(const std::string& text, const std::vector<std::string>& terms);

  // ---- outside view of the frame: recall bookkeeping and call journals --------------
  // The journals record calls for tests. A daemon may run on this store for days, so
  // each keeps only its newest entries: at least kJournalLimit, never twice as many.
  static constexpr std::size_t kJournalLimit = 4096;
  std::map<std::string, std::int64_t> termDocuments() const;
  void setTermDocuments(std::map<std::string, std::int64_t> documents);
  std::vector<std::string> recallMatchesAsked() const;
  std::vector<Moment> appended() const;
  std::vector<Closed> closed() const;
  std::vector<std::int64_t> framed() const;
  std::vector<std::int64_t> deleted() const;
  std::vector<ReelFrame> reelFrames() const;
  std::vector<std::int64_t> sightingsAsks() const;
  std::vector<std::int64_t> askedRevs() const;
  std::vector<std::int64_t> textAsks() const;
  std::vector<std::int64_t> momentAsks() const;
  std::vector<std::vector<std::int64_t>> atAsks() const;
  std::vector<std::vector<std::int64_t>> rollupAsks() const;
  std::vector<std::string> carryAsks() const;
  std::int64_t personUpserts() const;

  // ===================================================================================
  // DataStore
  // ===================================================================================
  using DataStore::append;
  using DataStore::close;
  using DataStore::stampDwell;
  using DataStore::unminedLowSignal;

  // moments and timeline
  void append(const Moment& moment, const std::optional<std::string>& text,
              const std::optional<std::vector<TextLine>>& lineBoxes, const std::vector<std::string>& entities,
              const std::vector<MomentSighting>& sightings, const std::optional<std::string>& session) override;
  void close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
             bool aiProc) override;
  void stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
                  bool aiProc) override;
  void closeLingeringLive() override;
  void prune(Instant olderThan, const LedgerInvalidation& ledger) override;
  void deleteMoment(std::int64_t id) override;
  void putFrame(std::int64_t id, const Bytes& image, Instant at) override;
  void putThumbnail(const Bytes& frame, const Bytes& thumbnail, Instant at) override;

  // reel
  void putReelFrame(const std::string& meeting, const Bytes& image, Instant at) override;
  void putReelText(const std::string& meeting, const std::string& text, const std::optional<std::string>& speaker,
                   Instant at) override;
  std::vector<ReelText> reelTexts(const std::string& meeting) override;
  std::vector<Instant> reelFrameInstants(const std::string& meeting) override;
  void deleteReelFrames(const std::string& meeting, const std::vector<Instant>& at) override;

  // recordings and transcript lines
  std::vector<RecordingState> recordingStates(const std::string& meeting) override;
  std::optional<std::int64_t> lastSegment(const std::string& meeting) override;
  void putUtterance(const std::string& meeting, const std::string& text, const std::string& stream,
                    const std::optional<std::string>& speaker, Instant at, std::int64_t segment) override;
  void replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                         const std::vector<UtteranceLine>& lines) override;
  void replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                         const std::vector<TimedUtteranceLine>& timed) override;
  void cutUtterances(Instant from, Instant to) override;
  UtteranceDeleteResult deleteUtterance(const std::string& meeting, std::int64_t rowid,
                                        const std::string& witness) override;
  std::int64_t setUtteranceSpeakers(const std::string& meeting,
                                    const std::vector<SpeakerAssignment>& speakers) override;
  std::int64_t setSelfSpeaker(const std::string& meeting, const std::string& name) override;
  std::vector<ThemBucketRow> themBucketRows(const std::string& meeting) override;
  std::int64_t setUtteranceBuckets(const std::string& meeting, const std::vector<BucketAssignment>& buckets) override;
  std::map<std::int64_t, std::vector<WordStamp>> themWordStamps(const std::string& meeting) override;
  std::int64_t setUtteranceBuckets(const std::string& meeting, const std::vector<BucketAssignment>& buckets,
                                   const std::optional<std::vector<VoiceBucket>>& spans) override;
  std::vector<VoiceBucket> bucketSpans(const std::string& meeting) override;

  // naming evidence
  std::vector<NameStamp> glowStamps(const std::string& meeting) override;
  void appendGlowStamp(const std::string& meeting, Instant at, const std::string& name) override;
  std::vector<NameStamp> badgeStamps(const std::string& meeting) override;
  void appendBadgeStamps(const std::string& meeting, const std::vector<NameStamp>& stamps) override;
  std::optional<std::string> badgeLaneMode(const std::string& meeting) override;
  void setBadgeLaneMode(const std::string& meeting, const std::string& mode) override;
  bool namingQuarantined(const std::string& meeting) override;
  void addGlowRosterName(const std::string& meeting, const std::string& name) override;
  std::vector<std::string> glowRoster(const std::string& meeting) override;
  void appendNameSighting(const std::string& meeting, const std::string& name, Instant at,
                          NameSightingSource source) override;
  void appendNameSightings(const std::string& meeting, const std::vector<NameSighting>& sightings) override;
  std::vector<NameSighting> nameSightings(const std::string& meeting) override;
  std::vector<RosterEntry> nameRoster(const std::string& meeting) override;

  // diarization and titles
  std::vector<SegmentAnchor> themSegments(const std::string& meeting) override;
  bool diarizeDone(const std::string& meeting) override;
  void markDiarizeDone(const std::string& meeting) override;
  std::vector<std::string> meetingsAwaitingDiarize() override;
  void putMeetingTitle(const std::string& meeting, const std::string& title, MeetingTitleSource source,
                       Instant at) override;
  void putMeetingRollup(const std::string& meeting, const std::optional<MeetingRollup::Rollup>& rollup,
                        Instant derivedAt) override;
  std::vector<std::string> meetingsAwaitingTitle(std::int64_t limit) override;
  std::int64_t bumpDiarizeAttempt(const std::string& meeting) override;

  // recording lifecycle and audio
  void startSegment(const std::string& meeting, const std::string& stream, std::int64_t segment, double anchorEpoch,
                    double anchorMono) override;
  void setRecordingState(const std::string& meeting, const std::string& stream, std::int64_t segment,
                         RecordingState state) override;
  void markSegmentVerified(const std::string& meeting, const std::string& stream, std::int64_t segment) override;
  void markSegmentFailed(const std::string& meeting, const std::string& stream, std::int64_t segment) override;
  void putPenAudio(const std::string& meeting, const std::string& stream, std::int64_t segment,
                   const Bytes& audio) override;
  void putMeetingDepth(const std::string& meeting, double erleDb, std::int64_t activeFrames) override;
  std::string penWorkPath() override;
  void recoverInterruptedRecordings() override;
  std::optional<Bytes> penAudio(const std::string& meeting, const std::string& stream,
                                std::int64_t segment) override;
  std::optional<RecordingRow> recording(const std::string& meeting, const std::string& stream,
                                        std::int64_t segment) override;

  // moment reads
  std::optional<Moment> moment(std::int64_t id) override;
  std::map<std::int64_t, Instant> at(const std::vector<std::int64_t>& of) override;
  std::map<std::int64_t, RollupRow> rollupRows(const std::vector<std::int64_t>& of) override;
  std::optional<std::string> text(std::int64_t id) override;
  std::optional<Bytes> lineBoxes(std::int64_t id) override;
  std::vector<std::string> entities(std::int64_t id) override;
  std::vector<MomentSighting> sightings(std::int64_t id) override;
  std::optional<Bytes> frame(std::int64_t id) override;
  std::vector<Moment> moments() override;
  MomentStamp momentStamp() override;
  MomentsSince moments(std::int64_t sinceRev) override;
  std::vector<Moment> moments(double after, std::int64_t id) override;
  std::vector<std::int64_t> momentIDs(const std::string& carrying) override;
  std::vector<std::string> rawRefs() override;

  // chapters
  void reconcileChapters(const std::vector<DistChapter>& chapters) override;
  void putChapterSubjects(const std::string& chapter, const std::vector<ChapterSubject>& subjects) override;
  void attachChapterLink(const std::string& chapter, const std::string& ref) override;
  void titleChapter(const std::string& chapter, const std::string& title) override;
  void titleChapter(const std::string& chapter, const std::string& title, const std::string& key) override;
  std::map<std::string, std::string> chapterTitleKeys() override;
  std::vector<MemberName> chapterMemberNames(const std::string& chapter) override;
  std::optional<DistChapter> chapter(const std::string& id) override;
  std::vector<DistChapter> chapters() override;
  std::vector<ChapterSubject> chapterSubjects(const std::string& chapter) override;

  // entity graph
  void upsertEntity(const Entity& entity) override;
  void linkEntity(const std::string& src, const std::string& dst, EdgeRole role) override;
  void upsertAffinity(const std::string& a, const std::string& b, std::int64_t weight) override;
  void upsertEntityStat(const std::string& id, std::int64_t visits, std::int64_t inDegree,
                        std::int64_t dwell) override;
  std::optional<Entity> entity(const std::string& id) override;
  std::vector<Entity> entitiesByKind(EntityKind kind) override;
  std::optional<EntityStat> entityStat(const std::string& id) override;
  std::int64_t affinityWeight(const std::string& a, const std::string& b) override;
  std::vector<EntityEdge> entityLinks(const std::string& src) override;

  // people
  void upsertPerson(const std::string& id, const std::string& display) override;
  void bindStrongID(const std::string& strongID, const std::string& toPerson, const std::string& source) override;
  void addPersonName(const std::string& id, const std::string& label, const std::string& source) override;
  void recordMerge(const std::string& loser, const std::string& winner, const std::string& evidence) override;
  void undoMerge(const std::string& loser) override;
  void upsertMaybe(const std::string& key, const std::string& label, Instant lastSeen) override;
  std::optional<std::string> person(const std::string& id) override;
  std::optional<std::string> personForStrongID(const std::string& strongID) override;
  std::vector<StrongIDRow> strongIDs(const std::string& person) override;
  std::vector<PersonNameRow> personNames(const std::string& person) override;
  std::optional<PersonMergeRow> personMerge(const std::string& loser) override;
  std::optional<MaybePersonRow> maybePerson(const std::string& key) override;

  // learned caches and agent sessions
  void putTracker(const std::string& key, const std::string& site, const std::string& kind, bool backfilled) override;
  void putAlias(const std::string& alias, const std::string& entity) override;
  void putMinedTitle(const std::string& ref, std::int64_t upTo, const std::optional<std::string>& title) override;
  std::map<std::string, MinedTitleRow> minedTitles() override;
  void putFolderRepos(const std::vector<FolderRepo>& repos) override;
  std::map<std::string, std::optional<RepoIdentity>> folderRepos() override;
  std::vector<TranscriptPosition> transcriptPositions() override;
  void putTranscriptPositions(const std::vector<TranscriptPosition>& put, const std::vector<std::string>& drop) override;
  void appendWithPosition(const Moment& moment, const std::optional<std::string>& text,
                          const std::vector<std::string>& entities, const TranscriptPosition& position,
                          const std::vector<std::string>& lineIDs) override;
  std::set<std::string> transcriptLinesStoredElsewhere(const std::vector<std::string>& lineIDs,
                                                       const std::string& file) override;
  void putSessionFacts(const std::string& tool, const std::string& session, const AgentSessionFacts& facts,
                       const std::optional<std::string>& parent, Instant at) override;
  void fillSessionTitle(const std::string& tool, const std::string& session, const std::string& title) override;
  void renameSessionTitle(const std::string& tool, const std::string& session, const std::string& title) override;
  std::map<std::string, AgentSessionFacts> sessionFacts(const std::vector<std::string>& refs) override;
  void rearmMinedTitle(const std::string& ref) override;
  std::vector<Moment> unminedLowSignal(std::int64_t floor, const DelegateList& delegates, std::int64_t limit,
                                       std::int64_t offset) override;
  std::int64_t pendingMineCount(const std::string& chapter, std::int64_t floor, const DelegateList& delegates,
                                const std::set<std::string>& skipApps) override;
  std::vector<std::string> recentAppTexts(const std::string& app, std::int64_t limit) override;

  // derived text
  void putCleanText(std::int64_t id, const std::string& text, bool verbatim, std::int64_t strippedLines) override;
  void putRecleanedText(std::int64_t id, const std::string& text, std::int64_t strippedLines) override;
  std::optional<CleanText> cleanText(std::int64_t id) override;
  std::vector<Moment> uncleanedMoments(std::int64_t limit) override;
  std::vector<std::string> verbatimApps() override;
  std::vector<std::int64_t> verbatimMoments(const std::string& app, std::int64_t limit) override;
  void putMomentSlices(std::int64_t id, const std::vector<MomentSlice>& slices) override;
  std::vector<std::int64_t> uncutMomentIds(std::int64_t limit) override;
  std::vector<MomentSlice> momentSlices(std::int64_t id) override;

  // the user, never-track, rules, apps and settings
  void addSelfID(const std::string& strongID) override;
  void addSelfName(const std::string& name) override;
  void setSelfNames(const std::vector<std::string>& names) override;
  void addNeverTrack(const std::string& target) override;
  std::optional<TrackerRow> tracker(const std::string& key) override;
  std::optional<std::string> alias(const std::string& alias) override;
  std::vector<std::string> selfIDs() override;
  std::vector<std::string> selfNames() override;
  std::vector<std::string> neverTracks() override;
  void putRule(const RuleRow& rule) override;
  void removeRule(const std::string& id) override;
  void toggleRule(const std::string& id, bool enabled) override;
  std::vector<RuleRow> rules() override;
  void connectApp(const std::string& app, Instant at) override;
  void disconnectApp(const std::string& app) override;
  std::vector<ConnectedApp> connectedApps() override;
  void putSetting(const std::string& key, const std::string& value) override;
  std::optional<std::string> setting(const std::string& key) override;
  void putFavicon(const std::string& host, const Bytes& png, Instant at) override;

  // housekeeping
  void wipe() override;
  void forget(const std::string& person) override;
  void appendCpuTicks(std::int64_t tickStart, const std::vector<CpuLaneMs>& lanes) override;

  // ===================================================================================
  // DataReader (the operations DataStore declares too are above)
  // ===================================================================================
  using DataReader::recallMatches;

  std::int64_t dwell(const std::string& entity) override;
  std::int64_t chapterDwell(const std::string& subject) override;
  std::optional<Instant> lastAt(const std::string& ref) override;
  std::vector<Neighbour> neighbours(const std::string& entity, std::int64_t hops, std::int64_t cap) override;
  std::int64_t affinity(const std::string& a, const std::string& b) override;
  std::int64_t visits(const std::string& entity) override;
  std::int64_t inDegree(const std::string& entity) override;
  std::vector<ScoredID> resolveEntity(const Match& match, std::int64_t limit) override;
  std::vector<ScoredID> resolveSessions(const Match& match, std::int64_t limit) override;
  std::optional<std::string> cursorParent(const std::string& of) override;
  std::optional<std::string> aliasOf(const std::string& alias) override;
  std::vector<Candidate> neighboursOf(const std::string& entity, std::int64_t cap) override;
  std::vector<Candidate> affinityNeighbours(const std::string& entity, std::int64_t cap) override;
  std::vector<Candidate> momentsInSpan(Instant from, Instant to, std::int64_t limit) override;
  std::vector<Candidate> reelTextSearch(const Match& match, std::optional<Instant> from, std::optional<Instant> to,
                                        std::int64_t limit) override;
  std::vector<ScoredID> resolvePerson(const Match& match, std::int64_t limit) override;
  std::optional<Instant> lastSeenOf(const std::string& key) override;
  std::vector<DistChapter> chaptersInSpan(Instant from, Instant to) override;
  std::vector<ChapterMoment> chapterMoments(const std::string& chapter) override;
  std::vector<DistChapter> chaptersLinking(const std::string& ref, std::int64_t cap) override;
  std::vector<Moment> windowsAt(std::int64_t id) override;
  std::optional<std::string> momentSessionID(std::int64_t id) override;
  std::map<std::int64_t, std::vector<std::string>> momentFiles(const std::vector<std::int64_t>& ids) override;
  std::vector<SessionMoment> sessionMoments(const std::string& session, std::int64_t limit,
                                            std::int64_t chars) override;
  std::optional<std::string> frameHash(std::int64_t id) override;
  std::optional<Bytes> thumbnail(std::int64_t id) override;
  std::vector<BackLink> backLinks(const std::string& entity, std::int64_t cap) override;
  std::vector<LedgerRow> dayLedger(Instant from, Instant to, std::int64_t floor) override;
  std::vector<ThreadRow> dayThreads(Instant from, Instant to, std::int64_t cap) override;
  std::vector<AgentThreadRow> dayAgentThreads(Instant from, Instant to) override;
  std::vector<AppDwell> dayAppTotals(Instant from, Instant to) override;
  std::vector<AppPresence> dayHoursByApp(Instant from, Instant to) override;
  std::vector<PresenceSample> daySamples(Instant from, Instant to) override;
  std::vector<AttentionSample> attentionSamples(Instant from, Instant to) override;
  std::vector<DayCount> storageByDay() override;
  std::int64_t storageBytes() override;
  DistilCounts distilCounts() override;
  std::int64_t meetingCount() override;
  std::optional<CardFields> card(const std::string& id, bool isEntity) override;
  std::optional<std::string> matchExcerpt(std::int64_t id, const Match& query) override;
  std::optional<std::string> chapterTitleOf(std::int64_t id) override;
  std::map<std::int64_t, Instant> momentTimes(const std::vector<std::int64_t>& ids) override;
  std::map<std::int64_t, std::string> chapterOfMoments(const std::vector<std::int64_t>& ids) override;
  std::vector<MomentText> sliceTexts() override;
  std::vector<MomentText> momentTitleTexts() override;
  std::vector<std::pair<std::int64_t, Instant>> allMomentTimes() override;
  std::optional<MomentTextRow> momentTextRow(std::int64_t id) override;
  std::vector<RecallMatch> recallMatches(RecallTier tier, const Match& match, std::int64_t limit,
                                         const TimeWindow& window) override;
  std::map<std::string, std::int64_t> recallTermDocuments(RecallTier tier,
                                                          const std::vector<std::string>& terms) override;
  std::optional<Bytes> favicon(const std::string& host) override;
  std::vector<std::string> faviconHosts() override;
  MinedTitleState minedTitle(std::int64_t id) override;
  std::vector<Utterance> utterances(const std::string& meeting, const std::optional<UtteranceCursor>& after,
                                    std::int64_t limit) override;
  std::vector<Utterance> utteranceSearch(const Match& match, const std::optional<std::string>& speaker,
                                         std::optional<Instant> from, std::optional<Instant> to,
                                         std::int64_t limit) override;
  std::vector<std::string> voiceBucketOrder(const std::string& meeting) override;
  std::optional<std::string> meetingKey(const std::string& forChapter) override;
  std::vector<MeetingBrief> meetings(std::optional<Instant> from, std::optional<Instant> to) override;
  std::vector<std::string> corpusMeetings() override;
  std::vector<MeetingLine> meetingLines(const std::string& meeting) override;
  std::optional<MeetingRollup::Row> meetingRollup(const std::string& meeting) override;
  std::optional<MeetingTitleRow> meetingTitle(const std::string& meeting) override;
  std::map<std::string, MeetingTitleRow> meetingTitles(const std::vector<std::string>& meetings) override;
  std::optional<Instant> lastSpokenAt(const std::string& meeting) override;
  std::optional<std::int64_t> momentAt(const std::string& meeting, Instant at) override;
  std::optional<std::string> speakerAt(const std::string& meeting, Instant at) override;
  std::optional<ReelPicture> reelFrame(const std::string& meeting, Instant nearest, double within) override;
  std::vector<RecordingRef> pendingRecordings(std::int64_t limit) override;
  std::int64_t failedPermanentRecordingCount() override;
  std::optional<MeetingDepth> meetingDepth(const std::string& meeting) override;
  // The sums of the CPU tick ledger: every lane total, and the number of tick starts.
  CpuTotals cpuTotals() override;

 private:
  using Guard = std::lock_guard<std::recursive_mutex>;

  struct ReelTextRow {
    std::string meeting;
    Instant at;
    std::string text;
    std::optional<std::string> speaker;
  };
  struct BucketSpanRow {
    std::string bucket;
    double start = 0;
    double end = 0;
  };
  struct Binding {
    std::string person;
    std::string source;
  };
  struct SessionFactRow {
    AgentSessionFacts facts;
    std::optional<std::string> parent;
    double firstSeen = 0;
    double lastSeen = 0;
  };
  struct DerivedRow {
    MeetingRollup::Rollup rollup;
    Instant derivedAt;
  };
  // Edges ordered by destination, then by the role's name.
  struct EdgeOrder {
    bool operator()(const EntityEdge& a, const EntityEdge& b) const;
  };

  // ---- helpers; the caller holds the lock --------------------------------------------
  // The mined title of the moment when its row has one (even empty), else its own title.
  std::string overlaid(const Moment& m) const;
  // Meetings whose recording rows all failed for good (none verified).
  std::set<std::string> closedMeetings() const;
  // Removes every entry inside the pen work folder; the folder stays. Never fails.
  void clearPenWork();
  // A stored chapter as readers see it: sorted members and links, live or frozen dwell.
  DistChapter materialize(const DistChapter& stored) const;
  // The earliest matching reel text of a meeting moment within 600 s after it.
  std::optional<std::string> reelFallback(std::int64_t id, const std::vector<std::string>& terms) const;
  void removeMomentRows(std::int64_t id);
  std::vector<MeetingLine> linesOf(const std::string& meeting) const;
  std::vector<PresenceSample> samplesIn(Instant from, Instant to) const;
  bool miningCandidate(const Moment& m, std::int64_t floor, const DelegateList& delegates, double horizon) const;
  double miningHorizon() const;
  std::optional<std::int64_t> momentOfMeetingAt(const std::string& meeting, Instant at) const;
  void storeUtteranceLines(const std::string& meeting, const std::string& stream, std::int64_t segment,
                           const std::vector<TimedUtteranceLine>& lines);
  void refreshRowIfEnded(const std::string& meeting);
  // Folds the meeting's lines again and stores (or drops) its derived roll-up; takes the
  // lock itself, twice (lines, then the roll-up).
  void refreshRollup(const std::string& meeting);
  void refreshRollups(const std::set<std::string>& meetings);
  void notifyChanged(const std::string& meeting);
  void notifyErased(const std::string& meeting);
  void notifyNeedsTitle(const std::string& meeting);

  mutable std::recursive_mutex lock_;  // guards every member below

  std::map<std::string, std::int64_t> termDocuments_;
  std::vector<std::string> recallMatchesAsked_;

  // moments (rows keyed by moment id)
  std::map<std::int64_t, Moment> rows_;
  std::map<std::int64_t, std::string> texts_;
  std::map<std::int64_t, Bytes> boxes_;
  std::map<std::int64_t, CleanText> cleanRows_;
  std::map<std::int64_t, std::vector<std::string>> entitiesByID_;
  std::map<std::int64_t, std::vector<MomentSighting>> sightingsByID_;
  std::map<std::int64_t, std::string> sessionByID_;
  std::map<std::int64_t, Bytes> frames_;
  std::map<Bytes, Bytes> thumbnails_;  // keyed by the frame's bytes

  // chapters
  std::map<std::string, DistChapter> chapterRows_;
  std::map<std::string, std::set<std::string>> chapterLinks_;
  std::map<std::string, std::vector<ChapterSubject>> chapterSubjectsByID_;
  std::map<std::string, std::int64_t> chapterDwellByID_;
  std::map<std::string, std::string> chapterTitleKeyByID_;

  // entity graph
  std::map<std::string, Entity> entities_;
  std::map<std::string, std::set<EntityEdge, EdgeOrder>> entityEdges_;
  std::map<std::string, std::map<std::string, std::int64_t>> affinities_;
  std::map<std::string, EntityStat> entityStats_;

  // people
  std::map<std::string, std::string> persons_;
  std::map<std::string, Binding> bindings_;
  std::map<std::string, std::set<std::pair<std::string, std::string>>> nameLabels_;  // (label, source)
  std::map<std::string, PersonMergeRow> merges_;
  std::map<std::string, MaybePersonRow> maybes_;

  // learned caches
  std::map<std::string, TrackerRow> trackers_;
  std::map<std::string, std::string> aliases_;
  std::map<std::string, MinedTitleRow> minedTitleRows_;
  std::set<std::string> rearmedMinedRefs_;
  std::map<std::string, std::optional<RepoIdentity>> folderRepoRows_;
  std::map<std::string, SessionFactRow> sessionFactRows_;
  std::map<std::string, TranscriptPosition> transcriptPositions_;  // by key
  std::map<std::string, std::pair<std::string, double>> transcriptLines_;  // line id -> (file, moment at)
  std::map<std::int64_t, std::vector<MomentSlice>> momentSliceRows_;
  std::set<std::string> selfIDset_;
  std::vector<std::string> selfNameList_;
  std::set<std::string> neverTrackSet_;

  // small tables
  std::map<std::string, RuleRow> ruleRows_;
  std::map<std::string, Bytes> faviconRows_;
  std::map<std::string, Instant> connectedAppRows_;
  std::map<std::string, std::string> settingRows_;
  std::map<std::int64_t, std::map<std::string, std::int64_t>> cpuTickRows_;

  // Appends to a journal, first dropping its oldest half once it holds twice the limit.
  template <class Journal, class T>
  static void record(Journal& journal, T&& entry) {
    if (journal.size() >= 2 * kJournalLimit)
      journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(journal.size() - kJournalLimit));
    journal.push_back(std::forward<T>(entry));
  }

  // moment journals and revisions
  std::vector<Moment> appended_;
  std::vector<Closed> closed_;
  std::vector<std::int64_t> framed_;
  std::int64_t storeRev_ = 0;
  std::map<std::int64_t, std::int64_t> revByID_;
  std::vector<std::int64_t> deleted_;

  // meetings
  std::vector<ReelFrame> reelFrames_;
  std::vector<ReelTextRow> reelTextRows_;
  std::vector<UttRow> utteranceRows_;
  std::int64_t uttRowidSeq_ = 0;
  std::map<SegKey, Bytes> penBlobs_;
  std::map<SegKey, RecordingRow> recordingRows_;
  std::map<std::string, MeetingDepth> meetingDepthRows_;
  std::map<std::string, std::vector<NameStamp>> glowStampRows_;
  std::map<std::string, std::vector<NameStamp>> badgeStampRows_;
  std::map<std::string, std::string> badgeLaneModes_;
  std::set<std::string> namingQuarantineSet_;
  std::map<std::string, std::vector<BucketSpanRow>> bucketSpanRows_;
  std::map<std::string, std::set<std::string>> glowRosterRows_;
  std::map<std::string, std::vector<NameSighting>> nameSightingRows_;
  std::map<std::string, MeetingTitleRow> meetingTitleRows_;
  std::map<std::string, DerivedRow> meetingDerivedRows_;
  std::set<std::string> diarizeDoneSet_;
  std::map<std::string, std::int64_t> diarizeAttempts_;
  std::optional<std::string> workDir_;
  std::optional<std::string> workRoot_;

  // read journals
  std::vector<std::int64_t> sightingsAsks_;
  std::vector<std::int64_t> askedRevs_;
  std::vector<std::int64_t> textAsks_;
  std::vector<std::int64_t> momentAsks_;
  std::vector<std::vector<std::int64_t>> atAsks_;
  std::vector<std::vector<std::int64_t>> rollupAsks_;
  std::vector<std::string> carryAsks_;
  std::int64_t personUpserts_ = 0;
};

}  // namespace quorvan::engine
