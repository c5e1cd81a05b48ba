#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanFoundations/WallClock.h"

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

std::optional<std::string> MeetingRollup::name(const std::optional<std::string>& speaker) {
  if (!speaker) return std::nullopt;
  const auto t = sqlTrim(*speaker);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<std::string> MeetingRollup::displayNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    const std::string t(sqlTrim(n));
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

MeetingRollup::MeetingRollup(DataStore& store, DataReader& reader, std::function<Instant()> now)
    : store_(store), reader_(reader), now_(std::move(now)) {}

std::optional<MeetingRollup::Rollup> MeetingRollup::derive(const std::string& meeting) {
  return fold(reader_.meetingLines(meeting));
}

void MeetingRollup::refresh(const std::string& meeting) {
  const auto rollup = derive(meeting);
  store_.putMeetingRollup(meeting, rollup, now_());
}

void refreshMeetingRow(DataStore& store, DataReader& reader, const std::string& meeting) {
  MeetingRollup(store, reader, [] { return WallClock::now(); }).refresh(meeting);
}

void refreshMeetingRows(DataStore& store, DataReader& reader, const std::vector<std::string>& meetings) {
  for (const auto& m : meetings) refreshMeetingRow(store, reader, m);
}

}  // namespace quorvan::engine
