#include "QuorvanEngine/Data/DataStore.h"

#include <exception>

#include "QuorvanEngine/Data/DataStoreError.h"

namespace quorvan::engine {

std::shared_ptr<TextIndexSeam> DataStore::textIndex() const {
  std::lock_guard lock(seamLock_);
  return textIndex_;
}

void DataStore::setTextIndex(std::shared_ptr<TextIndexSeam> seam) {
  std::lock_guard lock(seamLock_);
  textIndex_ = std::move(seam);
}

std::shared_ptr<MeetingTitleSeam> DataStore::meetingTitleSeam() const {
  std::lock_guard lock(seamLock_);
  return meetingTitleSeam_;
}

void DataStore::setMeetingTitleSeam(std::shared_ptr<MeetingTitleSeam> seam) {
  std::lock_guard lock(seamLock_);
  meetingTitleSeam_ = std::move(seam);
}

// ---- conveniences -------------------------------------------------------------------------

DataStore::SliceFailures DataStore::putMomentSlicesBatch(const SliceBatch& batch) {
  SliceFailures failed;
  for (const auto& [id, slices] : batch) {
    try {
      putMomentSlices(id, slices);
    } catch (const std::exception& e) {
      failed.emplace_back(id, e.what());
    }
  }
  return failed;
}

std::int64_t DataStore::eachMomentSince(std::int64_t sinceRev, const EachMoment& each) {
  auto since = moments(sinceRev);
  for (auto& m : since.rows) each(std::move(m));
  return since.rev;
}

void DataStore::append(const Moment& moment) { append(moment, std::nullopt, std::nullopt, {}, {}, std::nullopt); }

void DataStore::append(const Moment& moment, const std::optional<std::string>& text,
                       const std::vector<std::string>& entities, const std::vector<MomentSighting>& sightings) {
  append(moment, text, std::nullopt, entities, sightings, std::nullopt);
}

void DataStore::append(const Moment& moment, const std::optional<std::string>& text,
                       const std::vector<std::string>& entities, const std::vector<MomentSighting>& sightings,
                       const std::optional<std::string>& session) {
  append(moment, text, std::nullopt, entities, sightings, session);
}

void DataStore::close(std::int64_t id, std::int64_t dwell) { close(id, dwell, 0, 0, false); }
void DataStore::close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI) { close(id, dwell, dwellAI, 0, false); }
void DataStore::close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive) {
  close(id, dwell, dwellAI, dwellActive, false);
}

void DataStore::stampDwell(std::int64_t id, std::int64_t dwell) { stampDwell(id, dwell, 0, 0, false); }
void DataStore::stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI) {
  stampDwell(id, dwell, dwellAI, 0, false);
}
void DataStore::stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive) {
  stampDwell(id, dwell, dwellAI, dwellActive, false);
}

std::vector<Moment> DataStore::unminedLowSignal(std::int64_t floor, const DelegateList& delegates,
                                                std::int64_t limit) {
  return unminedLowSignal(floor, delegates, limit, 0);
}

// ---- default operations -----------------------------------------------------------------------

void DataStore::replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                  const std::vector<TimedUtteranceLine>& timed) {
  std::vector<UtteranceLine> lines;
  lines.reserve(timed.size());
  for (const auto& t : timed) lines.push_back(UtteranceLine{t.text, t.speaker, t.at});
  replaceUtterances(meeting, stream, segment, lines);
}

UtteranceDeleteResult DataStore::deleteUtterance(const std::string&, std::int64_t, const std::string&) {
  return UtteranceDeleteResult::notFound;
}

std::int64_t DataStore::setUtteranceSpeakers(const std::string&, const std::vector<SpeakerAssignment>&) { return 0; }
std::int64_t DataStore::setSelfSpeaker(const std::string&, const std::string&) { return 0; }
std::vector<ThemBucketRow> DataStore::themBucketRows(const std::string&) { return {}; }
std::int64_t DataStore::setUtteranceBuckets(const std::string&, const std::vector<BucketAssignment>&) { return 0; }
std::map<std::int64_t, std::vector<WordStamp>> DataStore::themWordStamps(const std::string&) { return {}; }

std::int64_t DataStore::setUtteranceBuckets(const std::string& meeting, const std::vector<BucketAssignment>& buckets,
                                            const std::optional<std::vector<VoiceBucket>>&) {
  return setUtteranceBuckets(meeting, buckets);
}

std::vector<VoiceBucket> DataStore::bucketSpans(const std::string&) { return {}; }
std::vector<NameStamp> DataStore::glowStamps(const std::string&) { return {}; }
void DataStore::appendGlowStamp(const std::string&, Instant, const std::string&) {}
std::vector<NameStamp> DataStore::badgeStamps(const std::string&) { return {}; }
void DataStore::appendBadgeStamps(const std::string&, const std::vector<NameStamp>&) {}
std::optional<std::string> DataStore::badgeLaneMode(const std::string&) { return std::nullopt; }
void DataStore::setBadgeLaneMode(const std::string&, const std::string&) {}
bool DataStore::namingQuarantined(const std::string&) { return false; }
void DataStore::addGlowRosterName(const std::string&, const std::string&) {}
std::vector<std::string> DataStore::glowRoster(const std::string&) { return {}; }
void DataStore::appendNameSighting(const std::string&, const std::string&, Instant, NameSightingSource) {}

void DataStore::appendNameSightings(const std::string& meeting, const std::vector<NameSighting>& sightings) {
  for (const auto& s : sightings) appendNameSighting(meeting, s.name, s.at, s.source);
}

std::vector<NameSighting> DataStore::nameSightings(const std::string&) { return {}; }
std::vector<RosterEntry> DataStore::nameRoster(const std::string&) { return {}; }
std::vector<SegmentAnchor> DataStore::themSegments(const std::string&) { return {}; }
bool DataStore::diarizeDone(const std::string&) { return false; }
void DataStore::markDiarizeDone(const std::string&) {}
std::vector<std::string> DataStore::meetingsAwaitingDiarize() { return {}; }
void DataStore::putMeetingTitle(const std::string&, const std::string&, MeetingTitleSource, Instant) {}
void DataStore::putMeetingRollup(const std::string&, const std::optional<MeetingRollup::Rollup>&, Instant) {}
std::vector<std::string> DataStore::meetingsAwaitingTitle(std::int64_t) { return {}; }
std::int64_t DataStore::bumpDiarizeAttempt(const std::string&) { return Transcript::diarizeAttemptsCap; }

std::string DataStore::penWorkPath() { throw DataStoreError::noPenWorkDir(); }

void DataStore::titleChapter(const std::string& chapter, const std::string& title, const std::string&) {
  titleChapter(chapter, title);
}

std::map<std::string, std::string> DataStore::chapterTitleKeys() { return {}; }

std::vector<DistChapter> DataStore::untitledSealedChapters() {
  auto all = chapters();
  std::erase_if(all, [](const DistChapter& c) { return !c.sealed || c.titleState.title() != nullptr; });
  return all;
}
std::vector<MemberName> DataStore::chapterMemberNames(const std::string&) { return {}; }

std::vector<ChapterTitleRecheck> DataStore::chapterTitleRechecks() {
  const auto keys = chapterTitleKeys();
  std::vector<ChapterTitleRecheck> out;
  for (auto& c : chapters()) {
    if (!c.titleState.title()) continue;
    const auto key = keys.find(c.id);
    out.push_back({std::move(c), key == keys.end() ? std::nullopt : std::optional<std::string>(key->second), 0});
  }
  return out;
}
void DataStore::settleChapterTitleRecheck(const std::string&, std::int64_t) {}

void DataStore::upsertEntities(const std::vector<Entity>& entities, const std::vector<EntityLink>& links) {
  for (const auto& e : entities) upsertEntity(e);
  for (const auto& l : links) linkEntity(l.src, l.dst, l.role);
}

void DataStore::putFolderRepos(const std::vector<FolderRepo>&) {}
std::map<std::string, std::optional<RepoIdentity>> DataStore::folderRepos() { return {}; }
void DataStore::putSessionFacts(const std::string&, const std::string&, const AgentSessionFacts&,
                                const std::optional<std::string>&, Instant) {}
void DataStore::fillSessionTitle(const std::string&, const std::string&, const std::string&) {}
void DataStore::renameSessionTitle(const std::string&, const std::string&, const std::string&) {}
std::map<std::string, AgentSessionFacts> DataStore::sessionFacts(const std::vector<std::string>&) { return {}; }
std::vector<TranscriptPosition> DataStore::transcriptPositions() { return {}; }
void DataStore::putTranscriptPositions(const std::vector<TranscriptPosition>&, const std::vector<std::string>&) {}
void DataStore::appendWithPosition(const Moment& moment, const std::optional<std::string>& text,
                                   const std::vector<std::string>& entities, const TranscriptPosition& position,
                                   const std::vector<std::string>&) {
  append(moment, text, std::nullopt, entities, {}, std::nullopt);
  putTranscriptPositions({position}, {});
}
std::set<std::string> DataStore::transcriptLinesStoredElsewhere(const std::vector<std::string>&, const std::string&) {
  return {};
}
std::int64_t DataStore::pendingMineCount(const std::string&, std::int64_t, const DelegateList&,
                                         const std::set<std::string>&) {
  return 0;
}
void DataStore::appendCpuTicks(std::int64_t, const std::vector<CpuLaneMs>&) {}

}  // namespace quorvan::engine
