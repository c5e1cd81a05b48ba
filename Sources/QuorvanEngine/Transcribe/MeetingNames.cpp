#include "QuorvanEngine/Transcribe/MeetingNames.h"

#include <algorithm>
#include <set>

#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Transcribe/NameCensus.h"

namespace quorvan::engine {

std::string MeetingNames::key(std::string_view name) { return NameCensus::normKey(name); }

std::optional<std::string> MeetingNames::structural(std::string_view line) {
  return NameCensus::glowName(text::trimmed(line));
}

std::vector<RosterEntry> MeetingNames::roster(const std::vector<NameSighting>& sightings) {
  std::map<std::string, RosterEntry> byName;
  std::map<std::string, std::set<NameSightingSource>> sources;
  for (const auto& s : sightings) {
    auto [it, fresh] = byName.try_emplace(s.name);
    RosterEntry& e = it->second;
    if (fresh) {
      e.name = s.name;
      e.first = s.at;
      e.last = s.at;
    }
    e.sightings += 1;
    if (s.at < e.first) e.first = s.at;
    if (s.at > e.last) e.last = s.at;
    sources[s.name].insert(s.source);
  }
  std::vector<RosterEntry> out;
  for (auto& [name, e] : byName) {
    for (auto src : {NameSightingSource::glow, NameSightingSource::tile, NameSightingSource::panel,
                     NameSightingSource::frame})
      if (sources[name].count(src)) e.sources.push_back(src);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> MeetingNames::onFrameText(std::string_view text, const std::vector<std::string>& known) {
  std::vector<std::string> lines;
  std::string cur;
  for (char32_t c : text::scalars(text)) {
    if (text::isLineBreak(c)) {
      if (!cur.empty()) lines.push_back(std::move(cur));
      cur.clear();
    } else {
      text::appendScalar(cur, c);
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return onFrame(lines, known);
}

std::vector<std::string> MeetingNames::onFrame(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& known) {
  if (known.empty() || lines.empty()) return {};
  std::map<std::string, std::string> spelling;  // key -> first known spelling
  std::vector<std::string> keys;
  for (const auto& name : known) {
    auto k = key(name);
    if (k.empty() || spelling.count(k)) continue;
    spelling.emplace(k, name);
    keys.push_back(std::move(k));
  }
  std::set<std::string> seen;
  for (const auto& line : lines) {
    const auto cs = text::scalars(line);
    const auto first = std::find_if(cs.begin(), cs.end(), [](char32_t c) {
      return !text::isSpaceOrTab(c) && !text::isLineBreak(c);
    });
    if (first == cs.end() || !text::isLetter(*first)) continue;
    std::string head;
    text::appendScalar(head, *first);
    if (text::lower(head) == head) continue;  // not an upper-case letter
    const auto name = structural(line);
    if (!name) continue;
    if (auto k = key(*name); spelling.count(k)) seen.insert(std::move(k));
  }
  std::vector<std::string> out;
  for (const auto& k : keys)
    if (seen.count(k)) out.push_back(spelling[k]);
  return out;
}

void MeetingNameBook::learn(const std::string& meeting, std::string_view name) {
  const auto clean = NameCensus::glowName(text::trimmed(name));
  if (!clean) return;
  auto k = NameCensus::normKey(*clean);
  if (k.empty()) return;
  std::lock_guard<std::mutex> g(lock_);
  auto& page = byMeeting_[meeting];
  if (page.byKey.count(k) || page.order.size() >= MeetingNames::bookCap) return;
  page.byKey.emplace(std::move(k), *clean);
  page.order.push_back(*clean);
}

std::vector<std::string> MeetingNameBook::known(const std::string& meeting) const {
  std::lock_guard<std::mutex> g(lock_);
  const auto it = byMeeting_.find(meeting);
  return it == byMeeting_.end() ? std::vector<std::string>{} : it->second.order;
}

void MeetingNameBook::forget(const std::string& meeting) {
  std::lock_guard<std::mutex> g(lock_);
  byMeeting_.erase(meeting);
}

}  // namespace quorvan::engine
