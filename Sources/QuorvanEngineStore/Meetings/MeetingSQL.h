// MeetingSQL: the meeting-table helpers that run inside a caller's open transaction:
// the per-meeting line list, the meeting-row writer and the refresh after a
// recording-state change. The store uses them all; the migrator reads meetingLines so
// its counts fold exactly as the store's. Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::store::meetings {

// "SELECT at, stream, speaker, rowid FROM utterance_meeting WHERE meeting = ? ORDER BY at, rowid"
extern const std::string meetingLinesSQL;
extern const std::string utterancePageKeysSQL;
extern const std::string utterancePageKeysAfterSQL;

// The real-meeting condition and the two statements built on it.
const std::string& meetingRealSQL();
const std::string& meetingCountSQL();
const std::string& meetingBriefSQL();

std::vector<engine::MeetingLine> meetingLines(sql::Connection& c, const std::string& meeting);

// Writes (with a roll-up) or clears (without) the derived half of a meeting's row.
// Clearing refuses with TranscriptWriteError::unbackfilledSidecar while the full-text
// line table still holds lines of the meeting.
void writeMeetingRollup(sql::Connection& c, const std::string& meeting,
                        const std::optional<engine::MeetingRollup::Rollup>& rollup, engine::Instant derivedAt);

// Folds the meeting's lines and writes them, stamped now.
void rewriteMeetingRollup(sql::Connection& c, const std::string& meeting);

// Rewrites the roll-up once every recorded segment of the meeting is final.
void refreshRowIfEnded(sql::Connection& c, const std::string& meeting);

}  // namespace quorvan::store::meetings
