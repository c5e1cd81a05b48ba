#include "QuorvanEngine/Transcribe/DiarizePass.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/DiarizeClaim.h"
#include "QuorvanEngine/Transcribe/DiarizeTimeline.h"
#include "QuorvanEngine/Transcribe/NameCensus.h"
#include "QuorvanEngine/Transcribe/PairElimination.h"
#include "QuorvanEngine/Transcribe/SpeakerNamingHierarchy.h"
#include "QuorvanEngine/Transcribe/VoiceRecut.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view diarizeTag = "transcribe";
constexpr std::string_view diarizeLane = MeetingDiarizer::storeLane;
// The one-time pass that blanks speakers no sighting of the meeting ever showed.
constexpr std::string_view scrapRepairLane = "mending meeting speaker names";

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

DiarizePass::DiarizePass(DataStore& data, std::shared_ptr<MeetingDiarizer> worker, double timeout,
                         std::shared_ptr<const MeetingRosterSource> roster, StoreWriteHop hop)
    : DiarizePass(data, std::move(worker), timeout, SpeakerNamingHierarchy(data, std::move(roster), hop), hop) {}

void DiarizePass::diarizeIfComplete(const std::string& meeting) {
  if (!complete(data_, meeting)) return;
  if (doneOrUnknownFalse(data_, meeting)) return;
  run(meeting);
}

void DiarizePass::run(const std::string& meeting) {
  if (hop_.onItsOwnLane()) {
    Trace::log(diarizeTag, [&] {
      return "diarize REFUSED for " + meeting + " — this pass hops its writes onto '" + hop_.queue->label() +
             "' and is being run ON that queue; the first write would dispatch_sync onto the current queue and crash. "
             "Nothing was written, NO attempt was burned, and the meeting stays on the worklist. Wire the caller onto "
             "its own lane (m:1029).";
    });
    return;
  }
  if (!DiarizeClaim::take(&data_, meeting)) {
    Trace::log(diarizeTag, [&] {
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
    if (StoreLanes::tried(diarizeLane, [&] { return data_.diarizeDone(meeting); })) {
      Trace::log(diarizeTag, [&] {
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
    Trace::log(diarizeTag, [&] {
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
  // The diarizer's own turns cut the lines they cross, before the voices are locked to
  // the lines' timings.
  if (cutLinesAtTurns(meeting, rows, words, *outcome.buckets)) {
    try {
      rows = data_.themBucketRows(meeting);
      words = data_.themWordStamps(meeting);
    } catch (const std::exception& e) {
      hardFail(meeting, std::string("themBucketRows after the cut: ") + e.what());
      return;
    }
    timings.clear();
    for (const auto& row : rows) {
      if (const auto* w = wordsOf(row.rowid); w && w->front().start < w->back().end)
        timings.push_back({w->front().start, w->back().end});
    }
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
    StoreLanes::tried(diarizeLane, [&] { hop_.run([&] { data_.markDiarizeDone(meeting); }); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return "PERSIST FAILED — diarize done-stamp for " + meeting + ": " + e.what(); });
    return;
  }
  worker_->burnThemAudio(meeting);
  Trace::log(diarizeTag, [&] {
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

bool DiarizePass::cutLinesAtTurns(const std::string& meeting, const std::vector<ThemBucketRow>& rows,
                                  const std::map<std::int64_t, std::vector<WordStamp>>& words,
                                  const std::vector<VoiceBucket>& joined) {
  const auto turns = VoiceRecut::turns(joined);
  if (turns.size() < 2 || rows.empty()) return false;
  std::vector<SegmentAnchor> segments;
  try {
    segments = data_.themSegments(meeting);
  } catch (const std::exception&) {
    return false;
  }
  if (segments.empty()) return false;
  std::sort(segments.begin(), segments.end(),
            [](const SegmentAnchor& a, const SegmentAnchor& b) { return a.anchorEpoch < b.anchorEpoch; });
  // A row belongs to the last segment begun by its instant.
  const auto segmentOf = [&](Instant at) {
    std::int64_t seg = segments.front().segment;
    for (const auto& s : segments)
      if (s.anchorEpoch <= at.seconds + 1e-6) seg = s.segment;
    return seg;
  };
  std::map<std::int64_t, std::vector<TimedUtteranceLine>> bySegment;
  std::map<std::int64_t, bool> cut;
  std::size_t added = 0;
  for (const auto& row : rows) {
    const auto seg = segmentOf(row.at);
    auto& lines = bySegment[seg];
    const auto w = words.find(row.rowid);
    if (w == words.end() || w->second.empty()) {
      lines.push_back({row.text, row.speaker, row.at, std::nullopt});
      continue;
    }
    const auto pieces = VoiceRecut::cutAtTurns(row.text, row.at, w->second, turns);
    if (pieces.size() > 1) cut[seg] = true, added += pieces.size() - 1;
    for (const auto& p : pieces) lines.push_back({p.text, row.speaker, p.at, p.words});
  }
  if (cut.empty()) return false;
  try {
    for (const auto& entry : cut) {
      const auto& seg = entry.first;
      hop_.run([&] { data_.replaceUtterances(meeting, std::string(Transcript::themStream), seg, bySegment[seg]); });
    }
  } catch (const std::exception& e) {
    Trace::log(diarizeTag, [&] { return "line cut at the voices' turns FAILED for " + meeting + ": " + e.what(); });
    return true;  // what was written is read back
  }
  Trace::log(diarizeTag, [&] {
    return "diarize — " + std::to_string(added) + " far-end line(s) more, cut at the voices' turns in " + meeting;
  });
  return true;
}

void diarizeHardFail(DataStore& data_, const StoreWriteHop& hop_, const std::string& meeting, const std::string& reason) {
  std::int64_t n = 0;
  try {
    n = StoreLanes::tried(diarizeLane, [&] { return hop_.run([&] { return data_.bumpDiarizeAttempt(meeting); }); });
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
    Trace::log(diarizeTag, [&] {
      return "diarize FAILED PERMANENTLY for " + meeting + " after " + std::to_string(n) + " attempt(s) (" + reason +
             ") — them-audio RETAINED with no consumer, meeting left unnamed; done-with-failure stamped so the sweep "
             "stops looping (retention is VISIBLE here, never silent)";
    });
    return;
  }
  Trace::log(diarizeTag, [&] {
    return "diarize failed for " + meeting + " (attempt " + std::to_string(n) + "/" +
           std::to_string(Transcript::diarizeAttemptsCap) + ", " + reason + ") — audio kept, retry next boot/sweep";
  });
}

void DiarizePass::hardFail(const std::string& meeting, const std::string& reason) {
  diarizeHardFail(data_, hop_, meeting, reason);
}

void DiarizePass::startBootSweep(const std::shared_ptr<SerialLane>& on) {
  if (hop_.queue && hop_.queue == on) {
    Trace::log(diarizeTag, [&] {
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
    worklist = StoreLanes::tried(diarizeLane, [&] { return data_.meetingsAwaitingDiarize(); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return std::string("PERSIST FAILED — diarize worklist read: ") + e.what(); });
    return {};
  }
  std::vector<std::string> attempted;
  for (const auto& meeting : worklist) {
    std::vector<RecordingState> states;
    try {
      states = StoreLanes::tried(diarizeLane, [&] { return data_.recordingStates(meeting); });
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
    Trace::log(diarizeTag, [&] { return "diarize boot sweep — attempted " + std::to_string(attempted.size()) + " meeting(s)"; });
  }
  return attempted;
}

}  // namespace quorvan::engine

namespace quorvan::engine {

namespace {

// Releases a held diarization claim on every path out of the scope.
struct ClaimHold {
  const void* store;
  std::string meeting;
  ~ClaimHold() { DiarizeClaim::release(store, meeting); }
};

}  // namespace

void DiarizePass::nameAgain(const std::string& meeting) {
  if (hop_.onItsOwnLane()) {
    Trace::log(diarizeTag, [&] {
      return "name again REFUSED for " + meeting + " — this pass hops its writes onto '" + hop_.queue->label() +
             "' and is being run ON that queue; the first write would dispatch_sync onto the current queue and crash. "
             "Nothing was written. Wire the caller onto its own lane (m:1029).";
    });
    return;
  }
  if (!DiarizeClaim::take(&data_, meeting)) {
    Trace::log(diarizeTag, [&] { return "name again stood down for " + meeting + " — a diarize holds the claim"; });
    return;
  }
  ClaimHold hold{&data_, meeting};

  std::vector<ThemBucketRow> rows;
  std::map<std::int64_t, std::vector<WordStamp>> words;
  try {
    rows = data_.themBucketRows(meeting);
  } catch (const std::exception& e) {
    Trace::log(diarizeTag, [&] {
      return "name again — themBucketRows failed for " + meeting + " (" + e.what() + "); nothing named";
    });
    return;
  }
  try {
    words = data_.themWordStamps(meeting);
  } catch (const std::exception& e) {
    Trace::log(diarizeTag, [&] {
      return "name again — themWordStamps failed for " + meeting + " (" + e.what() + "); nothing named";
    });
    return;
  }
  const auto wordsOf = [&](std::int64_t rowid) -> const std::vector<WordStamp>* {
    const auto it = words.find(rowid);
    return it == words.end() || it->second.empty() ? nullptr : &it->second;
  };
  std::vector<LineSpan> timings;
  for (const auto& row : rows)
    if (const auto* w = wordsOf(row.rowid); w && w->front().start < w->back().end)
      timings.push_back({w->front().start, w->back().end});
  std::vector<VoiceBucket> buckets;
  try {
    buckets = data_.bucketSpans(meeting);
  } catch (const std::exception&) {
  }
  const auto joined = DiarizeTimeline::rebuild(buckets, timings);
  std::vector<RowBucket> rowBucket;
  for (const auto& row : rows) {
    const auto* w = wordsOf(row.rowid);
    rowBucket.push_back({row.rowid, VoiceRecut::majorityBucket(w ? w->front().start : row.at,
                                                               w ? w->back().end : row.at, joined)});
  }
  const auto counts = naming_ ? naming_(meeting, joined, rows, words, rowBucket, true) : std::nullopt;
  if (!counts) return;
  Trace::log(diarizeTag, [&] {
    const std::string guard = counts->stampsDropped
                                  ? std::to_string(*counts->stampsDropped) + " dropped for want of a roster name, m:1547"
                                  : std::string("glow guard stood down");
    return "name again — " + std::to_string(joined.size()) + " banked bucket(s), " + std::to_string(counts->stamps) +
           " " + counts->stampSource + " stamp(s) (" + guard + ") named " + std::to_string(counts->named) +
           " them-row(s) for " + meeting + " [m:625 hierarchy: " + std::to_string(counts->witnessed) +
           " by WITNESS, " + std::to_string(counts->badgeNamed) + " by BADGE DIRECT, " + std::to_string(counts->voted) +
           " by VOTE, " + std::to_string(counts->eliminated) + " by ELIMINATION (m:635), roster " +
           std::to_string(counts->structuralRoster) +
           " name(s)]; no helper, no audio, no burn, done marker untouched";
  });
}

void DiarizePass::startScrapNameRepair(const std::shared_ptr<SerialLane>& on, DataReader& reading) {
  if (hop_.queue && hop_.queue == on) {
    Trace::log(diarizeTag, [&] {
      return "scrap-name repair REFUSED — it was handed '" + on->label() +
             "', which is the very queue its store writes hop onto; running there would dispatch_sync onto the "
             "current queue and crash the daemon on the first write. It needs a lane of its OWN (m:1029). Not "
             "started.";
    });
    return;
  }
  on->async([pass = *this, &reading]() mutable { pass.repairScrapNames(reading); });
}

void DiarizePass::repairScrapNames(DataReader& reading) {
  if (hop_.onItsOwnLane()) {
    Trace::log(diarizeTag, [&] {
      return "scrap-name repair REFUSED — this pass hops its writes onto '" + hop_.queue->label() +
             "' and is being run ON that queue; the first write would dispatch_sync onto the current queue and "
             "crash. Nothing was written and the marker was NOT laid, so the next boot retries (m:1029).";
    });
    return;
  }
  try {
    if (StoreLanes::tried(scrapRepairLane, [&] { return data_.setting(std::string(scrapRepairMarker)); })) return;
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return std::string("PERSIST FAILED — scrap-name repair marker read: ") + e.what(); });
    return;
  }
  std::vector<std::string> meetings;
  try {
    meetings = StoreLanes::tried(scrapRepairLane, [&] { return reading.corpusMeetings(); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return std::string("PERSIST FAILED — scrap-name repair meeting list: ") + e.what(); });
    return;
  }
  if (meetings.empty()) {
    Trace::log(diarizeTag, [] {
      return std::string(
          "scrap-name repair (m:1547) stood down — the corpus answered NO meetings; the marker stays unlaid and the "
          "next boot walks again");
    });
    return;
  }

  std::int64_t repaired = 0, blanked = 0;
  for (const auto& meeting : meetings) {
    if (!doneOrUnknownFalse(data_, meeting)) continue;
    std::set<std::string> keys;
    try {
      for (const auto& n : SelfNameGap::structural(data_.nameRoster(meeting)))
        if (auto k = NameCensus::normKey(n); !k.empty()) keys.insert(std::move(k));
    } catch (const std::exception&) {
    }
    if (keys.empty()) continue;
    std::vector<ThemBucketRow> rows;
    try {
      rows = StoreLanes::tried(scrapRepairLane, [&] { return data_.themBucketRows(meeting); });
    } catch (const std::exception& e) {
      Trace::log("store", [&] {
        return "PERSIST FAILED — scrap-name repair rows for " + meeting + ": " + e.what();
      });
      continue;
    }
    std::vector<SpeakerAssignment> blanks;
    for (const auto& r : rows)
      if (r.speaker && !keys.count(NameCensus::normKey(*r.speaker))) blanks.push_back({r.rowid, std::nullopt});
    if (blanks.empty()) continue;
    if (!DiarizeClaim::take(&data_, meeting)) {
      Trace::log(diarizeTag, [&] { return "scrap-name repair stood down for " + meeting + " — a diarize holds the claim"; });
      continue;
    }
    std::int64_t n = 0;
    try {
      ClaimHold hold{&data_, meeting};
      n = StoreLanes::tried(scrapRepairLane,
                            [&] { return hop_.run([&] { return data_.setUtteranceSpeakers(meeting, blanks); }); });
    } catch (const std::exception& e) {
      Trace::log("store", [&] {
        return "PERSIST FAILED — scrap-name repair blank for " + meeting + ": " + e.what();
      });
      continue;
    }
    Trace::log(diarizeTag, [&] {
      return "scrap-name repair — blanked " + std::to_string(n) + " them-row(s) of " + std::to_string(rows.size()) +
             " for " + meeting + ": their speaker was in no tile or panel sighting this meeting ever took (m:1547)";
    });
    ++repaired;
    blanked += n;
    nameAgain(meeting);
  }
  try {
    StoreLanes::tried(scrapRepairLane,
                      [&] { hop_.run([&] { data_.putSetting(std::string(scrapRepairMarker), "1"); }); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return std::string("PERSIST FAILED — scrap-name repair marker write: ") + e.what(); });
  }
  Trace::log(diarizeTag, [&] {
    return "scrap-name repair (m:1547, one time) — walked " + std::to_string(meetings.size()) +
           " meeting(s), repaired " + std::to_string(repaired) + ", blanked " + std::to_string(blanked) +
           " them-row(s); the naming layers re-named them from each meeting's own roster. No helper, no audio, no "
           "done marker touched.";
  });
}

}  // namespace quorvan::engine
