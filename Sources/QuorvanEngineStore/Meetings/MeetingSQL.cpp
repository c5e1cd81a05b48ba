#include "QuorvanEngineStore/Meetings/MeetingSQL.h"

#include <sstream>

#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace quorvan::store::meetings {

using engine::Instant;
using sql::Connection;
using sql::Row;

const std::string meetingLinesSQL =
    "SELECT at, stream, speaker, rowid FROM utterance_meeting WHERE meeting = ? ORDER BY at, rowid";
const std::string utterancePageKeysSQL =
    "SELECT rowid FROM utterance_meeting WHERE meeting = ? ORDER BY at, rowid LIMIT ?";
const std::string utterancePageKeysAfterSQL =
    "SELECT rowid FROM utterance_meeting WHERE meeting = ? AND (at > ? OR (at = ? AND rowid > ?)) "
    "ORDER BY at, rowid LIMIT ?";

const std::string& meetingRealSQL() {
  static const std::string sql = [] {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << "started IS NOT NULL AND (ended - started) >= " << engine::Transcript::meetingFloorSeconds << " AND "
      << "(speakers >= " << engine::Transcript::meetingFloorSpeakers << " OR (speakers >= " << 1 << " "
      << "AND me_lines >= 1 AND unnamed_far_lines >= " << engine::Transcript::meetingFloorUnnamedFarLines << "))";
    return s.str();
  }();
  return sql;
}

const std::string& meetingCountSQL() {
  static const std::string sql = "SELECT COUNT(*) FROM meeting WHERE " + meetingRealSQL();
  return sql;
}

const std::string& meetingBriefSQL() {
  static const std::string sql =
      "SELECT meeting, started, ended, utterances, attendees, unnamed_far_lines FROM meeting WHERE " +
      meetingRealSQL();
  return sql;
}

std::vector<engine::MeetingLine> meetingLines(Connection& c, const std::string& meeting) {
  std::vector<engine::MeetingLine> out;
  StoreColumns::eachReadable(c, "utterance_meeting", meetingLinesSQL, {meeting}, [&](const Row& r) {
    out.push_back({Instant(r.get<double>(0)), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
                   r.get<std::int64_t>(3)});
  });
  return out;
}

void writeMeetingRollup(Connection& c, const std::string& meeting,
                        const std::optional<engine::MeetingRollup::Rollup>& rollup, Instant derivedAt) {
  if (rollup) {
    std::string attendees = Json(rollup->attendees).dump();
    c.execute(
        "INSERT INTO meeting (meeting, started, ended, utterances, speakers, attendees, derived_at, "
        "unnamed_far_lines, me_lines) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(meeting) DO UPDATE SET "
        "started = excluded.started, ended = excluded.ended, utterances = excluded.utterances, "
        "speakers = excluded.speakers, attendees = excluded.attendees, derived_at = excluded.derived_at, "
        "unnamed_far_lines = excluded.unnamed_far_lines, me_lines = excluded.me_lines",
        {meeting, rollup->started.seconds, rollup->ended.seconds, rollup->utterances, rollup->speakers, attendees,
         derivedAt.seconds, rollup->unnamedFarLines, rollup->meLines});
    return;
  }
  if (c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM utterance_text WHERE meeting = ?)", {meeting}).value_or(false)) {
    throw engine::TranscriptWriteError::unbackfilledSidecar(meeting);
  }
  c.execute("DELETE FROM meeting WHERE meeting = ? AND title IS NULL", {meeting});
  c.execute(
      "UPDATE meeting SET started = NULL, ended = NULL, utterances = NULL, speakers = NULL, attendees = NULL, "
      "derived_at = NULL, unnamed_far_lines = NULL, me_lines = NULL WHERE meeting = ?",
      {meeting});
}

void rewriteMeetingRollup(Connection& c, const std::string& meeting) {
  writeMeetingRollup(c, meeting, engine::MeetingRollup::fold(meetingLines(c, meeting)), engine::WallClock::now());
}

void refreshRowIfEnded(Connection& c, const std::string& meeting) {
  std::vector<engine::RecordingState> states;
  for (const auto& word : c.column<std::string>("SELECT state FROM recording WHERE meeting = ?", {meeting})) {
    if (auto s = json::fromRawText<engine::RecordingState>(word)) states.push_back(*s);
  }
  if (!engine::meetingEnded(states)) return;
  rewriteMeetingRollup(c, meeting);
}

}  // namespace quorvan::store::meetings
