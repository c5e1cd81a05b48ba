#include "QuorvanRecall/Store/InMemoryRecallServeStore.h"

#include <algorithm>

namespace quorvan::recall {

using engine::Instant;
using engine::RecallServeRow;

namespace {

bool openedByMain(const RecallServeRow& r) { return r.openedBy && *r.openedBy == engine::RecallOpenedBy::main; }
bool openedBySubagent(const RecallServeRow& r) { return r.openedBy && *r.openedBy != engine::RecallOpenedBy::main; }

template <class T>
void tallyOpens(T& t, const RecallServeRow& r, bool late) {
  if (r.openedAt && openedByMain(r)) ++t.opened;
  if ((r.openedAt && openedBySubagent(r)) || (!r.openedAt && late)) ++t.subagentOpened;
  if (r.openedAt && !r.openedBy) ++t.unknownOpened;
}

}  // namespace

void InMemoryRecallServeStore::serve(const std::optional<std::string>& session, const std::optional<std::string>& scope,
                                     const std::vector<std::string>& ids,
                                     const std::optional<std::vector<std::string>>& foundBy, Instant now) {
  if (ids.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::optional<std::string> found;
    if (foundBy && i < foundBy->size()) found = (*foundBy)[i];
    rows_.push_back({now, "recall", session, scope, static_cast<std::int64_t>(i + 1), engine::RecallKind::of(ids[i]),
                     ids[i], std::nullopt, found, std::nullopt});
  }
}

void InMemoryRecallServeStore::serveNow(const std::optional<std::string>& session,
                                        const std::optional<std::string>& scope, const std::string& kind,
                                        const std::string& id, Instant now) {
  std::lock_guard<std::mutex> guard(lock_);
  rows_.push_back({now, "now", session, scope, 1, kind, id, std::nullopt, std::nullopt, std::nullopt});
}

void InMemoryRecallServeStore::stampOpened(const std::string& id, const std::string& session,
                                           const std::optional<std::string>& subagent, Instant now) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    if (it->id != id || it->session != session) continue;
    if (it->openedAt && !(!subagent && openedBySubagent(*it))) continue;
    if (!it->openedAt) it->openedAt = now;
    it->openedBy = engine::RecallOpenedBy::of(subagent);
    return;
  }
  if (!subagent) misses_.push_back({now, session, id});
}

void InMemoryRecallServeStore::stampNowOpened(const std::string& key, const std::string& session,
                                              const std::optional<std::string>& subagent, Instant now) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& r : rows_) {
    if (r.slot != "now" || r.id != key || r.session != session) continue;
    if (!r.openedAt) {
      r.openedAt = now;
      r.openedBy = engine::RecallOpenedBy::of(subagent);
    } else if (!subagent && openedBySubagent(r)) {
      r.openedBy = std::string(engine::RecallOpenedBy::main);
    }
  }
}

std::set<std::string> InMemoryRecallServeStore::nowOpened(const std::string& session) {
  std::lock_guard<std::mutex> guard(lock_);
  std::set<std::string> out;
  for (const auto& r : rows_) {
    if (r.slot == "now" && r.session == session && r.openedAt && (!r.openedBy || openedByMain(r))) out.insert(r.id);
  }
  return out;
}

std::set<std::size_t> InMemoryRecallServeStore::lateTargetsLocked() const {
  std::set<std::size_t> out;
  if (!cursorParent_) return out;
  for (const auto& m : misses_) {
    const auto parent = cursorParent_(m.session);
    if (!parent) continue;
    for (std::size_t i = rows_.size(); i-- > 0;) {
      const auto& r = rows_[i];
      if (r.slot == "recall" && r.session == *parent && r.id == m.id && r.servedAt.seconds <= m.openedAt.seconds) {
        out.insert(i);
        break;
      }
    }
  }
  return out;
}

std::vector<std::size_t> InMemoryRecallServeStore::countedLocked(std::optional<Instant> since) const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].slot == "recall" && (!since || rows_[i].servedAt.seconds >= since->seconds)) out.push_back(i);
  }
  return out;
}

engine::RecallTotals InMemoryRecallServeStore::totals(std::optional<Instant> since) {
  std::lock_guard<std::mutex> guard(lock_);
  engine::RecallTotals t;
  const auto late = lateTargetsLocked();
  std::set<std::string> ids;
  std::set<std::pair<std::string, double>> prompts;
  for (auto i : countedLocked(since)) {
    const auto& r = rows_[i];
    ++t.shown;
    ids.insert(r.id);
    prompts.emplace(r.session.value_or(""), r.servedAt.seconds);
    tallyOpens(t, r, late.contains(i));
  }
  t.distinct = static_cast<std::int64_t>(ids.size());
  t.promptsWithCards = static_cast<std::int64_t>(prompts.size());
  for (const auto& r : rows_) {
    if (!t.ledgerStart || r.servedAt.seconds < t.ledgerStart->seconds) t.ledgerStart = r.servedAt;
  }
  return t;
}

std::map<std::string, engine::RecallFoundByTotals> InMemoryRecallServeStore::foundByTotals(std::optional<Instant> since) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto late = lateTargetsLocked();
  std::map<std::string, engine::RecallFoundByTotals> out;
  std::map<std::string, std::set<std::string>> ids;
  for (auto i : countedLocked(since)) {
    const auto& r = rows_[i];
    const auto group = r.foundBy.value_or("unknown");
    auto& t = out[group];
    ++t.shown;
    ids[group].insert(r.id);
    tallyOpens(t, r, late.contains(i));
  }
  for (auto& [group, t] : out) t.distinct = static_cast<std::int64_t>(ids[group].size());
  return out;
}

std::vector<RecallServeRow> InMemoryRecallServeStore::serves() {
  std::lock_guard<std::mutex> guard(lock_);
  return rows_;
}

engine::RecallNowTotals InMemoryRecallServeStore::nowTotals(std::optional<Instant> since) {
  std::lock_guard<std::mutex> guard(lock_);
  engine::RecallNowTotals t;
  for (const auto& r : rows_) {
    if (r.slot != "now" || (since && r.servedAt.seconds < since->seconds)) continue;
    ++t.shown;
    tallyOpens(t, r, false);
  }
  return t;
}

}  // namespace quorvan::recall
