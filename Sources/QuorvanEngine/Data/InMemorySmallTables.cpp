// Small keyed tables of the in-memory store: settings, rules, favicons, connected
// apps, the CPU tick ledger, and the reel frame nearest to an instant.
#include <cmath>

#include "QuorvanEngine/Data/InMemoryDataStore.h"

namespace quorvan::engine {

void InMemoryDataStore::putSetting(const std::string& key, const std::string& value) {
  Guard g(lock_);
  settingRows_[key] = value;
}

std::optional<std::string> InMemoryDataStore::setting(const std::string& key) {
  Guard g(lock_);
  if (auto it = settingRows_.find(key); it != settingRows_.end()) return it->second;
  return std::nullopt;
}

void InMemoryDataStore::putRule(const RuleRow& rule) {
  Guard g(lock_);
  ruleRows_[rule.id] = rule;
}

void InMemoryDataStore::removeRule(const std::string& id) {
  Guard g(lock_);
  ruleRows_.erase(id);
}

void InMemoryDataStore::toggleRule(const std::string& id, bool enabled) {
  Guard g(lock_);
  if (auto it = ruleRows_.find(id); it != ruleRows_.end()) it->second.enabled = enabled;
}

std::vector<RuleRow> InMemoryDataStore::rules() {
  Guard g(lock_);
  std::vector<RuleRow> out;
  for (const auto& [id, r] : ruleRows_) out.push_back(r);
  return out;
}

void InMemoryDataStore::putFavicon(const std::string& host, const Bytes& png, Instant) {
  Guard g(lock_);
  faviconRows_[host] = png;
}

std::optional<Bytes> InMemoryDataStore::favicon(const std::string& host) {
  Guard g(lock_);
  if (auto it = faviconRows_.find(host); it != faviconRows_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> InMemoryDataStore::faviconHosts() {
  Guard g(lock_);
  std::vector<std::string> out;
  for (const auto& [host, png] : faviconRows_) out.push_back(host);
  return out;
}

void InMemoryDataStore::connectApp(const std::string& app, Instant at) {
  Guard g(lock_);
  connectedAppRows_[app] = at;
}

void InMemoryDataStore::disconnectApp(const std::string& app) {
  Guard g(lock_);
  connectedAppRows_.erase(app);
}

std::vector<ConnectedApp> InMemoryDataStore::connectedApps() {
  Guard g(lock_);
  std::vector<ConnectedApp> out;
  for (const auto& [id, at] : connectedAppRows_) out.push_back(ConnectedApp{id, at});
  return out;
}

void InMemoryDataStore::appendCpuTicks(std::int64_t tickStart, const std::vector<CpuLaneMs>& lanes) {
  Guard g(lock_);
  for (const auto& l : lanes) cpuTickRows_[tickStart][l.lane] += l.cpuMs;
}

CpuTotals InMemoryDataStore::cpuTotals() {
  Guard g(lock_);
  CpuTotals t;
  for (const auto& [tick, lanes] : cpuTickRows_) {
    ++t.ticks;
    for (const auto& [lane, ms] : lanes) t.cpuMs += ms;
  }
  return t;
}

std::optional<ReelPicture> InMemoryDataStore::reelFrame(const std::string& meeting, Instant nearest, double within) {
  Guard g(lock_);
  const ReelFrame* best = nullptr;
  double bestDiff = 0;
  for (const auto& f : reelFrames_) {
    if (f.meeting != meeting) continue;
    const double diff = std::fabs(f.at.seconds - nearest.seconds);
    if (!(diff <= within)) continue;
    if (!best || diff < bestDiff || (diff == bestDiff && f.at < best->at)) {
      best = &f;
      bestDiff = diff;
    }
  }
  if (!best) return std::nullopt;
  return ReelPicture{best->at, best->bytes};
}

// ---- reel pictures and texts ---------------------------------------------------------------

void InMemoryDataStore::putReelFrame(const std::string& meeting, const Bytes& image, Instant at) {
  Guard g(lock_);
  for (const auto& f : reelFrames_)
    if (f.meeting == meeting && f.at.seconds == at.seconds) return;
  reelFrames_.push_back(ReelFrame{meeting, at, image});
}

void InMemoryDataStore::putReelText(const std::string& meeting, const std::string& text,
                                    const std::optional<std::string>& speaker, Instant at) {
  Guard g(lock_);
  reelTextRows_.push_back(ReelTextRow{meeting, at, text, speaker});
}

std::vector<ReelText> InMemoryDataStore::reelTexts(const std::string& meeting) {
  Guard g(lock_);
  std::vector<ReelText> out;
  for (const auto& r : reelTextRows_)
    if (r.meeting == meeting) out.push_back(ReelText{r.at, r.text, r.speaker});
  std::stable_sort(out.begin(), out.end(), [](const ReelText& a, const ReelText& b) { return a.at < b.at; });
  return out;
}

std::vector<Instant> InMemoryDataStore::reelFrameInstants(const std::string& meeting) {
  Guard g(lock_);
  std::vector<Instant> out;
  for (const auto& f : reelFrames_)
    if (f.meeting == meeting) out.push_back(f.at);
  std::sort(out.begin(), out.end());
  return out;
}

void InMemoryDataStore::deleteReelFrames(const std::string& meeting, const std::vector<Instant>& at) {
  Guard g(lock_);
  std::erase_if(reelFrames_, [&](const ReelFrame& f) {
    if (f.meeting != meeting) return false;
    for (const auto& i : at)
      if (i.seconds == f.at.seconds) return true;
    return false;
  });
}

std::optional<std::int64_t> InMemoryDataStore::momentOfMeetingAt(const std::string& meeting, Instant at) const {
  const Moment* before = nullptr;  // latest start at or before `at`
  const Moment* after = nullptr;   // earliest start after `at`
  for (const auto& [id, m] : rows_) {
    if (!m.sequence || m.sequence->description() != meeting) continue;
    if (m.at <= at) {
      if (!before || m.at > before->at) before = &m;
    } else if (!after || m.at < after->at) {
      after = &m;
    }
  }
  if (before) return before->id;
  if (after) return after->id;
  return std::nullopt;
}

std::vector<Candidate> InMemoryDataStore::reelTextSearch(const Match& match, std::optional<Instant> from,
                                                         std::optional<Instant> to, std::int64_t limit) {
  if (match.string.empty()) return {};
  Guard g(lock_);
  std::vector<Candidate> out;
  std::set<std::int64_t> seen;
  for (const auto& r : reelTextRows_) {
    if ((from && r.at < *from) || (to && r.at > *to)) continue;
    if (!ftsHit(r.text, match.terms)) continue;
    auto id = momentOfMeetingAt(r.meeting, r.at);
    if (!id || !seen.insert(*id).second) continue;
    out.push_back(Candidate{std::to_string(*id), CandidateKind::moment, 1.0, r.at, std::nullopt});
  }
  const std::size_t cap = limit < 0 ? 0 : static_cast<std::size_t>(limit);
  if (out.size() > cap) out.resize(cap);
  return out;
}

// ---- agent-session facts ----------------------------------------------------------------------

std::vector<TranscriptPosition> InMemoryDataStore::transcriptPositions() {
  Guard g(lock_);
  std::vector<TranscriptPosition> out;
  for (const auto& [key, p] : transcriptPositions_) out.push_back(p);
  return out;
}

void InMemoryDataStore::putTranscriptPositions(const std::vector<TranscriptPosition>& put,
                                               const std::vector<std::string>& drop) {
  Guard g(lock_);
  for (const auto& p : put) transcriptPositions_[p.key] = p;
  for (const auto& k : drop) transcriptPositions_.erase(k);
}

void InMemoryDataStore::appendWithPosition(const Moment& moment, const std::optional<std::string>& text,
                                           const std::vector<std::string>& entities,
                                           const TranscriptPosition& position,
                                           const std::vector<std::string>& lineIDs) {
  Guard g(lock_);  // one lock over all: no reader sees the moment without its position
  append(moment, text, std::nullopt, entities, {}, std::nullopt);
  transcriptPositions_[position.key] = position;
  for (const auto& id : lineIDs) transcriptLines_.try_emplace(id, position.key, moment.at.seconds);
}

std::set<std::string> InMemoryDataStore::transcriptLinesStoredElsewhere(const std::vector<std::string>& lineIDs,
                                                                        const std::string& file) {
  Guard g(lock_);
  std::set<std::string> out;
  for (const auto& id : lineIDs)
    if (auto it = transcriptLines_.find(id); it != transcriptLines_.end() && it->second.first != file) out.insert(id);
  return out;
}

void InMemoryDataStore::putSessionFacts(const std::string& tool, const std::string& session,
                                        const AgentSessionFacts& facts, const std::optional<std::string>& parent,
                                        Instant at) {
  Guard g(lock_);
  const std::string key = "session:" + tool + ":" + session;
  auto it = sessionFactRows_.find(key);
  if (it == sessionFactRows_.end()) {
    sessionFactRows_[key] = SessionFactRow{facts, parent, at.seconds, at.seconds};
    return;
  }
  SessionFactRow& row = it->second;
  if (facts.title) row.facts.title = facts.title;
  if (facts.locator) row.facts.locator = facts.locator;
  if (parent) row.parent = parent;
  if (!row.facts.cwd) row.facts.cwd = facts.cwd;
  row.lastSeen = std::max(row.lastSeen, at.seconds);
}

void InMemoryDataStore::fillSessionTitle(const std::string& tool, const std::string& session,
                                         const std::string& title) {
  Guard g(lock_);
  auto it = sessionFactRows_.find("session:" + tool + ":" + session);
  if (it != sessionFactRows_.end() && !it->second.facts.title) it->second.facts.title = title;
}

void InMemoryDataStore::renameSessionTitle(const std::string& tool, const std::string& session,
                                           const std::string& title) {
  Guard g(lock_);
  auto it = sessionFactRows_.find("session:" + tool + ":" + session);
  if (it != sessionFactRows_.end()) it->second.facts.title = title;
}

std::map<std::string, AgentSessionFacts> InMemoryDataStore::sessionFacts(const std::vector<std::string>& refs) {
  Guard g(lock_);
  std::map<std::string, AgentSessionFacts> out;
  for (const auto& k : refs)
    if (auto it = sessionFactRows_.find(k); it != sessionFactRows_.end()) out[k] = it->second.facts;
  return out;
}

std::optional<std::string> InMemoryDataStore::cursorParent(const std::string& of) {
  Guard g(lock_);
  if (auto it = sessionFactRows_.find("session:cursor:" + of); it != sessionFactRows_.end()) return it->second.parent;
  return std::nullopt;
}

}  // namespace quorvan::engine
