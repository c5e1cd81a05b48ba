// Lifecycle of the in-memory store: prune before a horizon, delete one moment, wipe
// the captured record, forget a person or entity everywhere; and the census reads
// (storage, counts, cards).
#include <algorithm>
#include <charconv>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"

namespace quorvan::engine {

void InMemoryDataStore::removeMomentRows(std::int64_t id) {
  rows_.erase(id);
  texts_.erase(id);
  boxes_.erase(id);
  cleanRows_.erase(id);
  entitiesByID_.erase(id);
  sightingsByID_.erase(id);
  sessionByID_.erase(id);
  frames_.erase(id);
  momentSliceRows_.erase(id);
  revByID_.erase(id);
}

void InMemoryDataStore::deleteMoment(std::int64_t id) {
  Guard g(lock_);
  record(deleted_, id);
  removeMomentRows(id);
}

void InMemoryDataStore::prune(Instant olderThan, const LedgerInvalidation&) {
  const double h = olderThan.seconds;
  std::set<std::string> lostLines;
  {
    Guard g(lock_);
    for (const auto& r : utteranceRows_)
      if (r.at.seconds < h) lostLines.insert(r.meeting);
    std::vector<std::int64_t> old;
    for (const auto& [id, m] : rows_)
      if (m.at.seconds < h) old.push_back(id);
    for (auto id : old) removeMomentRows(id);
    std::erase_if(utteranceRows_, [&](const UttRow& r) { return r.at.seconds < h; });
    std::erase_if(transcriptLines_, [&](const auto& line) { return line.second.second < h; });
    std::set<std::string> withLines;
    for (const auto& r : utteranceRows_) withLines.insert(r.meeting);
    for (const auto& [m, list] : nameSightingRows_)
      if (withLines.count(m) &&
          std::any_of(list.begin(), list.end(), [&](const NameSighting& s) { return s.at.seconds < h; }))
        namingQuarantineSet_.insert(m);
    for (auto& [m, list] : nameSightingRows_) std::erase_if(list, [&](const NameSighting& s) { return s.at.seconds < h; });
    for (auto& [m, list] : badgeStampRows_) std::erase_if(list, [&](const NameStamp& s) { return s.at.seconds < h; });
    for (auto& [m, list] : bucketSpanRows_) {
      std::vector<BucketSpanRow> kept;
      for (auto s : list) {
        if (s.end < h) continue;
        if (s.start < h) s.start = h;
        if (s.start >= s.end) continue;
        kept.push_back(s);
      }
      list = std::move(kept);
    }
    std::erase_if(namingQuarantineSet_, [&](const std::string& m) { return !withLines.count(m); });
    std::erase_if(badgeLaneModes_, [&](const auto& e) { return !withLines.count(e.first); });
    for (auto it = recordingRows_.begin(); it != recordingRows_.end();) {
      if (it->second.anchorEpoch < h) {
        penBlobs_.erase(it->first);
        it = recordingRows_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(meetingTitleRows_, [&](const auto& e) { return !withLines.count(e.first); });
    std::erase_if(meetingDerivedRows_, [&](const auto& e) { return !withLines.count(e.first); });
  }
  refreshRollups(lostLines);
}

void InMemoryDataStore::wipe() {
  Guard g(lock_);
  rows_.clear();
  texts_.clear();
  boxes_.clear();
  cleanRows_.clear();
  entitiesByID_.clear();
  sightingsByID_.clear();
  sessionByID_.clear();
  frames_.clear();
  reelTextRows_.clear();
  utteranceRows_.clear();
  penBlobs_.clear();
  recordingRows_.clear();
  meetingDepthRows_.clear();
  glowStampRows_.clear();
  badgeStampRows_.clear();
  badgeLaneModes_.clear();
  bucketSpanRows_.clear();
  glowRosterRows_.clear();
  nameSightingRows_.clear();
  namingQuarantineSet_.clear();
  diarizeDoneSet_.clear();
  diarizeAttempts_.clear();
  meetingTitleRows_.clear();
  meetingDerivedRows_.clear();
  clearPenWork();
  revByID_.clear();
  chapterRows_.clear();
  chapterLinks_.clear();
  chapterSubjectsByID_.clear();
  chapterDwellByID_.clear();
  entities_.clear();
  entityEdges_.clear();
  affinities_.clear();
  entityStats_.clear();
  persons_.clear();
  bindings_.clear();
  nameLabels_.clear();
  merges_.clear();
  maybes_.clear();
  trackers_.clear();
  aliases_.clear();
  minedTitleRows_.clear();
  rearmedMinedRefs_.clear();
  folderRepoRows_.clear();
  sessionFactRows_.clear();
  momentSliceRows_.clear();
}

void InMemoryDataStore::forget(const std::string& id) {
  std::set<std::string> lostLines;
  {
    Guard g(lock_);
    // 1-2: the names that match: the identifier and its labels, exactly.
    std::set<std::string> labels;
    if (auto it = nameLabels_.find(id); it != nameLabels_.end())
      for (const auto& [label, source] : it->second) labels.insert(label);
    auto matches = [&](const std::string& name) { return name == id || labels.count(name) > 0; };
    // 3: lines spoken by them.
    std::erase_if(utteranceRows_, [&](const UttRow& r) {
      if (r.speaker && matches(*r.speaker)) {
        lostLines.insert(r.meeting);
        return true;
      }
      return false;
    });
    // 4: meetings named by evidence lose their spans; lane modes become "erased".
    std::set<std::string> named;
    for (const auto& [m, list] : glowStampRows_)
      for (const auto& s : list)
        if (matches(s.name)) named.insert(m);
    for (const auto& [m, list] : badgeStampRows_)
      for (const auto& s : list)
        if (matches(s.name)) named.insert(m);
    for (const auto& [m, list] : nameSightingRows_)
      for (const auto& s : list)
        if (matches(s.name)) named.insert(m);
    for (const auto& m : named) {
      bucketSpanRows_.erase(m);
      if (auto it = badgeLaneModes_.find(m); it != badgeLaneModes_.end())
        it->second = std::string(ActiveSpeakerBadge::laneErased);
    }
    // 5-7: glow stamps go, badge stamps lose the name, sightings go and quarantine.
    for (auto& [m, list] : glowStampRows_) std::erase_if(list, [&](const NameStamp& s) { return matches(s.name); });
    for (auto& [m, list] : badgeStampRows_)
      for (auto& s : list)
        if (matches(s.name)) s.name.clear();
    for (auto& [m, list] : nameSightingRows_) {
      const auto before = list.size();
      std::erase_if(list, [&](const NameSighting& s) { return matches(s.name); });
      if (list.size() != before) namingQuarantineSet_.insert(m);
    }
    // 8: the labels are never tracked again.
    neverTrackSet_.insert(labels.begin(), labels.end());
    // 9: the person records.
    persons_.erase(id);
    std::erase_if(bindings_, [&](const auto& e) { return e.second.person == id; });
    nameLabels_.erase(id);
    // 10-11: links to and from the identifier.
    entityEdges_.erase(id);
    for (auto& [src, edges] : entityEdges_) std::erase_if(edges, [&](const EntityEdge& e) { return e.dst == id; });
    for (auto& [c, links] : chapterLinks_) links.erase(id);
    // 12: the identifier itself.
    neverTrackSet_.insert(id);
    // 13: titles of meetings without lines, or holding the name in any letter case.
    std::set<std::string> withLines;
    for (const auto& r : utteranceRows_) withLines.insert(r.meeting);
    std::vector<std::string> needles;
    for (const auto& n : labels)
      if (auto low = text::lower(n); !low.empty()) needles.push_back(low);
    if (auto low = text::lower(id); !low.empty()) needles.push_back(low);
    std::erase_if(meetingTitleRows_, [&](const auto& e) {
      if (!withLines.count(e.first)) return true;
      const std::string title = text::lower(e.second.title);
      return std::any_of(needles.begin(), needles.end(),
                         [&](const std::string& n) { return title.find(n) != std::string::npos; });
    });
    // 14: roll-ups of meetings without lines, and of those that lost lines.
    std::erase_if(meetingDerivedRows_,
                  [&](const auto& e) { return !withLines.count(e.first) || lostLines.count(e.first); });
  }
  for (const auto& m : lostLines) notifyNeedsTitle(m);
  refreshRollups(lostLines);
}

// ---- census reads -----------------------------------------------------------------------------

std::int64_t InMemoryDataStore::storageBytes() {
  Guard g(lock_);
  return 0;
}

std::vector<DayCount> InMemoryDataStore::storageByDay() {
  Guard g(lock_);
  std::map<std::string, std::int64_t> days;
  for (const auto& [id, m] : rows_) days[WallClock::dayString(m.at)] += 1;
  std::vector<DayCount> out;
  for (const auto& [day, n] : days) out.push_back(DayCount{day, n});
  return out;
}

DistilCounts InMemoryDataStore::distilCounts() {
  Guard g(lock_);
  return DistilCounts{static_cast<std::int64_t>(entities_.size()), static_cast<std::int64_t>(chapterRows_.size()),
                      static_cast<std::int64_t>(persons_.size())};
}

std::optional<CardFields> InMemoryDataStore::card(const std::string& id, bool isEntity) {
  Guard g(lock_);
  if (isEntity) {
    if (id.starts_with("person:") || id.starts_with("maybe:")) {
      if (auto p = persons_.find(id); p != persons_.end())
        return CardFields{"person", std::nullopt, p->second, std::nullopt, std::nullopt, std::nullopt};
      if (auto m = maybes_.find(id); m != maybes_.end())
        return CardFields{"person", "maybe", m->second.label, std::nullopt, std::nullopt, std::nullopt};
      return std::nullopt;
    }
    auto e = entities_.find(id);
    if (e == entities_.end()) return std::nullopt;
    const Entity& en = e->second;
    return CardFields{inmem::displayKind(std::string(json::rawText(en.kind)), en.subKind), en.subKind, en.name,
                      std::nullopt, std::nullopt, en.locator};
  }
  // A decimal integer with an optional leading sign.
  std::string_view digits = id;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) value = -value;
  auto m = rows_.find(value);
  if (m == rows_.end()) return std::nullopt;
  std::string snippet = m->second.title;
  if (auto t = minedTitleRows_.find("m:" + std::to_string(value)); t != minedTitleRows_.end() && t->second.title)
    snippet = *t->second.title;
  return CardFields{"moment", std::string(json::rawText(m->second.focusState)), snippet, value, m->second.at,
                    std::nullopt};
}

}  // namespace quorvan::engine
