// The frame of the in-memory store: construction, the word matcher, the call journals,
// the recall readers it answers itself, the helpers the other parts share, and the
// seam notices and roll-up refreshes that run after the lock is released.
#include "QuorvanEngine/Data/InMemoryDataStore.h"

#include <filesystem>
#include <system_error>

#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanEngine/Data/PenWorkRoot.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::engine {

InMemoryDataStore::TooManyLive::TooManyLive() : Error("another moment is already live") {}

InMemoryDataStore::SealedChapterCollision::SealedChapterCollision(std::string id)
    : Error("chapter " + id + " is sealed and cannot be replaced"), id_(std::move(id)) {}

bool InMemoryDataStore::EdgeOrder::operator()(const EntityEdge& a, const EntityEdge& b) const {
  if (a.dst != b.dst) return a.dst < b.dst;
  return json::rawText(a.role) < json::rawText(b.role);
}

InMemoryDataStore::InMemoryDataStore() = default;

InMemoryDataStore::~InMemoryDataStore() { PenWorkRoot::discard(workRoot_); }

// ---- word matcher --------------------------------------------------------------------

std::vector<std::string> InMemoryDataStore::ftsTerms(const std::string& text) { return inmem::terms(text); }

bool InMemoryDataStore::ftsHit(const std::string& text, const std::vector<std::string>& terms) {
  return inmem::hit(text, terms);
}

// ---- outside view ----------------------------------------------------------------------

std::map<std::string, std::int64_t> InMemoryDataStore::termDocuments() const {
  Guard g(lock_);
  return termDocuments_;
}
void InMemoryDataStore::setTermDocuments(std::map<std::string, std::int64_t> documents) {
  Guard g(lock_);
  termDocuments_ = std::move(documents);
}
std::vector<std::string> InMemoryDataStore::recallMatchesAsked() const {
  Guard g(lock_);
  return recallMatchesAsked_;
}
std::vector<Moment> InMemoryDataStore::appended() const {
  Guard g(lock_);
  return appended_;
}
std::vector<InMemoryDataStore::Closed> InMemoryDataStore::closed() const {
  Guard g(lock_);
  return closed_;
}
std::vector<std::int64_t> InMemoryDataStore::framed() const {
  Guard g(lock_);
  return framed_;
}
std::vector<std::int64_t> InMemoryDataStore::deleted() const {
  Guard g(lock_);
  return deleted_;
}
std::vector<InMemoryDataStore::ReelFrame> InMemoryDataStore::reelFrames() const {
  Guard g(lock_);
  return reelFrames_;
}
std::vector<std::int64_t> InMemoryDataStore::sightingsAsks() const {
  Guard g(lock_);
  return sightingsAsks_;
}
std::vector<std::int64_t> InMemoryDataStore::askedRevs() const {
  Guard g(lock_);
  return askedRevs_;
}
std::vector<std::int64_t> InMemoryDataStore::textAsks() const {
  Guard g(lock_);
  return textAsks_;
}
std::vector<std::int64_t> InMemoryDataStore::momentAsks() const {
  Guard g(lock_);
  return momentAsks_;
}
std::vector<std::vector<std::int64_t>> InMemoryDataStore::atAsks() const {
  Guard g(lock_);
  return atAsks_;
}
std::vector<std::vector<std::int64_t>> InMemoryDataStore::rollupAsks() const {
  Guard g(lock_);
  return rollupAsks_;
}
std::vector<std::string> InMemoryDataStore::carryAsks() const {
  Guard g(lock_);
  return carryAsks_;
}
std::int64_t InMemoryDataStore::personUpserts() const {
  Guard g(lock_);
  return personUpserts_;
}

// ---- recall readers: the store keeps no full-text index ---------------------------------

std::vector<RecallMatch> InMemoryDataStore::recallMatches(RecallTier, const Match& match, std::int64_t,
                                                          const TimeWindow&) {
  Guard g(lock_);
  record(recallMatchesAsked_, match.string);
  return {};
}

std::map<std::string, std::int64_t> InMemoryDataStore::recallTermDocuments(RecallTier,
                                                                           const std::vector<std::string>& terms) {
  Guard g(lock_);
  std::map<std::string, std::int64_t> out;
  for (const auto& t : terms)
    if (auto it = termDocuments_.find(t); it != termDocuments_.end()) out[t] = it->second;
  return out;
}

// ---- shared helpers (lock held by the caller) --------------------------------------------

std::string InMemoryDataStore::overlaid(const Moment& m) const {
  auto it = minedTitleRows_.find("m:" + std::to_string(m.id));
  if (it != minedTitleRows_.end() && it->second.title) return *it->second.title;
  return m.title;
}

std::set<std::string> InMemoryDataStore::closedMeetings() const {
  std::map<std::string, std::vector<RecordingState>> byMeeting;
  for (const auto& [key, row] : recordingRows_) byMeeting[key.meeting].push_back(row.state);
  std::set<std::string> out;
  for (const auto& [meeting, states] : byMeeting)
    if (meetingClosed(states)) out.insert(meeting);
  return out;
}

void InMemoryDataStore::clearPenWork() {
  if (!workDir_) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(*workDir_, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (const auto& p : entries) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
}

std::vector<MeetingLine> InMemoryDataStore::linesOf(const std::string& meeting) const {
  std::vector<const UttRow*> mine;
  for (const auto& r : utteranceRows_)
    if (r.meeting == meeting) mine.push_back(&r);
  std::stable_sort(mine.begin(), mine.end(), [](const UttRow* a, const UttRow* b) {
    if (a->at.seconds != b->at.seconds) return a->at < b->at;
    return a->rowid < b->rowid;
  });
  std::vector<MeetingLine> out;
  out.reserve(mine.size());
  for (const UttRow* r : mine) out.push_back(MeetingLine{r->at, r->stream, r->speaker, r->rowid});
  return out;
}

// ---- after the lock: roll-up refreshes and seam notices ------------------------------------

void InMemoryDataStore::refreshRollup(const std::string& meeting) {
  const std::vector<MeetingLine> lines = meetingLines(meeting);
  const Instant now = WallClock::now();
  Guard g(lock_);
  if (auto rollup = MeetingRollup::fold(lines))
    meetingDerivedRows_[meeting] = DerivedRow{*rollup, now};
  else
    meetingDerivedRows_.erase(meeting);
}

void InMemoryDataStore::refreshRollups(const std::set<std::string>& meetings) {
  for (const auto& m : meetings) refreshRollup(m);
}

void InMemoryDataStore::notifyChanged(const std::string& meeting) {
  if (auto seam = textIndex()) seam->changed(TextKey::meeting(meeting));
}
void InMemoryDataStore::notifyErased(const std::string& meeting) {
  if (auto seam = textIndex()) seam->erased(TextKey::meeting(meeting));
}
void InMemoryDataStore::notifyNeedsTitle(const std::string& meeting) {
  if (auto seam = meetingTitleSeam()) seam->needsTitle(meeting);
}

}  // namespace quorvan::engine
