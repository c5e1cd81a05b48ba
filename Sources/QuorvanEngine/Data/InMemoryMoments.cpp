// Moments of the in-memory store: append, close, dwell stamps, frames and thumbnails,
// and the reads of one or many moments. At most one stored moment is live.
#include <algorithm>

#include "QuorvanEngine/Capture/LineBoxes.h"
#include "QuorvanEngine/Data/DataStoreError.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/Moment/SessionRef.h"

namespace quorvan::engine {

void InMemoryDataStore::append(const Moment& moment, const std::optional<std::string>& text,
                               const std::optional<std::vector<TextLine>>& lineBoxes,
                               const std::vector<std::string>& entities, const std::vector<MomentSighting>& sightings,
                               const std::optional<std::string>& session) {
  Guard g(lock_);
  if (moment.focusState == FocusState::live) {
    for (const auto& [id, m] : rows_)
      if (id != moment.id && m.focusState == FocusState::live) throw TooManyLive();
  }
  const std::int64_t id = moment.id;
  rows_[id] = moment;
  if (text)
    texts_[id] = *text;
  else
    texts_.erase(id);
  if (text && lineBoxes && !lineBoxes->empty())
    boxes_[id] = LineBoxes::pack(*lineBoxes);
  else
    boxes_.erase(id);
  entitiesByID_[id] = entities;
  sightingsByID_[id] = sightings;
  std::optional<std::string> sessionID = session;
  for (const auto& ref : entities) {
    if (!ref.starts_with("session:")) continue;
    if (auto parts = SessionRef::parse(ref)) {
      sessionID = parts->session;
      break;
    }
  }
  if (sessionID)
    sessionByID_[id] = *sessionID;
  else
    sessionByID_.erase(id);
  revByID_[id] = ++storeRev_;
  record(appended_, moment);
}

void InMemoryDataStore::close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
                              bool aiProc) {
  Guard g(lock_);
  ++storeRev_;
  if (auto it = rows_.find(id); it != rows_.end()) {
    Moment& m = it->second;
    m.dwellAttended = dwell;
    m.dwellAI = dwellAI;
    m.dwellActive = dwellActive;
    m.aiProc = aiProc;
    m.focusState = FocusState::focused;
    m.minedTitle.reset();
    revByID_[id] = storeRev_;
  }
  record(closed_, Closed{id, dwell});
}

void InMemoryDataStore::stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI,
                                   std::int64_t dwellActive, bool aiProc) {
  Guard g(lock_);
  ++storeRev_;
  if (auto it = rows_.find(id); it != rows_.end()) {
    Moment& m = it->second;
    m.dwellAttended = dwell;
    m.dwellAI = dwellAI;
    m.dwellActive = dwellActive;
    m.aiProc = aiProc;
    m.minedTitle.reset();
    revByID_[id] = storeRev_;
  }
}

void InMemoryDataStore::closeLingeringLive() {
  Guard g(lock_);
  ++storeRev_;
  for (auto& [id, m] : rows_) {
    if (m.focusState != FocusState::live) continue;
    m.focusState = FocusState::focused;
    m.minedTitle.reset();
    revByID_[id] = storeRev_;
  }
}

void InMemoryDataStore::putFrame(std::int64_t id, const Bytes& image, Instant) {
  Guard g(lock_);
  frames_[id] = image;
  record(framed_, id);
}

void InMemoryDataStore::putThumbnail(const Bytes& frame, const Bytes& thumbnail, Instant) {
  if (thumbnail.size() >= frame.size())
    throw DataStoreError::thumbnailNotSmallerThanFrame(static_cast<std::int64_t>(thumbnail.size()),
                                                       static_cast<std::int64_t>(frame.size()));
  Guard g(lock_);
  thumbnails_[frame] = thumbnail;
}

// ---- one moment ------------------------------------------------------------------------

std::optional<Moment> InMemoryDataStore::moment(std::int64_t id) {
  Guard g(lock_);
  record(momentAsks_, id);
  if (auto it = rows_.find(id); it != rows_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> InMemoryDataStore::text(std::int64_t id) {
  Guard g(lock_);
  record(textAsks_, id);
  if (auto it = texts_.find(id); it != texts_.end()) return it->second;
  return std::nullopt;
}

std::optional<Bytes> InMemoryDataStore::lineBoxes(std::int64_t id) {
  Guard g(lock_);
  if (auto it = boxes_.find(id); it != boxes_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> InMemoryDataStore::entities(std::int64_t id) {
  Guard g(lock_);
  auto it = entitiesByID_.find(id);
  if (it == entitiesByID_.end()) return {};
  std::vector<std::string> out = it->second;
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<MomentSighting> InMemoryDataStore::sightings(std::int64_t id) {
  Guard g(lock_);
  record(sightingsAsks_, id);
  if (auto it = sightingsByID_.find(id); it != sightingsByID_.end()) return it->second;
  return {};
}

std::optional<Bytes> InMemoryDataStore::frame(std::int64_t id) {
  Guard g(lock_);
  if (auto it = frames_.find(id); it != frames_.end()) return it->second;
  return std::nullopt;
}

std::optional<Bytes> InMemoryDataStore::thumbnail(std::int64_t id) {
  Guard g(lock_);
  auto f = frames_.find(id);
  if (f == frames_.end()) return std::nullopt;
  if (auto t = thumbnails_.find(f->second); t != thumbnails_.end()) return t->second;
  return std::nullopt;
}

std::optional<std::string> InMemoryDataStore::frameHash(std::int64_t id) {
  Guard g(lock_);
  if (auto it = rows_.find(id); it != rows_.end()) return it->second.frame;
  return std::nullopt;
}

std::optional<std::string> InMemoryDataStore::momentSessionID(std::int64_t id) {
  Guard g(lock_);
  if (auto it = sessionByID_.find(id); it != sessionByID_.end()) return it->second;
  return std::nullopt;
}

// ---- many moments ----------------------------------------------------------------------

std::map<std::int64_t, Instant> InMemoryDataStore::at(const std::vector<std::int64_t>& of) {
  Guard g(lock_);
  record(atAsks_, of);
  std::map<std::int64_t, Instant> out;
  for (auto id : of)
    if (auto it = rows_.find(id); it != rows_.end()) out[id] = it->second.at;
  return out;
}

std::map<std::int64_t, RollupRow> InMemoryDataStore::rollupRows(const std::vector<std::int64_t>& of) {
  Guard g(lock_);
  record(rollupAsks_, of);
  std::map<std::int64_t, RollupRow> out;
  for (auto id : of) {
    auto it = rows_.find(id);
    if (it == rows_.end()) continue;
    std::vector<std::string> refs;
    if (auto e = entitiesByID_.find(id); e != entitiesByID_.end()) refs = e->second;
    std::sort(refs.begin(), refs.end());
    out[id] = RollupRow{it->second.at, it->second.focusState, it->second.dwellAttended, std::move(refs)};
  }
  return out;
}

std::vector<Moment> InMemoryDataStore::moments() {
  Guard g(lock_);
  std::vector<Moment> out;
  out.reserve(rows_.size());
  for (const auto& [id, m] : rows_) out.push_back(m);
  return out;
}

MomentStamp InMemoryDataStore::momentStamp() {
  Guard g(lock_);
  MomentStamp s;
  s.count = static_cast<std::int64_t>(rows_.size());
  s.maxID = rows_.empty() ? -1 : rows_.rbegin()->first;
  for (const auto& [id, m] : rows_)
    if (m.focusState == FocusState::live) s.liveOpen = true;
  return s;
}

MomentsSince InMemoryDataStore::moments(std::int64_t sinceRev) {
  Guard g(lock_);
  record(askedRevs_, sinceRev);
  MomentsSince out;
  for (const auto& [id, m] : rows_) {
    auto r = revByID_.find(id);
    const std::int64_t rev = r == revByID_.end() ? 0 : r->second;
    if (rev > sinceRev) out.rows.push_back(m);
  }
  out.rev = storeRev_;
  return out;
}

std::vector<Moment> InMemoryDataStore::moments(double after, std::int64_t id) {
  Guard g(lock_);
  std::vector<Moment> out;
  for (const auto& [mid, m] : rows_)
    if (m.at.seconds > after || (m.at.seconds == after && mid > id)) out.push_back(m);
  std::stable_sort(out.begin(), out.end(), [](const Moment& a, const Moment& b) {
    if (a.at.seconds != b.at.seconds) return a.at < b.at;
    return a.id < b.id;
  });
  return out;
}

std::vector<std::int64_t> InMemoryDataStore::momentIDs(const std::string& carrying) {
  Guard g(lock_);
  record(carryAsks_, carrying);
  std::vector<std::int64_t> out;
  for (const auto& [id, refs] : entitiesByID_)
    if (std::find(refs.begin(), refs.end(), carrying) != refs.end()) out.push_back(id);
  return out;
}

std::vector<std::string> InMemoryDataStore::rawRefs() {
  Guard g(lock_);
  std::set<std::string> out;
  for (const auto& [id, refs] : entitiesByID_)
    for (const auto& r : refs)
      if (r.starts_with("cwd:") || r.starts_with("file:") || r.starts_with("session:")) out.insert(r);
  return {out.begin(), out.end()};
}

std::vector<Candidate> InMemoryDataStore::momentsInSpan(Instant from, Instant to, std::int64_t limit) {
  Guard g(lock_);
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_)
    if (from <= m.at && m.at <= to) picked.push_back(&m);
  std::stable_sort(picked.begin(), picked.end(), [](const Moment* a, const Moment* b) {
    if (a->at.seconds != b->at.seconds) return a->at > b->at;
    return a->id < b->id;
  });
  std::vector<Candidate> out;
  for (const Moment* m : picked) {
    if (static_cast<std::int64_t>(out.size()) >= std::max<std::int64_t>(limit, 0)) break;
    out.push_back(Candidate{std::to_string(m->id), CandidateKind::moment, 0, m->at, std::nullopt});
  }
  return out;
}

std::vector<Moment> InMemoryDataStore::windowsAt(std::int64_t id) {
  Guard g(lock_);
  auto it = rows_.find(id);
  if (it == rows_.end()) return {};
  const Instant at = it->second.at;
  std::vector<Moment> out;
  for (const auto& [mid, m] : rows_) {
    if (m.at.seconds != at.seconds) continue;
    Moment copy = m;
    copy.minedTitle.reset();
    if (auto t = minedTitleRows_.find("m:" + std::to_string(mid)); t != minedTitleRows_.end())
      copy.minedTitle = t->second.title;
    out.push_back(std::move(copy));
  }
  return out;
}

std::map<std::int64_t, std::vector<std::string>> InMemoryDataStore::momentFiles(const std::vector<std::int64_t>& ids) {
  Guard g(lock_);
  std::map<std::int64_t, std::vector<std::string>> out;
  for (auto id : ids) {
    auto it = entitiesByID_.find(id);
    if (it == entitiesByID_.end()) continue;
    std::vector<std::string> paths;
    for (const auto& ref : it->second) {
      if (!ref.starts_with("file:/")) continue;
      std::string path = ref.substr(5);
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    if (!paths.empty()) out[id] = std::move(paths);
  }
  return out;
}

}  // namespace quorvan::engine
