// EncryptedDataStore: the persistent store of the engine. One object owns the truth
// database (a WAL pool with one writer and up to 8 readers, an in-memory queue, or
// the read-only queue of the read door) and the per-day frames, per-meeting pen and
// per-meeting reel side stores, all keyed with one passphrase.
//
// Opening runs the schema ladder in one write transaction: the store comes up at user
// version 25 or refuses with SchemaMigrationError and leaves the truth file exactly as
// it was. The side stores (and their folders) are made only once the truth database
// has opened, so a refused open leaves nothing behind.
//
// Its operations are spread over several source files by concern (settings, erasures,
// storage counts, frames and reels here; the timeline, meeting, notes and graph
// tables beside them). Every operation runs in one transaction of the truth
// database: writes on the pool's writer, reads on its readers. Lock order:
// reelMoveLock() outside the side stores' locks; the frame and reel locks never
// together; a truth write finishes before a side-store lock is taken.
//
// Thread-safe once constructed. Seams (textIndex, meetingTitleSeam) are called on the
// caller's thread after a committed change.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Distil/FramePurgeChore.h"
#include "QuorvanEngine/Distil/FreePagesChore.h"
#include "QuorvanEngine/Distil/NoteIndexTotals.h"
#include "QuorvanEngine/Distil/ReelChores.h"
#include "QuorvanEngineStore/FrameStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"
#include "QuorvanEngineStore/Notes/EncryptedRecallServeStore.h"
#include "QuorvanEngineStore/Notes/EncryptedSessionStore.h"
#include "QuorvanEngineStore/PenStore.h"
#include "QuorvanEngineStore/ReelStore.h"
#include "QuorvanEngineStore/RepublishTimings.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::store {

class RowLook;

class DayCubeStats;
class RecallCounts;
struct DayFingerprint;

// A heal of the note index that could not prove itself against the totals FTS5
// recorded afterwards; the heal's transaction was rolled back.
class NoteIndexHealUnproven : public quorvan::Error {
 public:
  NoteIndexHealUnproven(std::int64_t wrote, std::int64_t tokens, std::optional<std::int64_t> recorded,
                        std::optional<std::int64_t> recordedTokens);
  std::int64_t wrote, tokens;
  std::optional<std::int64_t> recorded, recordedTokens;
};

class EncryptedDataStore final : public engine::DataStore,
                                 public engine::DataReader,
                                 public engine::NoteIndexTotals,
                                 public engine::FramePurges,
                                 public engine::ReelMoves,
                                 public engine::ReelPurges,
                                 public engine::FreePages {
 public:
  // The keyed store. No truth path: an in-memory truth database; no frames path: side
  // stores in memory. An on-disk path without a passphrase throws onDiskRequiresKey.
  EncryptedDataStore(std::optional<std::string> truthPath, std::optional<std::string> framesPath,
                     std::optional<std::string> passphrase);
  // The same store without any key (the development profile's plaintext files).
  struct PlaintextOnDisk {};
  EncryptedDataStore(PlaintextOnDisk, std::string truthPath, std::optional<std::string> framesPath);
  // The read door: an already open read-only connection; no ladder, no side databases,
  // every write fails in the engine. A writable connection throws
  // readDoorNeedsReadOnlyConnection.
  struct ReadDoor {};
  EncryptedDataStore(ReadDoor, std::shared_ptr<sql::DatabaseWriter> readOnlyTruth,
                     std::optional<std::string> truthPath);
  ~EncryptedDataStore() override;
  EncryptedDataStore(const EncryptedDataStore&) = delete;
  EncryptedDataStore& operator=(const EncryptedDataStore&) = delete;

  // ---- parts ---------------------------------------------------------------------------
  sql::DatabaseWriter& db() const { return *data_; }
  // A write whose failure reads as a damaged full-text table (one of its own tables
  // gone) has the damaged tables rebuilt from their rows and is tried once more; any
  // other failure, or one that no rebuild answers, is thrown as it came.
  template <class F>
  void writeMending(F&& work) {
    try {
      db().write(work);
    } catch (const std::exception& e) {
      if (!mendAfter(e.what())) throw;
      db().write(work);
    }
  }
  bool mendAfter(const std::string& engineText);
  // The truth database's write count: every row the text and titling chores read lives there.
  std::optional<std::uint64_t> changeStamp() override { return db().writeCount(); }
  std::shared_ptr<sql::DatabaseWriter> data() const { return data_; }
  FrameStore& frames() const { return *frames_; }
  PenStore& pen() const { return *pen_; }
  ReelStore& reel() const { return *reel_; }
  std::mutex& reelMoveLock() const { return reelMoveLock_; }
  RepublishTimings& republishTimings() const { return republishTimings_; }
  DayCubeStats& dayCubeStats() const { return *dayCubeStats_; }
  const std::optional<std::string>& truthFile() const { return truthFile_; }
  const std::optional<std::string>& framesDir() const { return framesDir_; }
  // The notes store over the truth database: one object for the life of the store, so
  // the text-index seam set on the store reaches its writer.
  EncryptedNotesStore& notes() const { return *notesDrawer_; }
  std::shared_ptr<EncryptedNotesStore> notesStore() const { return notesDrawer_; }
  // A new session store over the truth database at each access.
  std::shared_ptr<EncryptedSessionStore> sessions() const;
  // A new serve-log store at each access, all queueing on this store's one lane,
  // which the store drains before a wipe and when it closes.
  std::shared_ptr<EncryptedRecallServeStore> recallServe() const;
  // The text-index seam reaches the notes store too.
  void setTextIndex(std::shared_ptr<engine::TextIndexSeam> seam) override;

  // Removes one moment's rows inside the caller's write transaction.
  static void deleteRows(std::int64_t id, sql::Connection& db);

  // ---- store-wide figures and upkeep ------------------------------------------------------
  // Moments and saved memories (notes) held, in one read.
  std::int64_t memoryCount();
  // The captured moments alone (no notes).
  std::int64_t momentCount();
  // The highest memory id this store has handed out (a removed memory's included); 0
  // for a store that has handed out none. Read on the open writer, so it still answers
  // once the store's folder is moved or removed.
  std::int64_t noteIdsHandedOut();
  // From now on a new memory's id is above `highest`: a store made in the place of one
  // that went never hands out an id that store handed out. Never lowers what it would
  // hand out.
  void keepNoteIdsAbove(std::int64_t highest);
  // Memories removed in the store's life, by deletion or prune (MemoryRemovals).
  std::int64_t memoriesRemoved();
  // The bytes of the pages each table holds with its indexes (the store as it reads,
  // its write-ahead log included), largest first; tables that hold no page are left out.
  std::vector<std::pair<std::string, std::int64_t>> tableBytes();
  // Copies the write-ahead log back into the store file, so that the file alone holds
  // every committed change. `truncate` (a clean stop) waits for the writer and the
  // readers, as the busy timeout allows, and leaves the log empty; `passive` copies what
  // no reader still needs and never waits. True when the whole log was copied. The
  // read door and an in-memory store have nothing to fold.
  enum class LogFold { passive, truncate };
  bool foldLog(LogFold how);
  void foldLogPassively() override { foldLog(LogFold::passive); }
  // The truth file's pages and free pages, when it was made (or last rewritten) to give
  // free pages back; the pages given back leave the file at the next fold of the log.
  std::optional<engine::FreePageCount> freePageCount() override;
  std::int64_t giveBackFreePages(std::int64_t atMost) override;
  std::int64_t textBytes();
  std::int64_t transcriptBytes();
  std::vector<std::string> allTableNames();
  std::optional<engine::NoteIndexDrift> noteIndexDrift() override;
  engine::NoteIndexDrift healNoteIndex() override;
  engine::TextIndexMend mendTextIndexes() override;
  bool reindexOlderRows(double budgetSeconds, std::int64_t rowsAtMost) override;
  std::optional<std::string> textIndexDamage() override;
  // What a salvage of this store's damaged pages lost, in words, while the damaged file
  // is still kept beside it (StoreSalvage::standing); none else.
  std::optional<std::string> salvageStanding() const;
  void lookAtRows(double budgetSeconds, double roundEverySeconds) override;
  std::optional<std::string> rowDamage() override;

  // ---- frame purges, reel moves and reel purges ---------------------------------------------
  // Day-file and reel-file removals go through the file seam. Each step leaves the
  // store whole: pointers are cleared in committed batches, a moved reel row is in the
  // meeting's file before it leaves the day-file, and a removal cut short stays
  // listed, so a run killed between steps is finished by the next one.
  std::vector<std::string> frameDayFiles() override;
  engine::FrameDayCensus frameDayCensus(const std::string& day) override;
  std::int64_t frameDayBytes(const std::string& day) override;
  std::int64_t clearFramePointers(const std::string& day, std::int64_t limit) override;
  void dropFrameDay(const std::string& day) override;
  std::vector<std::string> reelDayFiles() override;
  std::vector<std::string> reelMeetings(const std::string& day) override;
  engine::ReelMoved moveReel(const std::string& day, const std::string& meeting, std::int64_t budgetBytes) override;
  void releaseReel(const std::string& meeting) override;
  void releaseReelDay(const std::string& day) override;
  std::int64_t reelMeetingsListed() override;
  std::int64_t reelBytes() override;
  std::int64_t reelFileCount() override;
  void dropAllReels() override;

  // ---- timeline and meeting helpers of this store --------------------------------------------
  DayFingerprint dayFingerprint(engine::Instant start, engine::Instant end);
  std::optional<std::vector<engine::AppHours>> bankedDayCube(const std::string& day, const std::string& zone,
                                                             const DayFingerprint& fingerprint);
  void bankDayCube(const std::string& day, const std::string& zone, const DayFingerprint& fingerprint,
                   const std::vector<engine::AppHours>& cube);
  std::vector<std::pair<std::string, std::int64_t>> attentionByWindowSub();
  void refreshMeetingRow(const std::string& meeting);
  // Derives each meeting's display row again from the lines that remain.
  void refreshMeetingRows(const std::vector<std::string>& keys);

  // One moment of appendBatch: what append takes, and the moment's clean text when
  // the caller has it already (moments brought over from another store), stored as
  // putCleanText stores it.
  struct AppendedMoment {
    engine::Moment moment;
    std::optional<std::string> text;
    std::optional<std::vector<engine::TextLine>> lineBoxes;
    std::vector<std::string> entities;
    std::vector<engine::MomentSighting> sightings;
    std::optional<std::string> session;
    std::optional<engine::CleanText> clean;
  };
  // Appends the moments as append does each in turn (a repeated id: the later one
  // stays), in one write: every one is stored and searchable once it returns, none
  // when it throws. The text index is told of each moment after the commit.
  void appendBatch(const std::vector<AppendedMoment>& batch);

  // ---- the store contract: DataStore ---------------------------------------------------------
  using DataStore::append;
  using DataStore::close;
  using DataStore::stampDwell;
  using DataStore::unminedLowSignal;
  void append(const engine::Moment& moment, const std::optional<std::string>& text, const std::optional<std::vector<engine::TextLine>>& lineBoxes, const std::vector<std::string>& entities, const std::vector<engine::MomentSighting>& sightings, const std::optional<std::string>& session) override;
  void close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive, bool aiProc) override;
  void stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive, bool aiProc) override;
  void closeLingeringLive() override;
  void prune(engine::Instant olderThan, const engine::LedgerInvalidation& ledger) override;
  void deleteMoment(std::int64_t id) override;
  void putFrame(std::int64_t id, const engine::Bytes& image, engine::Instant at) override;
  void putThumbnail(const engine::Bytes& frame, const engine::Bytes& thumbnail, engine::Instant at) override;
  void putReelFrame(const std::string& meeting, const engine::Bytes& image, engine::Instant at) override;
  void putReelText(const std::string& meeting, const std::string& text, const std::optional<std::string>& speaker, engine::Instant at) override;
  std::vector<engine::ReelText> reelTexts(const std::string& meeting) override;
  std::vector<engine::Instant> reelFrameInstants(const std::string& meeting) override;
  void deleteReelFrames(const std::string& meeting, const std::vector<engine::Instant>& at) override;
  std::vector<engine::RecordingState> recordingStates(const std::string& meeting) override;
  std::optional<std::int64_t> lastSegment(const std::string& meeting) override;
  void putUtterance(const std::string& meeting, const std::string& text, const std::string& stream, const std::optional<std::string>& speaker, engine::Instant at, std::int64_t segment) override;
  void replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment, const std::vector<engine::UtteranceLine>& lines) override;
  void replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment, const std::vector<engine::TimedUtteranceLine>& timed) override;
  void cutUtterances(engine::Instant from, engine::Instant to) override;
  engine::UtteranceDeleteResult deleteUtterance(const std::string& meeting, std::int64_t rowid, const std::string& witness) override;
  std::int64_t setUtteranceSpeakers(const std::string& meeting, const std::vector<engine::SpeakerAssignment>& speakers) override;
  std::int64_t setSelfSpeaker(const std::string& meeting, const std::string& name) override;
  std::vector<engine::ThemBucketRow> themBucketRows(const std::string& meeting) override;
  std::int64_t setUtteranceBuckets(const std::string& meeting, const std::vector<engine::BucketAssignment>& buckets) override;
  std::map<std::int64_t, std::vector<engine::WordStamp>> themWordStamps(const std::string& meeting) override;
  std::int64_t setUtteranceBuckets(const std::string& meeting, const std::vector<engine::BucketAssignment>& buckets, const std::optional<std::vector<engine::VoiceBucket>>& spans) override;
  std::vector<engine::VoiceBucket> bucketSpans(const std::string& meeting) override;
  std::vector<engine::NameStamp> glowStamps(const std::string& meeting) override;
  void appendGlowStamp(const std::string& meeting, engine::Instant at, const std::string& name) override;
  std::vector<engine::NameStamp> badgeStamps(const std::string& meeting) override;
  void appendBadgeStamps(const std::string& meeting, const std::vector<engine::NameStamp>& stamps) override;
  std::optional<std::string> badgeLaneMode(const std::string& meeting) override;
  void setBadgeLaneMode(const std::string& meeting, const std::string& mode) override;
  bool namingQuarantined(const std::string& meeting) override;
  void addGlowRosterName(const std::string& meeting, const std::string& name) override;
  std::vector<std::string> glowRoster(const std::string& meeting) override;
  void appendNameSighting(const std::string& meeting, const std::string& name, engine::Instant at, engine::NameSightingSource source) override;
  void appendNameSightings(const std::string& meeting, const std::vector<engine::NameSighting>& sightings) override;
  std::vector<engine::NameSighting> nameSightings(const std::string& meeting) override;
  std::vector<engine::RosterEntry> nameRoster(const std::string& meeting) override;
  std::vector<engine::SegmentAnchor> themSegments(const std::string& meeting) override;
  bool diarizeDone(const std::string& meeting) override;
  void markDiarizeDone(const std::string& meeting) override;
  std::vector<std::string> meetingsAwaitingDiarize() override;
  void putMeetingTitle(const std::string& meeting, const std::string& title, engine::MeetingTitleSource source, engine::Instant at) override;
  void putMeetingRollup(const std::string& meeting, const std::optional<engine::MeetingRollup::Rollup>& rollup, engine::Instant derivedAt) override;
  std::vector<std::string> meetingsAwaitingTitle(std::int64_t limit) override;
  std::int64_t bumpDiarizeAttempt(const std::string& meeting) override;
  void startSegment(const std::string& meeting, const std::string& stream, std::int64_t segment, double anchorEpoch, double anchorMono) override;
  void setRecordingState(const std::string& meeting, const std::string& stream, std::int64_t segment, engine::RecordingState state) override;
  void markSegmentVerified(const std::string& meeting, const std::string& stream, std::int64_t segment) override;
  void markSegmentFailed(const std::string& meeting, const std::string& stream, std::int64_t segment) override;
  void putPenAudio(const std::string& meeting, const std::string& stream, std::int64_t segment, const engine::Bytes& audio) override;
  void putMeetingDepth(const std::string& meeting, double erleDb, std::int64_t activeFrames) override;
  std::string penWorkPath() override;
  void recoverInterruptedRecordings() override;
  std::optional<engine::Bytes> penAudio(const std::string& meeting, const std::string& stream, std::int64_t segment) override;
  std::optional<engine::RecordingRow> recording(const std::string& meeting, const std::string& stream, std::int64_t segment) override;
  std::optional<engine::Moment> moment(std::int64_t id) override;
  std::map<std::int64_t, engine::Instant> at(const std::vector<std::int64_t>& of) override;
  std::map<std::int64_t, engine::RollupRow> rollupRows(const std::vector<std::int64_t>& of) override;
  std::optional<std::string> text(std::int64_t id) override;
  std::optional<engine::Bytes> lineBoxes(std::int64_t id) override;
  std::vector<std::string> entities(std::int64_t id) override;
  std::vector<engine::MomentSighting> sightings(std::int64_t id) override;
  std::optional<engine::Bytes> frame(std::int64_t id) override;
  std::vector<engine::Moment> moments() override;
  engine::MomentStamp momentStamp() override;
  engine::MomentsSince moments(std::int64_t sinceRev) override;
  std::int64_t eachMomentSince(std::int64_t sinceRev, const EachMoment& each) override;
  // Changed moments up to this many are found by the rev index and sorted by id; more are
  // read in one walk of the table.
  static constexpr std::int64_t momentsSortedAtMost = 4096;
  std::vector<engine::Moment> moments(double after, std::int64_t id) override;
  std::vector<std::int64_t> momentIDs(const std::string& carrying) override;
  std::vector<std::string> rawRefs() override;
  void reconcileChapters(const std::vector<engine::DistChapter>& chapters) override;
  void putChapterSubjects(const std::string& chapter, const std::vector<engine::ChapterSubject>& subjects) override;
  void attachChapterLink(const std::string& chapter, const std::string& ref) override;
  void titleChapter(const std::string& chapter, const std::string& title) override;
  void titleChapter(const std::string& chapter, const std::string& title, const std::string& key) override;
  std::map<std::string, std::string> chapterTitleKeys() override;
  std::vector<engine::MemberName> chapterMemberNames(const std::string& chapter) override;
  std::optional<engine::DistChapter> chapter(const std::string& id) override;
  std::vector<engine::DistChapter> chapters() override;
  std::vector<engine::DistChapter> untitledSealedChapters() override;
  std::vector<engine::ChapterTitleRecheck> chapterTitleRechecks() override;
  void settleChapterTitleRecheck(const std::string& chapter, std::int64_t mark) override;
  std::vector<engine::ChapterSubject> chapterSubjects(const std::string& chapter) override;
  void upsertEntity(const engine::Entity& entity) override;
  void linkEntity(const std::string& src, const std::string& dst, engine::EdgeRole role) override;
  void upsertEntities(const std::vector<engine::Entity>& entities, const std::vector<engine::EntityLink>& links) override;
  void upsertAffinity(const std::string& a, const std::string& b, std::int64_t weight) override;
  void upsertEntityStat(const std::string& id, std::int64_t visits, std::int64_t inDegree, std::int64_t dwell) override;
  std::optional<engine::Entity> entity(const std::string& id) override;
  std::vector<engine::Entity> entitiesByKind(engine::EntityKind kind) override;
  std::optional<engine::EntityStat> entityStat(const std::string& id) override;
  std::int64_t affinityWeight(const std::string& a, const std::string& b) override;
  std::vector<engine::EntityEdge> entityLinks(const std::string& src) override;
  void upsertPerson(const std::string& id, const std::string& display) override;
  void bindStrongID(const std::string& strongID, const std::string& toPerson, const std::string& source) override;
  void addPersonName(const std::string& id, const std::string& label, const std::string& source) override;
  void recordMerge(const std::string& loser, const std::string& winner, const std::string& evidence) override;
  void undoMerge(const std::string& loser) override;
  void upsertMaybe(const std::string& key, const std::string& label, engine::Instant lastSeen) override;
  std::optional<std::string> person(const std::string& id) override;
  std::optional<std::string> personForStrongID(const std::string& strongID) override;
  std::vector<engine::StrongIDRow> strongIDs(const std::string& person) override;
  std::vector<engine::PersonNameRow> personNames(const std::string& person) override;
  std::optional<engine::PersonMergeRow> personMerge(const std::string& loser) override;
  std::optional<engine::MaybePersonRow> maybePerson(const std::string& key) override;
  void putTracker(const std::string& key, const std::string& site, const std::string& kind, bool backfilled) override;
  void putAlias(const std::string& alias, const std::string& entity) override;
  void putMinedTitle(const std::string& ref, std::int64_t upTo, const std::optional<std::string>& title) override;
  std::map<std::string, engine::MinedTitleRow> minedTitles() override;
  void putFolderRepos(const std::vector<engine::FolderRepo>& repos) override;
  std::map<std::string, std::optional<engine::RepoIdentity>> folderRepos() override;
  void putSessionFacts(const std::string& tool, const std::string& session, const engine::AgentSessionFacts& facts, const std::optional<std::string>& parent, engine::Instant at) override;
  void fillSessionTitle(const std::string& tool, const std::string& session, const std::string& title) override;
  void renameSessionTitle(const std::string& tool, const std::string& session, const std::string& title) override;
  std::map<std::string, engine::AgentSessionFacts> sessionFacts(const std::vector<std::string>& refs) override;
  std::vector<engine::TranscriptPosition> transcriptPositions() override;
  void putTranscriptPositions(const std::vector<engine::TranscriptPosition>& put,
                              const std::vector<std::string>& drop) override;
  void appendWithPosition(const engine::Moment& moment, const std::optional<std::string>& text,
                          const std::vector<std::string>& entities, const engine::TranscriptPosition& position,
                          const std::vector<std::string>& lineIDs) override;
  std::set<std::string> transcriptLinesStoredElsewhere(const std::vector<std::string>& lineIDs,
                                                       const std::string& file) override;
  void rearmMinedTitle(const std::string& ref) override;
  std::vector<engine::Moment> unminedLowSignal(std::int64_t floor, const engine::DelegateList& delegates, std::int64_t limit, std::int64_t offset) override;
  std::int64_t pendingMineCount(const std::string& chapter, std::int64_t floor, const engine::DelegateList& delegates, const std::set<std::string>& skipApps) override;
  std::vector<std::string> recentAppTexts(const std::string& app, std::int64_t limit) override;
  void putCleanText(std::int64_t id, const std::string& text, bool verbatim, std::int64_t strippedLines) override;
  void putRecleanedText(std::int64_t id, const std::string& text, std::int64_t strippedLines) override;
  std::optional<engine::CleanText> cleanText(std::int64_t id) override;
  std::vector<engine::Moment> uncleanedMoments(std::int64_t limit) override;
  std::vector<std::string> verbatimApps() override;
  std::vector<std::int64_t> verbatimMoments(const std::string& app, std::int64_t limit) override;
  void putMomentSlices(std::int64_t id, const std::vector<engine::MomentSlice>& slices) override;
  SliceFailures putMomentSlicesBatch(const SliceBatch& batch) override;
  std::vector<std::int64_t> uncutMomentIds(std::int64_t limit) override;
  std::vector<engine::MomentSlice> momentSlices(std::int64_t id) override;
  void addSelfID(const std::string& strongID) override;
  void addSelfName(const std::string& name) override;
  void setSelfNames(const std::vector<std::string>& names) override;
  void addNeverTrack(const std::string& target) override;
  std::optional<engine::TrackerRow> tracker(const std::string& key) override;
  std::optional<std::string> alias(const std::string& alias) override;
  std::vector<std::string> selfIDs() override;
  std::vector<std::string> selfNames() override;
  std::vector<std::string> neverTracks() override;
  void putRule(const engine::RuleRow& rule) override;
  void removeRule(const std::string& id) override;
  void toggleRule(const std::string& id, bool enabled) override;
  std::vector<engine::RuleRow> rules() override;
  engine::RuleRows ruleRows() override;
  void connectApp(const std::string& app, engine::Instant at) override;
  void disconnectApp(const std::string& app) override;
  std::vector<engine::ConnectedApp> connectedApps() override;
  void putSetting(const std::string& key, const std::string& value) override;
  std::optional<std::string> setting(const std::string& key) override;
  void putFavicon(const std::string& host, const engine::Bytes& png, engine::Instant at) override;
  void wipe() override;
  void forget(const std::string& person) override;
  void appendCpuTicks(std::int64_t tickStart, const std::vector<engine::CpuLaneMs>& lanes) override;

  // ---- the store contract: DataReader (the rest) -------------------------------------------
  using DataReader::recallMatches;
  std::int64_t dwell(const std::string& entity) override;
  std::int64_t chapterDwell(const std::string& subject) override;
  std::optional<engine::Instant> lastAt(const std::string& ref) override;
  std::vector<engine::Neighbour> neighbours(const std::string& entity, std::int64_t hops, std::int64_t cap) override;
  std::int64_t affinity(const std::string& a, const std::string& b) override;
  std::int64_t visits(const std::string& entity) override;
  std::int64_t inDegree(const std::string& entity) override;
  std::vector<engine::ScoredID> resolveEntity(const engine::Match& match, std::int64_t limit) override;
  std::vector<engine::ScoredID> resolveSessions(const engine::Match& match, std::int64_t limit) override;
  // Every entity id whose names match, best first, without a limit (not part of the
  // contract: the gateway's entity search asks the encrypted store directly).
  std::vector<std::string> searchEntities(const engine::Match& match);
  std::optional<std::string> cursorParent(const std::string& of) override;
  std::optional<std::string> aliasOf(const std::string& alias) override;
  std::vector<engine::Candidate> neighboursOf(const std::string& entity, std::int64_t cap) override;
  std::vector<engine::Candidate> affinityNeighbours(const std::string& entity, std::int64_t cap) override;
  std::vector<engine::Candidate> momentsInSpan(engine::Instant from, engine::Instant to, std::int64_t limit) override;
  std::vector<engine::Candidate> reelTextSearch(const engine::Match& match, std::optional<engine::Instant> from, std::optional<engine::Instant> to, std::int64_t limit) override;
  std::vector<engine::ScoredID> resolvePerson(const engine::Match& match, std::int64_t limit) override;
  std::optional<engine::Instant> lastSeenOf(const std::string& key) override;
  std::vector<engine::DistChapter> chaptersInSpan(engine::Instant from, engine::Instant to) override;
  std::vector<engine::ChapterMoment> chapterMoments(const std::string& chapter) override;
  std::vector<engine::DistChapter> chaptersLinking(const std::string& ref, std::int64_t cap) override;
  std::vector<engine::Moment> windowsAt(std::int64_t id) override;
  std::optional<std::string> momentSessionID(std::int64_t id) override;
  std::map<std::int64_t, std::string> momentWindowBundles(const std::vector<std::int64_t>& ids) override;
  std::map<std::int64_t, std::vector<std::string>> momentFiles(const std::vector<std::int64_t>& ids) override;
  std::vector<engine::SessionMoment> sessionMoments(const std::string& session, std::int64_t limit, std::int64_t chars) override;
  std::map<std::int64_t, std::string> cleanTextHeads(const std::vector<std::int64_t>& ids, std::int64_t limit) override;
  std::optional<std::string> frameHash(std::int64_t id) override;
  std::set<std::int64_t> framedMoments(const std::vector<std::int64_t>& ids) override;
  std::map<std::int64_t, std::string> momentAgentTools(const std::vector<std::int64_t>& ids) override;
  std::optional<engine::Bytes> thumbnail(std::int64_t id) override;
  std::vector<engine::BackLink> backLinks(const std::string& entity, std::int64_t cap) override;
  std::vector<engine::LedgerRow> dayLedger(engine::Instant from, engine::Instant to, std::int64_t floor) override;
  std::vector<engine::ThreadRow> dayThreads(engine::Instant from, engine::Instant to, std::int64_t cap) override;
  std::vector<engine::AgentThreadRow> dayAgentThreads(engine::Instant from, engine::Instant to) override;
  std::vector<engine::AppDwell> dayAppTotals(engine::Instant from, engine::Instant to) override;
  std::vector<engine::AppPresence> dayHoursByApp(engine::Instant from, engine::Instant to) override;
  std::vector<engine::AppHours> settledDayCube(const std::string& day, const std::string& timeZone) override;
  std::vector<engine::PresenceSample> daySamples(engine::Instant from, engine::Instant to) override;
  std::vector<engine::AttentionSample> attentionSamples(engine::Instant from, engine::Instant to) override;
  std::vector<engine::DayCount> storageByDay() override;
  std::int64_t storageBytes() override;
  engine::DistilCounts distilCounts() override;
  std::int64_t meetingCount() override;
  std::optional<engine::CardFields> card(const std::string& id, bool isEntity) override;
  std::optional<std::string> matchExcerpt(std::int64_t id, const engine::Match& query) override;
  std::optional<std::string> chapterTitleOf(std::int64_t id) override;
  std::map<std::int64_t, engine::Instant> momentTimes(const std::vector<std::int64_t>& ids) override;
  std::map<std::int64_t, std::string> chapterOfMoments(const std::vector<std::int64_t>& ids) override;
  std::vector<engine::MomentText> sliceTexts() override;
  void eachMomentSliceTexts(const MomentSliceTexts& each) override;
  std::vector<engine::MomentText> momentTitleTexts() override;
  std::vector<std::pair<std::int64_t, engine::Instant>> allMomentTimes() override;
  void eachMomentTimeAndTitle(const MomentTimeAndTitle& each) override;
  void eachMomentText(const MomentTexts& each) override;
  std::optional<engine::MomentTextRow> momentTextRow(std::int64_t id) override;
  std::vector<engine::RecallMatch> recallMatches(engine::RecallTier tier, const engine::Match& match, std::int64_t limit, const engine::TimeWindow& window) override;
  std::int64_t recallDocumentCount(engine::RecallTier tier) override;
  std::int64_t recallDocumentCountUpTo(engine::RecallTier tier, std::int64_t atMost) override;
  std::optional<std::int64_t> recallDocumentCeiling(engine::RecallTier tier) override;
  // Each read takes a reader of the pool; the kept counts are locked.
  bool readsRecallTiersTogether() const override { return true; }
  std::map<std::string, std::int64_t> recallTermDocuments(engine::RecallTier tier, const std::vector<std::string>& terms) override;
  std::map<std::string, std::int64_t> recallTermDocumentsUpTo(engine::RecallTier tier, const std::vector<std::string>& terms,
                                                              std::int64_t atMost) override;
  std::optional<engine::Bytes> favicon(const std::string& host) override;
  std::vector<std::string> faviconHosts() override;
  engine::MinedTitleState minedTitle(std::int64_t id) override;
  std::vector<engine::Utterance> utterances(const std::string& meeting, const std::optional<engine::UtteranceCursor>& after, std::int64_t limit) override;
  std::vector<engine::Utterance> utteranceSearch(const engine::Match& match, const std::optional<std::string>& speaker, std::optional<engine::Instant> from, std::optional<engine::Instant> to, std::int64_t limit) override;
  std::vector<std::string> voiceBucketOrder(const std::string& meeting) override;
  std::optional<std::string> meetingKey(const std::string& forChapter) override;
  std::vector<engine::MeetingBrief> meetings(std::optional<engine::Instant> from, std::optional<engine::Instant> to) override;
  std::vector<std::string> corpusMeetings() override;
  std::vector<engine::MeetingLine> meetingLines(const std::string& meeting) override;
  std::optional<engine::MeetingRollup::Row> meetingRollup(const std::string& meeting) override;
  std::optional<engine::MeetingTitleRow> meetingTitle(const std::string& meeting) override;
  std::map<std::string, engine::MeetingTitleRow> meetingTitles(const std::vector<std::string>& meetings) override;
  std::optional<engine::Instant> lastSpokenAt(const std::string& meeting) override;
  std::optional<std::int64_t> momentAt(const std::string& meeting, engine::Instant at) override;
  std::optional<std::string> speakerAt(const std::string& meeting, engine::Instant at) override;
  std::optional<engine::ReelPicture> reelFrame(const std::string& meeting, engine::Instant nearest, double within) override;
  std::vector<engine::RecordingRef> pendingRecordings(std::int64_t limit) override;
  std::int64_t failedPermanentRecordingCount() override;
  std::optional<engine::MeetingDepth> meetingDepth(const std::string& meeting) override;
  engine::CpuTotals cpuTotals() override;
  std::optional<std::string> putAsideMoment(std::int64_t id) override;
  std::string putAsideSentence() override;
  // Names in health (UnreadableRows) every moment and note whose time is no date a
  // read can use (9.2e18, 1e299, -1e15, a word), as the reads that meet them would: the
  // daemon says so from its start, not first when such a row is asked for. Reads only
  // those rows (the moments through their time's index). How many were named.
  std::int64_t noteRowsWithoutADate();

 private:
  // The rows of appendBatch, inside the caller's write.
  void appendRows(sql::Connection& c, const std::vector<const AppendedMoment*>& batch);

  std::shared_ptr<sql::DatabaseWriter> data_;
  mutable RepublishTimings republishTimings_;
  std::unique_ptr<DayCubeStats> dayCubeStats_;
  std::unique_ptr<FrameStore> frames_;
  std::unique_ptr<PenStore> pen_;
  std::unique_ptr<ReelStore> reel_;
  mutable std::mutex reelMoveLock_;  // serialises reel moves with reel and frame deletions
  std::optional<std::string> truthFile_;
  // When mendTextIndexes last ran FTS5's integrity check; touched by the housekeeping
  // chore only, one call at a time.
  std::optional<std::chrono::steady_clock::time_point> lastDeepMend_;
  std::optional<std::string> framesDir_;
  std::shared_ptr<EncryptedNotesStore> notesDrawer_;
  std::shared_ptr<ServeLogLane> serveLane_ = std::make_shared<ServeLogLane>();
  // The recall index's document counts, remembered while the index is unchanged.
  std::unique_ptr<RecallCounts> recallCounts_;
  // The background look at the rows (a file-backed store only).
  std::unique_ptr<RowLook> rowLook_;
};

}  // namespace quorvan::store
