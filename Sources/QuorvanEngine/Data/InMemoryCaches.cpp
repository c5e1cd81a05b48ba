// Learned caches and people of the in-memory store: trackers, aliases, mined titles,
// folder repositories, the user's own ids and names, the never-track list, and the
// person clusters (persons, strong ids, labels, merges, maybe persons).
#include <algorithm>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {
constexpr double kMiningWindowSeconds = 604800;  // seven days before the newest moment
}  // namespace

void InMemoryDataStore::putTracker(const std::string& key, const std::string& site, const std::string& kind,
                                   bool backfilled) {
  Guard g(lock_);
  trackers_[key] = TrackerRow{site, kind, backfilled};
}

std::optional<TrackerRow> InMemoryDataStore::tracker(const std::string& key) {
  Guard g(lock_);
  if (auto it = trackers_.find(key); it != trackers_.end()) return it->second;
  return std::nullopt;
}

void InMemoryDataStore::putAlias(const std::string& alias, const std::string& entity) {
  Guard g(lock_);
  aliases_[alias] = entity;
}

std::optional<std::string> InMemoryDataStore::alias(const std::string& alias) {
  Guard g(lock_);
  if (auto it = aliases_.find(alias); it != aliases_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> InMemoryDataStore::aliasOf(const std::string& a) { return alias(a); }

void InMemoryDataStore::putMinedTitle(const std::string& ref, std::int64_t upTo,
                                      const std::optional<std::string>& title) {
  Guard g(lock_);
  minedTitleRows_[ref] = MinedTitleRow{upTo, title};
  rearmedMinedRefs_.erase(ref);
}

std::map<std::string, MinedTitleRow> InMemoryDataStore::minedTitles() {
  Guard g(lock_);
  return minedTitleRows_;
}

void InMemoryDataStore::rearmMinedTitle(const std::string& ref) {
  Guard g(lock_);
  if (minedTitleRows_.count(ref)) rearmedMinedRefs_.insert(ref);
}

MinedTitleState InMemoryDataStore::minedTitle(std::int64_t id) {
  Guard g(lock_);
  auto it = minedTitleRows_.find("m:" + std::to_string(id));
  if (it == minedTitleRows_.end()) return MinedTitleState::notMined();
  if (it->second.title) return MinedTitleState::titled(*it->second.title);
  return MinedTitleState::abstained();
}

void InMemoryDataStore::putFolderRepos(const std::vector<FolderRepo>& repos) {
  Guard g(lock_);
  for (const auto& r : repos) folderRepoRows_[r.folder] = r.repo;
}

std::map<std::string, std::optional<RepoIdentity>> InMemoryDataStore::folderRepos() {
  Guard g(lock_);
  return folderRepoRows_;
}

void InMemoryDataStore::addSelfID(const std::string& strongID) {
  Guard g(lock_);
  selfIDset_.insert(strongID);
}

std::vector<std::string> InMemoryDataStore::selfIDs() {
  Guard g(lock_);
  return {selfIDset_.begin(), selfIDset_.end()};
}

void InMemoryDataStore::addSelfName(const std::string& name) {
  Guard g(lock_);
  if (std::find(selfNameList_.begin(), selfNameList_.end(), name) == selfNameList_.end())
    selfNameList_.push_back(name);
}

void InMemoryDataStore::setSelfNames(const std::vector<std::string>& names) {
  Guard g(lock_);
  selfNameList_.clear();
  for (const auto& n : names)
    if (std::find(selfNameList_.begin(), selfNameList_.end(), n) == selfNameList_.end()) selfNameList_.push_back(n);
}

std::vector<std::string> InMemoryDataStore::selfNames() {
  Guard g(lock_);
  return selfNameList_;
}

void InMemoryDataStore::addNeverTrack(const std::string& target) {
  Guard g(lock_);
  neverTrackSet_.insert(target);
}

std::vector<std::string> InMemoryDataStore::neverTracks() {
  Guard g(lock_);
  return {neverTrackSet_.begin(), neverTrackSet_.end()};
}

// ---- which moments wait for a mined title ------------------------------------------------------

double InMemoryDataStore::miningHorizon() const {
  double newest = 0;
  bool any = false;
  for (const auto& [id, m] : rows_)
    if (!any || m.at.seconds > newest) {
      newest = m.at.seconds;
      any = true;
    }
  return newest - kMiningWindowSeconds;
}

bool InMemoryDataStore::miningCandidate(const Moment& m, std::int64_t floor, const DelegateList& delegates,
                                        double horizon) const {
  if (m.focusState == FocusState::live || !texts_.count(m.id)) return false;
  const bool passesFloor = m.dwellAttended >= floor || (m.bundleID && delegates.byBundle.count(*m.bundleID)) ||
                           delegates.byName.count(text::lower(m.app)) ||
                           (m.bundleID && m.bundleID->starts_with(inmem::transcriptBundlePrefix()));
  if (!passesFloor) return false;
  const std::string ref = "m:" + std::to_string(m.id);
  if (rearmedMinedRefs_.count(ref)) return true;
  return !minedTitleRows_.count(ref) && m.at.seconds >= horizon;
}

std::vector<Moment> InMemoryDataStore::unminedLowSignal(std::int64_t floor, const DelegateList& delegates,
                                                        std::int64_t limit, std::int64_t offset) {
  Guard g(lock_);
  const double horizon = miningHorizon();
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_)
    if (miningCandidate(m, floor, delegates, horizon)) picked.push_back(&m);
  std::sort(picked.begin(), picked.end(), [](const Moment* a, const Moment* b) {
    if (a->at.seconds != b->at.seconds) return a->at > b->at;
    return a->id < b->id;
  });
  std::vector<Moment> out;
  const std::size_t skip = inmem::capOf(offset);
  for (std::size_t i = skip; i < picked.size() && out.size() < inmem::capOf(limit); ++i) out.push_back(*picked[i]);
  return out;
}

std::int64_t InMemoryDataStore::pendingMineCount(const std::string& chapter, std::int64_t floor,
                                                 const DelegateList& delegates,
                                                 const std::set<std::string>& skipApps) {
  Guard g(lock_);
  auto ch = chapterRows_.find(chapter);
  if (ch == chapterRows_.end()) return 0;
  const double horizon = miningHorizon();
  std::int64_t count = 0;
  for (auto id : ch->second.momentIDs) {
    auto it = rows_.find(id);
    if (it == rows_.end() || skipApps.count(it->second.app)) continue;
    if (miningCandidate(it->second, floor, delegates, horizon)) ++count;
  }
  return count;
}

std::vector<std::string> InMemoryDataStore::recentAppTexts(const std::string& app, std::int64_t limit) {
  Guard g(lock_);
  const double horizon = miningHorizon();
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_)
    if (m.app == app && m.focusState != FocusState::live && texts_.count(id) && m.at.seconds >= horizon)
      picked.push_back(&m);
  std::sort(picked.begin(), picked.end(), [](const Moment* a, const Moment* b) {
    if (a->at.seconds != b->at.seconds) return a->at > b->at;
    return a->id > b->id;
  });
  std::vector<std::string> out;
  for (const Moment* m : picked) {
    if (out.size() >= inmem::capOf(limit)) break;
    out.push_back(texts_.at(m->id));
  }
  return out;
}

// ---- person clusters -------------------------------------------------------------------------

void InMemoryDataStore::upsertPerson(const std::string& id, const std::string& display) {
  Guard g(lock_);
  ++personUpserts_;
  persons_[id] = display;
}

void InMemoryDataStore::bindStrongID(const std::string& strongID, const std::string& toPerson,
                                     const std::string& source) {
  Guard g(lock_);
  bindings_[strongID] = Binding{toPerson, source};
}

void InMemoryDataStore::addPersonName(const std::string& id, const std::string& label, const std::string& source) {
  Guard g(lock_);
  nameLabels_[id].insert({label, source});
}

void InMemoryDataStore::recordMerge(const std::string& loser, const std::string& winner,
                                    const std::string& evidence) {
  Guard g(lock_);
  merges_[loser] = PersonMergeRow{winner, evidence, false};
}

void InMemoryDataStore::undoMerge(const std::string& loser) {
  Guard g(lock_);
  if (auto it = merges_.find(loser); it != merges_.end()) it->second.tombstoned = true;
}

void InMemoryDataStore::upsertMaybe(const std::string& key, const std::string& label, Instant lastSeen) {
  Guard g(lock_);
  maybes_[key] = MaybePersonRow{label, lastSeen};
}

std::optional<std::string> InMemoryDataStore::person(const std::string& id) {
  Guard g(lock_);
  if (auto it = persons_.find(id); it != persons_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> InMemoryDataStore::personForStrongID(const std::string& strongID) {
  Guard g(lock_);
  if (auto it = bindings_.find(strongID); it != bindings_.end()) return it->second.person;
  return std::nullopt;
}

std::vector<StrongIDRow> InMemoryDataStore::strongIDs(const std::string& person) {
  Guard g(lock_);
  std::vector<StrongIDRow> out;
  for (const auto& [sid, b] : bindings_)
    if (b.person == person) out.push_back(StrongIDRow{sid, b.source});
  return out;
}

std::vector<PersonNameRow> InMemoryDataStore::personNames(const std::string& person) {
  Guard g(lock_);
  std::vector<PersonNameRow> out;
  if (auto it = nameLabels_.find(person); it != nameLabels_.end())
    for (const auto& [label, source] : it->second) out.push_back(PersonNameRow{label, source});
  return out;
}

std::optional<PersonMergeRow> InMemoryDataStore::personMerge(const std::string& loser) {
  Guard g(lock_);
  if (auto it = merges_.find(loser); it != merges_.end()) return it->second;
  return std::nullopt;
}

std::optional<MaybePersonRow> InMemoryDataStore::maybePerson(const std::string& key) {
  Guard g(lock_);
  if (auto it = maybes_.find(key); it != maybes_.end()) return it->second;
  return std::nullopt;
}

std::optional<Instant> InMemoryDataStore::lastSeenOf(const std::string& key) {
  Guard g(lock_);
  if (!key.starts_with("maybe:")) return std::nullopt;
  if (auto it = maybes_.find(key); it != maybes_.end()) return it->second.lastSeen;
  return std::nullopt;
}

std::vector<ScoredID> InMemoryDataStore::resolvePerson(const Match& match, std::int64_t limit) {
  if (match.string.empty()) return {};
  const std::string query = text::lower(match.text);
  Guard g(lock_);
  std::set<std::string> ids;
  for (const auto& [id, display] : persons_)
    if (text::lower(display).find(query) != std::string::npos) ids.insert(id);
  for (const auto& [id, labels] : nameLabels_)
    for (const auto& [label, source] : labels)
      if (text::lower(label).find(query) != std::string::npos) {
        ids.insert(id);
        break;
      }
  for (const auto& [id, maybe] : maybes_)
    if (text::lower(maybe.label).find(query) != std::string::npos) ids.insert(id);
  std::vector<ScoredID> out;
  for (const auto& id : ids) {
    if (out.size() >= inmem::capOf(limit)) break;
    out.push_back(ScoredID{id, 1.0});
  }
  return out;
}

}  // namespace quorvan::engine
