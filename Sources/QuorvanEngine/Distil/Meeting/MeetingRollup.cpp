#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace quorvan::engine {

namespace {

// Trims the space character only, as SQL's TRIM does.
std::string_view sqlTrim(std::string_view s) {
  auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool named(const MeetingLine& line) { return line.speaker && !sqlTrim(*line.speaker).empty(); }

}  // namespace

std::optional<MeetingRollup::Rollup> MeetingRollup::fold(const std::vector<MeetingLine>& lines) {
  if (lines.empty()) return std::nullopt;
  Rollup r;
  r.started = lines.front().at;
  r.ended = lines.front().at;
  for (const auto& l : lines) {
    if (l.at < r.started) r.started = l.at;
    if (l.at > r.ended) r.ended = l.at;
  }
  r.utterances = static_cast<std::int64_t>(lines.size());
  r.speakers = speakerCount(lines);
  r.attendees = attendees(lines);
  r.unnamedFarLines = unnamedFarLines(lines);
  r.meLines = meLines(lines);
  return r;
}

std::int64_t MeetingRollup::speakerCount(const std::vector<MeetingLine>& lines) {
  std::set<std::string_view> names;
  for (const auto& l : lines)
    if (named(l)) names.insert(sqlTrim(*l.speaker));
  return static_cast<std::int64_t>(names.size());
}

std::vector<std::string> MeetingRollup::attendees(const std::vector<MeetingLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.stream != "them" || !named(l)) continue;
    if (std::find(out.begin(), out.end(), *l.speaker) == out.end()) out.push_back(*l.speaker);
  }
  return out;
}

std::int64_t MeetingRollup::unnamedFarLines(const std::vector<MeetingLine>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const MeetingLine& l) { return l.stream == "them" && !named(l); });
}

std::int64_t MeetingRollup::meLines(const std::vector<MeetingLine>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const MeetingLine& l) { return l.stream == "me"; });
}

}  // namespace quorvan::engine
