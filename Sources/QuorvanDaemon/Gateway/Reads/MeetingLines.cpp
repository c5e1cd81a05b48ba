#include "QuorvanDaemon/Gateway/Reads/MeetingLines.h"

#include <cstdio>

#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon::MeetingLines {

std::map<std::string, std::string> speakerNMap(const std::vector<std::string>& buckets) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < buckets.size(); ++i) out[buckets[i]] = "Speaker " + std::to_string(i + 1);
  return out;
}

std::string transcriptLine(const engine::Utterance& u, const std::map<std::string, std::string>& speakerN,
                           bool times) {
  std::string text = u.text;
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::string label;
  if (u.speaker) {
    label = *u.speaker;
  } else if (auto it = u.bucket ? speakerN.find(*u.bucket) : speakerN.end(); it != speakerN.end()) {
    label = it->second;
  } else {
    label = u.stream == "me" ? "You" : "Unknown";
  }
  std::string line = label + ": " + text;
  if (times) line = engine::WallClock::hhmmss(u.at) + " " + line;
  return line;
}

std::vector<std::string> namedSpeakers(const std::vector<engine::Utterance>& utterances) {
  std::vector<engine::MeetingLine> lines;
  lines.reserve(utterances.size());
  for (const auto& u : utterances) lines.push_back({u.at, u.stream, u.speaker, u.rowid});
  return engine::MeetingRollup::attendees(lines);
}

std::string duration(std::int64_t s) {
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  char minutes[8];
  std::snprintf(minutes, sizeof minutes, "%02d", static_cast<int>((s % 3600) / 60));
  return std::to_string(s / 3600) + "h" + minutes + "m";
}

}  // namespace quorvan::daemon::MeetingLines
