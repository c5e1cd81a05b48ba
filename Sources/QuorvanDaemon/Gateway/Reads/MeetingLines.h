// MeetingLines: how the meeting reads write spoken lines and lengths of time for
// agents: numbered anonymous voices, one line per utterance, the named attendees and
// "1h02m"-style durations. The read door's meeting handlers call these.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/StoreRecords.h"

namespace quorvan::daemon::MeetingLines {

// "Speaker 1", "Speaker 2"... by 1-based position; a bucket listed twice keeps its last.
std::map<std::string, std::string> speakerNMap(const std::vector<std::string>& buckets);
// "<label>: <text>" with line breaks as spaces; the label is the speaker, else the
// bucket's label, else "You" for the "me" stream, else "Unknown". With times, the
// local "HH:mm:ss" and a space come first.
std::string transcriptLine(const engine::Utterance& utterance, const std::map<std::string, std::string>& speakerN,
                           bool times);
// The named attendees the meeting roll-up derives from these lines.
std::vector<std::string> namedSpeakers(const std::vector<engine::Utterance>& utterances);
// "59s", "10m", "1h02m".
std::string duration(std::int64_t seconds);

}  // namespace quorvan::daemon::MeetingLines
