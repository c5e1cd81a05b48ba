#include "QuorvanEngine/Transcribe/RecordingReaper.h"

#include <algorithm>
#include <exception>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

std::vector<SegmentKey> RecordingReaper::sweep(double now,
                                               const std::function<std::optional<std::string>()>& liveMeeting,
                                               std::int64_t limit) {
  std::vector<RecordingRef> worklist;
  try {
    worklist = StoreLanes::tried(storeLane, [&] { return reader_.pendingRecordings(limit); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return std::string("PERSIST FAILED — reaper worklist read: ") + e.what(); });
    return {};
  }
  const auto live = liveMeeting ? liveMeeting() : std::nullopt;
  std::vector<SegmentKey> reaped;
  for (const auto& ref : worklist) {
    if (ref.state != RecordingState::recorded) continue;
    if (live && *live == ref.meeting) continue;
    const SegmentKey key{ref.meeting, ref.stream, ref.segment};
    std::optional<RecordingRow> row;
    try {
      row = store_.recording(ref.meeting, ref.stream, ref.segment);
    } catch (const std::exception&) {
      continue;
    }
    if (!row) continue;
    const double age = now - row->anchorEpoch;
    if (!(age > staleAfterSeconds)) continue;
    try {
      if (store_.penAudio(ref.meeting, ref.stream, ref.segment)) continue;
    } catch (const std::exception&) {
      // An unreadable audio row counts as no audio.
    }
    try {
      StoreLanes::tried(storeLane, [&] {
        store_.setRecordingState(ref.meeting, ref.stream, ref.segment, RecordingState::failedPermanent);
      });
    } catch (const std::exception& e) {
      Trace::log("store", [&] { return "PERSIST FAILED — reap " + key.description() + ": " + e.what(); });
      continue;
    }
    Trace::log("transcribe", [&] {
      return "REAPED stranded recording " + key.description() +
             " → failed_permanent — audio never sealed (restart mid-call); anchor " +
             std::to_string(static_cast<std::int64_t>(age)) + "s old, no live meeting holds it";
    });
    reaped.push_back(key);
  }
  if (!reaped.empty()) {
    Trace::log("transcribe", [&] {
      return "boot reaper — retired " + std::to_string(reaped.size()) + " stranded audio-less recording(s)";
    });
  }
  if (diarize_) {
    std::vector<std::string> meetings;
    for (const auto& k : reaped)
      if (std::find(meetings.begin(), meetings.end(), k.meeting) == meetings.end()) meetings.push_back(k.meeting);
    for (const auto& m : meetings) diarize_->diarizeIfComplete(m);
  }
  return reaped;
}

}  // namespace quorvan::engine
