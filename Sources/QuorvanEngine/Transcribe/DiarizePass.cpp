#include "QuorvanEngine/Transcribe/DiarizePass.h"

#include <exception>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/DiarizeClaim.h"
#include "QuorvanEngine/Transcribe/DiarizeTimeline.h"
#include "QuorvanEngine/Transcribe/VoiceRecut.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view tag = "transcribe";

bool complete(DataStore& data, const std::string& meeting) {
  try {
    return meetingComplete(data.recordingStates(meeting));
  } catch (const std::exception&) {
    return false;
  }
}

// True only when the marker reads true; a failed read lets the caller go on.
bool doneOrUnknownFalse(DataStore& data, const std::string& meeting) {
  try {
    return data.diarizeDone(meeting);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

DiarizePass::DiarizePass(DataStore& data, std::shared_ptr<MeetingDiarizer> worker, double timeout, SpeakerNaming naming,
                         StoreWriteHop hop)
    : data_(data), worker_(std::move(worker)), timeout_(timeout), naming_(std::move(naming)), hop_(std::move(hop)) {}

void DiarizePass::diarizeIfComplete(const std::string& meeting) {
  if (!complete(data_, meeting)) return;
  if (doneOrUnknownFalse(data_, meeting)) return;
  run(meeting);
}

void DiarizePass::run(const std::string& meeting) {
  if (hop_.onItsOwnLane()) {
    Trace::log(tag, [&] {
      return "diarize REFUSED for " + meeting + " — this pass hops its writes onto '" + hop_.queue->label() +
             "' and is being run ON that queue; the first write would dispatch_sync onto the current queue and crash. "
             "Nothing was written, NO attempt was burned, and the meeting stays on the worklist. Wire the caller onto "
             "its own lane (m:1029).";
    });
    return;
  }
  if (!DiarizeClaim::take(&data_, meeting)) {
    Trace::log(tag, [&] {
      return "diarize already in flight for " + meeting +
             " — this caller stands down (another lane holds the claim; its run does the same work)";
    });
    return;
  }
  try {
    runClaimed(meeting);
  } catch (...) {
    DiarizeClaim::release(&data_, meeting);
    throw;
  }
  DiarizeClaim::release(&data_, meeting);
}

void DiarizePass::runClaimed(const std::string& meeting) {
  try {
    if (data_.diarizeDone(meeting)) {
      Trace::log(tag, [&] {
        return "diarize stood down for " + meeting + " — already done by the time this caller took the claim";
      });
      return;
    }
  } catch (const std::exception& e) {
    Trace::log("store", [&] {
      return "PERSIST FAILED — diarize done-marker read for " + meeting + ": " + e.what() +
             "; stood down, no attempt counted";
    });
    return;
  }

  const DiarizeOutcome outcome = worker_->diarize(meeting, timeout_);
  if (outcome.exitCode == DiarizeExit::modelNotReady) {
    Trace::log(tag, [&] {
      return "diarize — models not ready for " + meeting + " (retry later, audio kept, no attempt burned)";
    });
    return;
  }
  if (outcome.exitCode != 0 || !outcome.buckets) {
    hardFail(meeting, "diarize helper exit " + std::to_string(outcome.exitCode));
    return;
  }

  std::vector<ThemBucketRow> rows;
  std::map<std::int64_t, std::vector<WordStamp>> words;
  try {
    rows = data_.themBucketRows(meeting);
  } catch (const std::exception& e) {
    hardFail(meeting, std::string("themBucketRows: ") + e.what());
    return;
  }
  try {
    words = data_.themWordStamps(meeting);
  } catch (const std::exception& e) {
    hardFail(meeting, std::string("themWordStamps: ") + e.what());
    return;
  }

  const auto wordsOf = [&](std::int64_t rowid) -> const std::vector<WordStamp>* {
    const auto it = words.find(rowid);
    return it == words.end() || it->second.empty() ? nullptr : &it->second;
  };
  std::vector<LineSpan> timings;
  for (const auto& row : rows) {
    if (const auto* w = wordsOf(row.rowid); w && w->front().start < w->back().end)
      timings.push_back({w->front().start, w->back().end});
  }
  const auto joined = DiarizeTimeline::rebuild(*outcome.buckets, timings);

  std::vector<RowBucket> rowBucket;
  std::vector<BucketAssignment> assignments;
  for (const auto& row : rows) {
    const auto* w = wordsOf(row.rowid);
    const Instant start = w ? w->front().start : row.at;
    const Instant end = w ? w->back().end : row.at;
    auto bucket = VoiceRecut::majorityBucket(start, end, joined);
    if (bucket) assignments.push_back({row.rowid, *bucket});
    rowBucket.push_back({row.rowid, std::move(bucket)});
  }
  try {
    hop_.run([&] { return data_.setUtteranceBuckets(meeting, assignments, *outcome.buckets); });
  } catch (const std::exception& e) {
    hardFail(meeting, std::string("setUtteranceBuckets: ") + e.what());
    return;
  }

  const auto counts = naming_ ? naming_(meeting, joined, rows, words, rowBucket, false) : std::nullopt;
  if (!counts) return;

  try {
    hop_.run([&] { data_.markDiarizeDone(meeting); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return "PERSIST FAILED — diarize done-stamp for " + meeting + ": " + e.what(); });
    return;
  }
  worker_->burnThemAudio(meeting);
  Trace::log(tag, [&] {
    const std::string guard = counts->stampsDropped
                                  ? std::to_string(*counts->stampsDropped) + " dropped for want of a roster name, m:1547"
                                  : std::string("glow guard stood down");
    return "diarize — " + std::to_string(outcome.buckets->size()) + " bucket(s), " + std::to_string(counts->stamps) +
           " " + counts->stampSource + " stamp(s) (" + guard + ") named " + std::to_string(counts->named) +
           " them-row(s) for " + meeting + " [m:625 hierarchy: " + std::to_string(counts->witnessed) +
           " by WITNESS, " + std::to_string(counts->badgeNamed) + " by BADGE DIRECT, " + std::to_string(counts->voted) +
           " by VOTE, " + std::to_string(counts->eliminated) + " by ELIMINATION (m:635), roster " +
           std::to_string(counts->structuralRoster) + " name(s)]";
  });
}

void DiarizePass::hardFail(const std::string& meeting, const std::string& reason) {
  std::int64_t n = 0;
  try {
    n = hop_.run([&] { return data_.bumpDiarizeAttempt(meeting); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] {
      return "PERSIST FAILED — diarize attempt counter for " + meeting + ": " + e.what() + "; this failure (" + reason +
             ") is not counted, the meeting stays on the worklist, audio kept, retry next boot";
    });
    return;
  }
  if (n >= Transcript::diarizeAttemptsCap) {
    try {
      hop_.run([&] { data_.markDiarizeDone(meeting); });
    } catch (const std::exception&) {
    }
    Trace::log(tag, [&] {
      return "diarize FAILED PERMANENTLY for " + meeting + " after " + std::to_string(n) + " attempt(s) (" + reason +
             ") — them-audio RETAINED with no consumer, meeting left unnamed; done-with-failure stamped so the sweep "
             "stops looping (retention is VISIBLE here, never silent)";
    });
    return;
  }
  Trace::log(tag, [&] {
    return "diarize failed for " + meeting + " (attempt " + std::to_string(n) + "/" +
           std::to_string(Transcript::diarizeAttemptsCap) + ", " + reason + ") — audio kept, retry next boot/sweep";
  });
}

void DiarizePass::startBootSweep(const std::shared_ptr<SerialLane>& on) {
  if (hop_.queue && hop_.queue == on) {
    Trace::log(tag, [&] {
      return "diarize boot sweep REFUSED — it was handed '" + on->label() +
             "', which is the very queue its store writes hop onto; running there would dispatch_sync onto the "
             "current queue and crash the daemon on the first write. The sweep needs a lane of its OWN (m:1029). Not "
             "started.";
    });
    return;
  }
  on->async([copy = *this]() mutable { copy.sweep(); });
}

std::vector<std::string> DiarizePass::sweep() {
  std::vector<std::string> worklist;
  try {
    worklist = data_.meetingsAwaitingDiarize();
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return std::string("PERSIST FAILED — diarize worklist read: ") + e.what(); });
    return {};
  }
  std::vector<std::string> attempted;
  for (const auto& meeting : worklist) {
    std::vector<RecordingState> states;
    try {
      states = data_.recordingStates(meeting);
    } catch (const std::exception& e) {
      Trace::log("store", [&] { return "PERSIST FAILED — diarize recordingStates for " + meeting + ": " + e.what(); });
      continue;
    }
    if (!meetingComplete(states)) continue;
    if (doneOrUnknownFalse(data_, meeting)) continue;
    run(meeting);
    attempted.push_back(meeting);
  }
  if (!attempted.empty()) {
    Trace::log(tag, [&] { return "diarize boot sweep — attempted " + std::to_string(attempted.size()) + " meeting(s)"; });
  }
  return attempted;
}

}  // namespace quorvan::engine
