// FakeDataStore: a store that holds nothing and implements every requirement of both
// contracts with "nothing stored" answers. Tests derive from it and override only
// what they observe.
#pragma once

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"

namespace quorvan::engine::testing {

class FakeDataStore : public DataStore, public DataReader {
 public:
  using DataStore::append;
  using DataStore::close;
  using DataStore::stampDwell;
  using DataStore::replaceUtterances;
  using DataStore::setUtteranceBuckets;
  using DataStore::moments;
  using DataStore::titleChapter;
  using DataStore::unminedLowSignal;
  using DataReader::recallMatches;

  std::vector<MemberName> chapterMemberNames(const std::string&) override { return {}; }

  void append(const Moment&, const std::optional<std::string>&, const std::optional<std::vector<TextLine>>&, const std::vector<std::string>&, const std::vector<MomentSighting>&, const std::optional<std::string>&) override {}
  void close(std::int64_t, std::int64_t, std::int64_t, std::int64_t, bool) override {}
  void stampDwell(std::int64_t, std::int64_t, std::int64_t, std::int64_t, bool) override {}
  void closeLingeringLive() override {}
  void prune(Instant, const LedgerInvalidation&) override {}
  void deleteMoment(std::int64_t) override {}
  void putFrame(std::int64_t, const Bytes&, Instant) override {}
  void putThumbnail(const Bytes&, const Bytes&, Instant) override {}
  void putReelFrame(const std::string&, const Bytes&, Instant) override {}
  void putReelText(const std::string&, const std::string&, const std::optional<std::string>&, Instant) override {}
  std::vector<ReelText> reelTexts(const std::string&) override { return {}; }
  std::vector<Instant> reelFrameInstants(const std::string&) override { return {}; }
  void deleteReelFrames(const std::string&, const std::vector<Instant>&) override {}
  std::vector<RecordingState> recordingStates(const std::string&) override { return {}; }
  std::optional<std::int64_t> lastSegment(const std::string&) override { return {}; }
  void putUtterance(const std::string&, const std::string&, const std::string&, const std::optional<std::string>&, Instant, std::int64_t) override {}
  void replaceUtterances(const std::string&, const std::string&, std::int64_t, const std::vector<UtteranceLine>&) override {}
  void cutUtterances(Instant, Instant) override {}
  void startSegment(const std::string&, const std::string&, std::int64_t, double, double) override {}
  void setRecordingState(const std::string&, const std::string&, std::int64_t, RecordingState) override {}
  void markSegmentVerified(const std::string&, const std::string&, std::int64_t) override {}
  void markSegmentFailed(const std::string&, const std::string&, std::int64_t) override {}
  void putPenAudio(const std::string&, const std::string&, std::int64_t, const Bytes&) override {}
  void putMeetingDepth(const std::string&, double, std::int64_t) override {}
  void recoverInterruptedRecordings() override {}
  std::optional<Bytes> penAudio(const std::string&, const std::string&, std::int64_t) override { return {}; }
  std::optional<RecordingRow> recording(const std::string&, const std::string&, std::int64_t) override { return {}; }
  std::optional<Moment> moment(std::int64_t) override { return {}; }
  std::map<std::int64_t, Instant> at(const std::vector<std::int64_t>&) override { return {}; }
  std::map<std::int64_t, RollupRow> rollupRows(const std::vector<std::int64_t>&) override { return {}; }
  std::optional<std::string> text(std::int64_t) override { return {}; }
  std::optional<Bytes> lineBoxes(std::int64_t) override { return {}; }
  std::vector<std::string> entities(std::int64_t) override { return {}; }
  std::vector<MomentSighting> sightings(std::int64_t) override { return {}; }
  std::optional<Bytes> frame(std::int64_t) override { return {}; }
  std::vector<Moment> moments() override { return {}; }
  MomentStamp momentStamp() override { return {}; }
  MomentsSince moments(std::int64_t) override { return {}; }
  std::vector<Moment> moments(double, std::int64_t) override { return {}; }
  std::vector<std::int64_t> momentIDs(const std::string&) override { return {}; }
  std::vector<std::string> rawRefs() override { return {}; }
  void reconcileChapters(const std::vector<DistChapter>&) override {}
  void putChapterSubjects(const std::string&, const std::vector<ChapterSubject>&) override {}
  void attachChapterLink(const std::string&, const std::string&) override {}
  void titleChapter(const std::string&, const std::string&) override {}
  std::optional<DistChapter> chapter(const std::string&) override { return {}; }
  std::vector<DistChapter> chapters() override { return {}; }
  std::vector<ChapterSubject> chapterSubjects(const std::string&) override { return {}; }
  void upsertEntity(const Entity&) override {}
  void linkEntity(const std::string&, const std::string&, EdgeRole) override {}
  void upsertAffinity(const std::string&, const std::string&, std::int64_t) override {}
  void upsertEntityStat(const std::string&, std::int64_t, std::int64_t, std::int64_t) override {}
  std::optional<Entity> entity(const std::string&) override { return {}; }
  std::vector<Entity> entitiesByKind(EntityKind) override { return {}; }
  std::optional<EntityStat> entityStat(const std::string&) override { return {}; }
  std::int64_t affinityWeight(const std::string&, const std::string&) override { return {}; }
  std::vector<EntityEdge> entityLinks(const std::string&) override { return {}; }
  void upsertPerson(const std::string&, const std::string&) override {}
  void bindStrongID(const std::string&, const std::string&, const std::string&) override {}
  void addPersonName(const std::string&, const std::string&, const std::string&) override {}
  void recordMerge(const std::string&, const std::string&, const std::string&) override {}
  void undoMerge(const std::string&) override {}
  void upsertMaybe(const std::string&, const std::string&, Instant) override {}
  std::optional<std::string> person(const std::string&) override { return {}; }
  std::optional<std::string> personForStrongID(const std::string&) override { return {}; }
  std::vector<StrongIDRow> strongIDs(const std::string&) override { return {}; }
  std::vector<PersonNameRow> personNames(const std::string&) override { return {}; }
  std::optional<PersonMergeRow> personMerge(const std::string&) override { return {}; }
  std::optional<MaybePersonRow> maybePerson(const std::string&) override { return {}; }
  void putTracker(const std::string&, const std::string&, const std::string&, bool) override {}
  void putAlias(const std::string&, const std::string&) override {}
  void putMinedTitle(const std::string&, std::int64_t, const std::optional<std::string>&) override {}
  std::map<std::string, MinedTitleRow> minedTitles() override { return {}; }
  void rearmMinedTitle(const std::string&) override {}
  std::vector<Moment> unminedLowSignal(std::int64_t, const DelegateList&, std::int64_t, std::int64_t) override { return {}; }
  std::vector<std::string> recentAppTexts(const std::string&, std::int64_t) override { return {}; }
  void putCleanText(std::int64_t, const std::string&, bool, std::int64_t) override {}
  void putRecleanedText(std::int64_t, const std::string&, std::int64_t) override {}
  std::optional<CleanText> cleanText(std::int64_t) override { return {}; }
  std::vector<Moment> uncleanedMoments(std::int64_t) override { return {}; }
  std::vector<std::string> verbatimApps() override { return {}; }
  std::vector<std::int64_t> verbatimMoments(const std::string&, std::int64_t) override { return {}; }
  void putMomentSlices(std::int64_t, const std::vector<MomentSlice>&) override {}
  std::vector<std::int64_t> uncutMomentIds(std::int64_t) override { return {}; }
  std::vector<MomentSlice> momentSlices(std::int64_t) override { return {}; }
  void addSelfID(const std::string&) override {}
  void addSelfName(const std::string&) override {}
  void setSelfNames(const std::vector<std::string>&) override {}
  void addNeverTrack(const std::string&) override {}
  std::optional<TrackerRow> tracker(const std::string&) override { return {}; }
  std::optional<std::string> alias(const std::string&) override { return {}; }
  std::vector<std::string> selfIDs() override { return {}; }
  std::vector<std::string> selfNames() override { return {}; }
  std::vector<std::string> neverTracks() override { return {}; }
  void putRule(const RuleRow&) override {}
  void removeRule(const std::string&) override {}
  void toggleRule(const std::string&, bool) override {}
  std::vector<RuleRow> rules() override { return {}; }
  void connectApp(const std::string&, Instant) override {}
  void disconnectApp(const std::string&) override {}
  std::vector<ConnectedApp> connectedApps() override { return {}; }
  void putSetting(const std::string&, const std::string&) override {}
  std::optional<std::string> setting(const std::string&) override { return {}; }
  void putFavicon(const std::string&, const Bytes&, Instant) override {}
  void wipe() override {}
  void forget(const std::string&) override {}
  std::int64_t dwell(const std::string&) override { return {}; }
  std::int64_t chapterDwell(const std::string&) override { return {}; }
  std::optional<Instant> lastAt(const std::string&) override { return {}; }
  std::vector<Neighbour> neighbours(const std::string&, std::int64_t, std::int64_t) override { return {}; }
  std::int64_t affinity(const std::string&, const std::string&) override { return {}; }
  std::int64_t visits(const std::string&) override { return {}; }
  std::int64_t inDegree(const std::string&) override { return {}; }
  std::vector<ScoredID> resolveEntity(const Match&, std::int64_t) override { return {}; }
  std::optional<std::string> aliasOf(const std::string&) override { return {}; }
  std::vector<Candidate> neighboursOf(const std::string&, std::int64_t) override { return {}; }
  std::vector<Candidate> affinityNeighbours(const std::string&, std::int64_t) override { return {}; }
  std::vector<Candidate> momentsInSpan(Instant, Instant, std::int64_t) override { return {}; }
  std::vector<Candidate> reelTextSearch(const Match&, std::optional<Instant>, std::optional<Instant>, std::int64_t) override { return {}; }
  std::vector<ScoredID> resolvePerson(const Match&, std::int64_t) override { return {}; }
  std::optional<Instant> lastSeenOf(const std::string&) override { return {}; }
  std::vector<DistChapter> chaptersInSpan(Instant, Instant) override { return {}; }
  std::vector<ChapterMoment> chapterMoments(const std::string&) override { return {}; }
  std::vector<DistChapter> chaptersLinking(const std::string&, std::int64_t) override { return {}; }
  std::vector<Moment> windowsAt(std::int64_t) override { return {}; }
  std::optional<std::string> frameHash(std::int64_t) override { return {}; }
  std::vector<BackLink> backLinks(const std::string&, std::int64_t) override { return {}; }
  std::vector<LedgerRow> dayLedger(Instant, Instant, std::int64_t) override { return {}; }
  std::vector<ThreadRow> dayThreads(Instant, Instant, std::int64_t) override { return {}; }
  std::vector<AgentThreadRow> dayAgentThreads(Instant, Instant) override { return {}; }
  std::vector<AppDwell> dayAppTotals(Instant, Instant) override { return {}; }
  std::vector<AppPresence> dayHoursByApp(Instant, Instant) override { return {}; }
  std::vector<PresenceSample> daySamples(Instant, Instant) override { return {}; }
  std::vector<DayCount> storageByDay() override { return {}; }
  std::int64_t storageBytes() override { return {}; }
  DistilCounts distilCounts() override { return {}; }
  std::int64_t meetingCount() override { return {}; }
  std::optional<CardFields> card(const std::string&, bool) override { return {}; }
  std::optional<std::string> matchExcerpt(std::int64_t, const Match&) override { return {}; }
  std::optional<std::string> chapterTitleOf(std::int64_t) override { return {}; }
  std::map<std::int64_t, Instant> momentTimes(const std::vector<std::int64_t>&) override { return {}; }
  std::map<std::int64_t, std::string> chapterOfMoments(const std::vector<std::int64_t>&) override { return {}; }
  std::vector<MomentText> sliceTexts() override { return {}; }
  std::vector<MomentText> momentTitleTexts() override { return {}; }
  std::optional<Bytes> favicon(const std::string&) override { return {}; }
  std::vector<std::string> faviconHosts() override { return {}; }
};

}  // namespace quorvan::engine::testing
