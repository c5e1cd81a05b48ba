// Recordings and pen audio: the segment rows of a meeting's streams and their
// transcription states, the segment audio in the meeting's pen database, and the
// start-up recovery of segments cut off mid-transcription. A state change that
// leaves every segment final rewrites the meeting's roll-up in the same write.
#include <string>

#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngine/Data/PenWorkRoot.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"

namespace quorvan::store {

using engine::RecordingState;
using sql::Connection;
using sql::Row;

void EncryptedDataStore::startSegment(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                      double anchorEpoch, double anchorMono) {
  if (!engine::Transcript::isStream(stream)) throw engine::TranscriptWriteError::invalidStream(stream);
  db().write([&](Connection& c) {
    c.execute(
        "INSERT OR IGNORE INTO recording (meeting, stream, segment, state, anchor_epoch, anchor_mono, attempts) "
        "VALUES (?, ?, ?, 'recorded', ?, ?, 0)",
        {meeting, stream, segment, anchorEpoch, anchorMono});
  });
}

void EncryptedDataStore::setRecordingState(const std::string& meeting, const std::string& stream,
                                           std::int64_t segment, RecordingState state) {
  db().write([&](Connection& c) {
    c.execute("UPDATE recording SET state = ? WHERE meeting = ? AND stream = ? AND segment = ?",
              {std::string(json::rawText(state)), meeting, stream, segment});
    meetings::refreshRowIfEnded(c, meeting);
  });
}

void EncryptedDataStore::markSegmentVerified(const std::string& meeting, const std::string& stream,
                                             std::int64_t segment) {
  db().write([&](Connection& c) {
    c.execute("UPDATE recording SET state = 'verified' WHERE meeting = ? AND stream = ? AND segment = ?",
              {meeting, stream, segment});
    meetings::refreshRowIfEnded(c, meeting);
  });
  pen().burn(meeting, stream, segment);
  if (stream == engine::Transcript::meStream) {
    pen().burn(meeting, std::string(engine::Transcript::cleanedMicStream), segment);
  }
}

void EncryptedDataStore::markSegmentFailed(const std::string& meeting, const std::string& stream,
                                           std::int64_t segment) {
  std::int64_t attempts = db().write([&](Connection& c) {
    c.execute("UPDATE recording SET attempts = attempts + 1 WHERE meeting = ? AND stream = ? AND segment = ?",
              {meeting, stream, segment});
    std::int64_t n = c.scalar<std::int64_t>(
                          "SELECT attempts FROM recording WHERE meeting = ? AND stream = ? AND segment = ?",
                          {meeting, stream, segment})
                         .value_or(0);
    c.execute("UPDATE recording SET state = ? WHERE meeting = ? AND stream = ? AND segment = ?",
              {n < engine::Transcript::attemptsCap ? "failed" : "failed_permanent", meeting, stream, segment});
    meetings::refreshRowIfEnded(c, meeting);
    return n;
  });
  if (attempts >= engine::Transcript::attemptsCap) {
    engine::Trace::log("transcribe", [&] {
      return "transcript segment " + meeting + "/" + stream + "/" + std::to_string(segment) + " failed_permanent at " +
             std::to_string(attempts) + " attempts — audio retained";
    });
  }
}

void EncryptedDataStore::recoverInterruptedRecordings() {
  db().write([&](Connection& c) { c.execute("UPDATE recording SET state = 'recorded' WHERE state = 'transcribing'"); });
  pen().clearWork();
  auto removed = engine::PenWorkRoot::sweepAbandoned(3600, engine::WallClock::now().seconds, pen().ownedRoot());
  if (removed > 0) {
    engine::Trace::log("transcribe",
          [&] { return "boot sweep — removed " + std::to_string(removed) + " abandoned pen work root(s)"; });
  }
}

std::vector<RecordingState> EncryptedDataStore::recordingStates(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<RecordingState> out;
    for (const auto& word : c.column<std::string>("SELECT state FROM recording WHERE meeting = ?", {meeting})) {
      if (auto s = json::fromRawText<RecordingState>(word)) out.push_back(*s);
    }
    return out;
  });
}

std::optional<std::int64_t> EncryptedDataStore::lastSegment(const std::string& meeting) {
  return db().read([&](Connection& c) {
    return c.scalar<std::int64_t>("SELECT MAX(segment) FROM recording WHERE meeting = ?", {meeting});
  });
}

std::optional<engine::RecordingRow> EncryptedDataStore::recording(const std::string& meeting,
                                                                  const std::string& stream, std::int64_t segment) {
  return db().read([&](Connection& c) -> std::optional<engine::RecordingRow> {
    auto r = c.queryOne(
        "SELECT state, anchor_epoch, anchor_mono, attempts FROM recording WHERE meeting = ? AND stream = ? AND "
        "segment = ?",
        {meeting, stream, segment});
    if (!r) return std::nullopt;
    // A state word outside the five reads as no row: the store never writes one.
    auto state = json::fromRawText<RecordingState>(r->get<std::string>("state"));
    if (!state) return std::nullopt;
    return engine::RecordingRow{*state, r->get<double>("anchor_epoch"), r->get<double>("anchor_mono"),
                                r->get<std::int64_t>("attempts")};
  });
}

std::vector<engine::SegmentAnchor> EncryptedDataStore::themSegments(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<engine::SegmentAnchor> out;
    c.forEach("SELECT segment, anchor_epoch FROM recording WHERE meeting = ? AND stream = 'them' ORDER BY segment",
              {meeting}, [&](const Row& r) { out.push_back({r.get<std::int64_t>(0), r.get<double>(1)}); });
    return out;
  });
}

std::vector<engine::RecordingRef> EncryptedDataStore::pendingRecordings(std::int64_t limit) {
  return db().read([&](Connection& c) {
    std::vector<engine::RecordingRef> out;
    c.forEach(
        "SELECT meeting, stream, segment, state, attempts FROM recording WHERE state = 'recorded' OR "
        "(state = 'failed' AND attempts < ?) ORDER BY anchor_epoch LIMIT ?",
        {engine::Transcript::attemptsCap, limit}, [&](const Row& r) {
          auto state = json::fromRawText<RecordingState>(r.get<std::string>("state"));
          if (!state) return;
          out.push_back({r.get<std::string>("meeting"), r.get<std::string>("stream"), r.get<std::int64_t>("segment"),
                         *state, r.get<std::int64_t>("attempts")});
        });
    return out;
  });
}

std::int64_t EncryptedDataStore::failedPermanentRecordingCount() {
  return db().read([&](Connection& c) {
    return c.scalar<std::int64_t>("SELECT COUNT(*) FROM recording WHERE state = 'failed_permanent'").value_or(0);
  });
}

void EncryptedDataStore::putPenAudio(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                     const engine::Bytes& audio) {
  pen().put(meeting, stream, segment, audio);
}

std::optional<engine::Bytes> EncryptedDataStore::penAudio(const std::string& meeting, const std::string& stream,
                                                          std::int64_t segment) {
  return pen().get(meeting, stream, segment);
}

std::string EncryptedDataStore::penWorkPath() { return pen().workPath(); }

}  // namespace quorvan::store
