// Naming evidence of the in-memory store: glow and badge stamps, badge lane modes, the
// glow roster and name sightings, keyed by meeting. A never-tracked name never enters
// the evidence (a badge stamp keeps its instant with an empty name).
#include <algorithm>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

namespace {
bool byAtThenName(const NameStamp& a, const NameStamp& b) {
  if (a.at.seconds != b.at.seconds) return a.at < b.at;
  return a.name < b.name;
}
bool sightingOrder(const NameSighting& a, const NameSighting& b) {
  if (a.at.seconds != b.at.seconds) return a.at < b.at;
  if (a.name != b.name) return a.name < b.name;
  return json::rawText(a.source) < json::rawText(b.source);
}
}  // namespace

std::vector<NameStamp> InMemoryDataStore::glowStamps(const std::string& meeting) {
  Guard g(lock_);
  auto it = glowStampRows_.find(meeting);
  if (it == glowStampRows_.end()) return {};
  std::vector<NameStamp> out = it->second;
  std::stable_sort(out.begin(), out.end(), [](const NameStamp& a, const NameStamp& b) { return a.at < b.at; });
  return out;
}

void InMemoryDataStore::appendGlowStamp(const std::string& meeting, Instant at, const std::string& name) {
  Guard g(lock_);
  if (neverTrackSet_.count(name)) return;
  glowStampRows_[meeting].push_back(NameStamp{at, name});
}

std::vector<NameStamp> InMemoryDataStore::badgeStamps(const std::string& meeting) {
  Guard g(lock_);
  auto it = badgeStampRows_.find(meeting);
  if (it == badgeStampRows_.end()) return {};
  std::vector<NameStamp> out = it->second;
  std::stable_sort(out.begin(), out.end(), byAtThenName);
  return out;
}

void InMemoryDataStore::appendBadgeStamps(const std::string& meeting, const std::vector<NameStamp>& stamps) {
  if (stamps.empty()) return;
  Guard g(lock_);
  auto& list = badgeStampRows_[meeting];
  for (const auto& s : stamps)
    list.push_back(NameStamp{s.at, !s.name.empty() && neverTrackSet_.count(s.name) ? std::string() : s.name});
}

std::optional<std::string> InMemoryDataStore::badgeLaneMode(const std::string& meeting) {
  Guard g(lock_);
  if (auto it = badgeLaneModes_.find(meeting); it != badgeLaneModes_.end()) return it->second;
  return std::nullopt;
}

void InMemoryDataStore::setBadgeLaneMode(const std::string& meeting, const std::string& mode) {
  Guard g(lock_);
  badgeLaneModes_[meeting] = mode;
}

bool InMemoryDataStore::namingQuarantined(const std::string& meeting) {
  Guard g(lock_);
  return namingQuarantineSet_.count(meeting) > 0;
}

void InMemoryDataStore::addGlowRosterName(const std::string& meeting, const std::string& name) {
  Guard g(lock_);
  if (neverTrackSet_.count(name)) return;
  glowRosterRows_[meeting].insert(name);
}

std::vector<std::string> InMemoryDataStore::glowRoster(const std::string& meeting) {
  Guard g(lock_);
  auto it = glowRosterRows_.find(meeting);
  if (it == glowRosterRows_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void InMemoryDataStore::appendNameSighting(const std::string& meeting, const std::string& name, Instant at,
                                           NameSightingSource source) {
  appendNameSightings(meeting, {NameSighting{at, name, source}});
}

void InMemoryDataStore::appendNameSightings(const std::string& meeting, const std::vector<NameSighting>& sightings) {
  if (sightings.empty()) return;
  Guard g(lock_);
  auto& list = nameSightingRows_[meeting];
  for (const auto& s : sightings) {
    if (neverTrackSet_.count(s.name)) {
      namingQuarantineSet_.insert(meeting);
      continue;
    }
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
  }
}

std::vector<NameSighting> InMemoryDataStore::nameSightings(const std::string& meeting) {
  Guard g(lock_);
  auto it = nameSightingRows_.find(meeting);
  if (it == nameSightingRows_.end()) return {};
  std::vector<NameSighting> out = it->second;
  std::stable_sort(out.begin(), out.end(), sightingOrder);
  return out;
}

std::vector<RosterEntry> InMemoryDataStore::nameRoster(const std::string& meeting) {
  const std::vector<NameSighting> sightings = nameSightings(meeting);
  return inmem::roster(sightings);
}

}  // namespace quorvan::engine
