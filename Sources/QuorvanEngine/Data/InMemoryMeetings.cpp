// Meetings and recordings of the in-memory store: recorded segments through their
// transcription states (with the retry cap), pen audio and its work folder, meeting
// titles and roll-ups, the work lists of meetings awaiting a title or diarization, and
// the meeting listings that pass the meeting floor.
#include <algorithm>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Data/PenWorkRoot.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

// ---- recordings ---------------------------------------------------------------------------

std::vector<RecordingState> InMemoryDataStore::recordingStates(const std::string& meeting) {
  Guard g(lock_);
  std::vector<RecordingState> out;
  for (const auto& [key, row] : recordingRows_)
    if (key.meeting == meeting) out.push_back(row.state);
  return out;
}

std::optional<std::int64_t> InMemoryDataStore::lastSegment(const std::string& meeting) {
  Guard g(lock_);
  std::optional<std::int64_t> last;
  for (const auto& [key, row] : recordingRows_)
    if (key.meeting == meeting && (!last || key.segment > *last)) last = key.segment;
  return last;
}

std::vector<SegmentAnchor> InMemoryDataStore::themSegments(const std::string& meeting) {
  Guard g(lock_);
  std::vector<SegmentAnchor> out;
  for (const auto& [key, row] : recordingRows_)
    if (key.meeting == meeting && key.stream == Transcript::themStream)
      out.push_back(SegmentAnchor{key.segment, row.anchorEpoch});
  std::stable_sort(out.begin(), out.end(),
                   [](const SegmentAnchor& a, const SegmentAnchor& b) { return a.segment < b.segment; });
  return out;
}

void InMemoryDataStore::startSegment(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                     double anchorEpoch, double anchorMono) {
  if (!Transcript::isStream(stream)) throw TranscriptWriteError::invalidStream(stream);
  Guard g(lock_);
  recordingRows_.try_emplace(SegKey{meeting, stream, segment},
                             RecordingRow{RecordingState::recorded, anchorEpoch, anchorMono, 0});
}

void InMemoryDataStore::refreshRowIfEnded(const std::string& meeting) {
  Guard g(lock_);
  if (!meetingEnded(recordingStates(meeting))) return;
  putMeetingRollup(meeting, MeetingRollup::fold(meetingLines(meeting)), WallClock::now());
}

void InMemoryDataStore::setRecordingState(const std::string& meeting, const std::string& stream,
                                          std::int64_t segment, RecordingState state) {
  Guard g(lock_);
  auto it = recordingRows_.find(SegKey{meeting, stream, segment});
  if (it == recordingRows_.end()) return;
  it->second.state = state;
  refreshRowIfEnded(meeting);
}

void InMemoryDataStore::markSegmentVerified(const std::string& meeting, const std::string& stream,
                                            std::int64_t segment) {
  Guard g(lock_);
  auto it = recordingRows_.find(SegKey{meeting, stream, segment});
  if (it == recordingRows_.end()) return;
  it->second.state = RecordingState::verified;
  penBlobs_.erase(SegKey{meeting, stream, segment});
  if (stream == Transcript::meStream)
    penBlobs_.erase(SegKey{meeting, std::string(Transcript::cleanedMicStream), segment});
  refreshRowIfEnded(meeting);
}

void InMemoryDataStore::markSegmentFailed(const std::string& meeting, const std::string& stream,
                                          std::int64_t segment) {
  Guard g(lock_);
  auto it = recordingRows_.find(SegKey{meeting, stream, segment});
  if (it == recordingRows_.end()) return;
  RecordingRow& row = it->second;
  row.attempts += 1;
  if (row.attempts < Transcript::attemptsCap) {
    row.state = RecordingState::failed;
  } else {
    row.state = RecordingState::failedPermanent;
    const std::int64_t attempts = row.attempts;
    Trace::log("transcribe", [&] {
      return "transcript segment " + meeting + "/" + stream + "/" + std::to_string(segment) + " failed_permanent at " +
             std::to_string(attempts) + " attempts \u2014 audio retained";
    });
  }
  refreshRowIfEnded(meeting);
}

void InMemoryDataStore::putPenAudio(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                    const Bytes& audio) {
  Guard g(lock_);
  penBlobs_[SegKey{meeting, stream, segment}] = audio;
}

void InMemoryDataStore::putMeetingDepth(const std::string& meeting, double erleDb, std::int64_t activeFrames) {
  Guard g(lock_);
  meetingDepthRows_[meeting] = MeetingDepth{erleDb, activeFrames};
}

std::string InMemoryDataStore::penWorkPath() {
  Guard g(lock_);
  if (workDir_) return *workDir_;
  const PenWorkRoot::Minted minted = PenWorkRoot::mint(PenWorkRoot::inMemoryPrefix);
  workRoot_ = minted.root;
  workDir_ = minted.work;
  return *workDir_;
}

void InMemoryDataStore::recoverInterruptedRecordings() {
  std::optional<std::string> ownRoot;
  {
    Guard g(lock_);
    for (auto& [key, row] : recordingRows_)
      if (row.state == RecordingState::transcribing) row.state = RecordingState::recorded;
    clearPenWork();
    ownRoot = workRoot_;
  }
  // The store's own root may have sat idle for hours; it is live, not abandoned.
  PenWorkRoot::sweepAbandoned(PenWorkRoot::abandonedAfter, WallClock::now().seconds, ownRoot);
}

std::optional<Bytes> InMemoryDataStore::penAudio(const std::string& meeting, const std::string& stream,
                                                 std::int64_t segment) {
  Guard g(lock_);
  if (auto it = penBlobs_.find(SegKey{meeting, stream, segment}); it != penBlobs_.end()) return it->second;
  return std::nullopt;
}

std::optional<RecordingRow> InMemoryDataStore::recording(const std::string& meeting, const std::string& stream,
                                                         std::int64_t segment) {
  Guard g(lock_);
  if (auto it = recordingRows_.find(SegKey{meeting, stream, segment}); it != recordingRows_.end()) return it->second;
  return std::nullopt;
}

std::vector<RecordingRef> InMemoryDataStore::pendingRecordings(std::int64_t limit) {
  Guard g(lock_);
  std::vector<std::pair<const SegKey*, const RecordingRow*>> picked;
  for (const auto& [key, row] : recordingRows_)
    if (row.state == RecordingState::recorded ||
        (row.state == RecordingState::failed && row.attempts < Transcript::attemptsCap))
      picked.emplace_back(&key, &row);
  std::stable_sort(picked.begin(), picked.end(),
                   [](const auto& a, const auto& b) { return a.second->anchorEpoch < b.second->anchorEpoch; });
  std::vector<RecordingRef> out;
  for (const auto& [key, row] : picked) {
    if (out.size() >= inmem::capOf(limit)) break;
    out.push_back(RecordingRef{key->meeting, key->stream, key->segment, row->state, row->attempts});
  }
  return out;
}

std::int64_t InMemoryDataStore::failedPermanentRecordingCount() {
  Guard g(lock_);
  std::int64_t n = 0;
  for (const auto& [key, row] : recordingRows_)
    if (row.state == RecordingState::failedPermanent) ++n;
  return n;
}

std::optional<MeetingDepth> InMemoryDataStore::meetingDepth(const std::string& meeting) {
  Guard g(lock_);
  if (auto it = meetingDepthRows_.find(meeting); it != meetingDepthRows_.end()) return it->second;
  return std::nullopt;
}

// ---- meetings -----------------------------------------------------------------------------

std::vector<MeetingLine> InMemoryDataStore::meetingLines(const std::string& meeting) {
  Guard g(lock_);
  return linesOf(meeting);
}

void InMemoryDataStore::putMeetingRollup(const std::string& meeting,
                                         const std::optional<MeetingRollup::Rollup>& rollup, Instant derivedAt) {
  Guard g(lock_);
  if (rollup)
    meetingDerivedRows_[meeting] = DerivedRow{*rollup, derivedAt};
  else
    meetingDerivedRows_.erase(meeting);
}

void InMemoryDataStore::putMeetingTitle(const std::string& meeting, const std::string& title,
                                        MeetingTitleSource source, Instant at) {
  if (text::trimmed(title).empty()) return;
  Guard g(lock_);
  if (!meetingTitleRows_.count(meeting)) {
    const bool hasLines = std::any_of(utteranceRows_.begin(), utteranceRows_.end(),
                                      [&](const UttRow& r) { return r.meeting == meeting; });
    if (!hasLines) return;
  }
  meetingTitleRows_[meeting] = MeetingTitleRow{meeting, title, source, at};
}

bool InMemoryDataStore::diarizeDone(const std::string& meeting) {
  Guard g(lock_);
  return diarizeDoneSet_.count(meeting) > 0;
}

void InMemoryDataStore::markDiarizeDone(const std::string& meeting) {
  {
    Guard g(lock_);
    diarizeDoneSet_.insert(meeting);
    putMeetingRollup(meeting, MeetingRollup::fold(linesOf(meeting)), WallClock::now());
  }
  notifyNeedsTitle(meeting);
}

std::int64_t InMemoryDataStore::bumpDiarizeAttempt(const std::string& meeting) {
  Guard g(lock_);
  return ++diarizeAttempts_[meeting];
}

std::vector<std::string> InMemoryDataStore::meetingsAwaitingDiarize() {
  Guard g(lock_);
  std::set<std::string> meetings;
  for (const auto& [key, row] : recordingRows_) meetings.insert(key.meeting);
  const std::set<std::string> closedOnes = closedMeetings();
  std::vector<std::string> out;
  for (const auto& m : meetings)
    if (!diarizeDoneSet_.count(m) && !closedOnes.count(m)) out.push_back(m);
  return out;
}

std::vector<std::string> InMemoryDataStore::meetingsAwaitingTitle(std::int64_t limit) {
  Guard g(lock_);
  std::map<std::string, Instant> firstLine;
  for (const auto& r : utteranceRows_) {
    if (meetingTitleRows_.count(r.meeting)) continue;
    auto [it, fresh] = firstLine.try_emplace(r.meeting, r.at);
    if (!fresh && r.at < it->second) it->second = r.at;
  }
  std::vector<std::pair<std::string, Instant>> order(firstLine.begin(), firstLine.end());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second.seconds != b.second.seconds) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<std::string> out;
  for (const auto& [m, at] : order) {
    if (out.size() >= inmem::capOf(limit)) break;
    out.push_back(m);
  }
  return out;
}

std::int64_t InMemoryDataStore::meetingCount() {
  Guard g(lock_);
  std::int64_t n = 0;
  for (const auto& [m, d] : meetingDerivedRows_)
    if (inmem::passesMeetingFloor(d.rollup)) ++n;
  return n;
}

std::vector<MeetingBrief> InMemoryDataStore::meetings(std::optional<Instant> from, std::optional<Instant> to) {
  Guard g(lock_);
  std::vector<MeetingBrief> out;
  for (const auto& [m, d] : meetingDerivedRows_) {
    const auto& r = d.rollup;
    if (!inmem::passesMeetingFloor(r)) continue;
    if ((from && r.started < *from) || (to && r.started > *to)) continue;
    out.push_back(MeetingBrief{m, r.started, r.ended, r.utterances, r.attendees, r.unnamedFarLines});
  }
  std::stable_sort(out.begin(), out.end(), [](const MeetingBrief& a, const MeetingBrief& b) {
    if (a.start.seconds != b.start.seconds) return a.start < b.start;
    return a.meeting < b.meeting;
  });
  return out;
}

std::vector<std::string> InMemoryDataStore::corpusMeetings() {
  Guard g(lock_);
  std::set<std::string> out;
  for (const auto& r : utteranceRows_) out.insert(r.meeting);
  return {out.begin(), out.end()};
}

std::vector<std::string> InMemoryDataStore::voiceBucketOrder(const std::string& meeting) {
  Guard g(lock_);
  std::vector<const UttRow*> picked;
  for (const auto& r : utteranceRows_)
    if (r.meeting == meeting && r.stream == Transcript::themStream && r.bucket && !r.speaker) picked.push_back(&r);
  std::stable_sort(picked.begin(), picked.end(), [](const UttRow* a, const UttRow* b) {
    if (a->at.seconds != b->at.seconds) return a->at < b->at;
    return a->rowid < b->rowid;
  });
  std::vector<std::string> out;
  for (const UttRow* r : picked)
    if (std::find(out.begin(), out.end(), *r->bucket) == out.end()) out.push_back(*r->bucket);
  return out;
}

std::optional<MeetingRollup::Row> InMemoryDataStore::meetingRollup(const std::string& meeting) {
  Guard g(lock_);
  const bool titled = meetingTitleRows_.count(meeting) > 0;
  if (auto d = meetingDerivedRows_.find(meeting); d != meetingDerivedRows_.end())
    return MeetingRollup::Row{titled, d->second.rollup, d->second.derivedAt};
  if (titled) return MeetingRollup::Row{true, std::nullopt, std::nullopt};
  return std::nullopt;
}

std::optional<MeetingTitleRow> InMemoryDataStore::meetingTitle(const std::string& meeting) {
  Guard g(lock_);
  if (auto it = meetingTitleRows_.find(meeting); it != meetingTitleRows_.end()) return it->second;
  return std::nullopt;
}

std::map<std::string, MeetingTitleRow> InMemoryDataStore::meetingTitles(const std::vector<std::string>& meetings) {
  Guard g(lock_);
  std::map<std::string, MeetingTitleRow> out;
  for (const auto& m : meetings)
    if (auto it = meetingTitleRows_.find(m); it != meetingTitleRows_.end()) out[m] = it->second;
  return out;
}

std::optional<std::string> InMemoryDataStore::meetingKey(const std::string& forChapter) {
  Guard g(lock_);
  auto ch = chapterRows_.find(forChapter);
  if (ch == chapterRows_.end()) return std::nullopt;
  std::vector<std::int64_t> ids = ch->second.momentIDs;
  std::sort(ids.begin(), ids.end());
  for (auto id : ids) {
    auto m = rows_.find(id);
    if (m != rows_.end() && m->second.sequence && m->second.sequence->isMeeting())
      return m->second.sequence->description();
  }
  return std::nullopt;
}

std::optional<std::int64_t> InMemoryDataStore::momentAt(const std::string& meeting, Instant at) {
  Guard g(lock_);
  return momentOfMeetingAt(meeting, at);
}

}  // namespace quorvan::engine
