// Day cards of the in-memory store: a span's ledger, threads, agent threads, app
// totals and presence and attention samples, computed afresh from the moments.
#include <algorithm>
#include <map>
#include <tuple>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Data/PresenceMath.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/Moment/SessionRef.h"

namespace quorvan::engine {

namespace {
bool inSpan(const Moment& m, Instant from, Instant to) { return from <= m.at && m.at <= to; }
bool byAtThenID(const Moment* a, const Moment* b) {
  if (a->at.seconds != b->at.seconds) return a->at < b->at;
  return a->id < b->id;
}
}  // namespace

std::vector<LedgerRow> InMemoryDataStore::dayLedger(Instant from, Instant to, std::int64_t floor) {
  Guard g(lock_);
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_)
    if (inSpan(m, from, to) && m.dwellAttended >= floor) picked.push_back(&m);
  std::sort(picked.begin(), picked.end(), byAtThenID);
  std::vector<LedgerRow> out;
  for (const Moment* m : picked) out.push_back(LedgerRow{m->at, m->app, overlaid(*m), m->dwellAttended});
  return out;
}

std::vector<ThreadRow> InMemoryDataStore::dayThreads(Instant from, Instant to, std::int64_t cap) {
  Guard g(lock_);
  std::map<std::pair<std::string, std::string>, ThreadRow> groups;
  for (const auto& [id, m] : rows_) {
    if (!inSpan(m, from, to) || m.dwellAttended <= 0) continue;
    std::string title = overlaid(m);
    if (title.empty() || title == m.app) continue;
    auto& row = groups[{title, m.app}];
    row.title = title;
    row.app = m.app;
    row.dwell += m.dwellAttended;
    row.touches += 1;
  }
  std::vector<ThreadRow> out;
  for (auto& [key, row] : groups) out.push_back(std::move(row));
  std::stable_sort(out.begin(), out.end(), [](const ThreadRow& a, const ThreadRow& b) {
    if (a.dwell != b.dwell) return a.dwell > b.dwell;
    return a.title < b.title;
  });
  const std::size_t n = cap < 0 ? 0 : static_cast<std::size_t>(cap);
  if (out.size() > n) out.resize(n);
  return out;
}

std::vector<AgentThreadRow> InMemoryDataStore::dayAgentThreads(Instant from, Instant to) {
  Guard g(lock_);
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  std::map<Key, std::size_t> index;
  std::vector<AgentThreadRow> groups;  // first-seen order (moments walked by id)
  for (const auto& [id, m] : rows_) {
    if (!inSpan(m, from, to) || !m.sub) continue;
    const auto* agent = std::get_if<Sub::Agent>(&m.sub->value);
    if (!agent || !(m.dwellAI > 0 || m.dwellAttended > 0)) continue;
    std::optional<SessionRef::Parts> parent;
    if (auto e = entitiesByID_.find(id); e != entitiesByID_.end()) parent = SessionRef::parent(e->second);
    const std::string parentKey = parent ? parent->tool + ":" + parent->session : std::string();
    const std::string title = overlaid(m);
    Key key{agent->tool, agent->session, parentKey, title, m.app};
    auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) {
      AgentThreadRow row;
      row.tool = agent->tool;
      row.session = agent->session;
      if (parent) {
        row.parentTool = parent->tool;
        row.parentSession = parent->session;
      }
      row.title = title;
      row.app = m.app;
      groups.push_back(std::move(row));
    }
    AgentThreadRow& row = groups[it->second];
    row.dwell += m.dwellAttended;
    row.ai += m.dwellAI;
    row.touches += 1;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const AgentThreadRow& a, const AgentThreadRow& b) {
    if (a.ai != b.ai) return a.ai > b.ai;
    if (a.dwell != b.dwell) return a.dwell > b.dwell;
    return a.title < b.title;
  });
  return groups;
}

std::vector<AppDwell> InMemoryDataStore::dayAppTotals(Instant from, Instant to) {
  Guard g(lock_);
  std::map<std::string, std::int64_t> sums;
  for (const auto& [id, m] : rows_)
    if (inSpan(m, from, to) && m.dwellAttended > 0) sums[m.app] += m.dwellAttended;
  std::vector<AppDwell> out;
  for (const auto& [app, dwell] : sums) out.push_back(AppDwell{app, dwell});
  std::stable_sort(out.begin(), out.end(), [](const AppDwell& a, const AppDwell& b) {
    if (a.dwell != b.dwell) return a.dwell > b.dwell;
    return a.app < b.app;
  });
  return out;
}

std::vector<PresenceSample> InMemoryDataStore::samplesIn(Instant from, Instant to) const {
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_)
    if (inSpan(m, from, to)) picked.push_back(&m);
  std::sort(picked.begin(), picked.end(), byAtThenID);
  std::vector<PresenceSample> out;
  for (const Moment* m : picked) {
    PresenceSample s;
    s.at = m->at;
    s.app = m->app;
    s.bundleID = m->bundleID;
    s.dwellAttended = m->dwellAttended;
    s.dwellAI = m->dwellAI;
    s.dwellActive = m->dwellActive;
    s.focusState = m->focusState;
    s.title = m->title;
    if (auto it = sessionByID_.find(m->id); it != sessionByID_.end()) s.session = it->second;
    if (m->sequence && m->sequence->isMeeting()) s.meeting = m->sequence->description();
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<PresenceSample> InMemoryDataStore::daySamples(Instant from, Instant to) {
  Guard g(lock_);
  return samplesIn(from, to);
}

std::vector<AppPresence> InMemoryDataStore::dayHoursByApp(Instant from, Instant to) {
  // The samples are read under the lock; the arithmetic needs no store state.
  return PresenceMath::compute(daySamples(from, to), PresenceSpan{from, to});
}

std::vector<AttentionSample> InMemoryDataStore::attentionSamples(Instant from, Instant to) {
  Guard g(lock_);
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_)
    if (inSpan(m, from, to)) picked.push_back(&m);
  std::sort(picked.begin(), picked.end(), byAtThenID);
  std::vector<AttentionSample> out;
  for (const Moment* m : picked) {
    AttentionSample s;
    s.at = m->at;
    s.app = m->app;
    s.bundleID = m->bundleID;
    if (m->sub)
      if (const auto* u = std::get_if<Sub::Url>(&m->sub->value)) s.url = u->value;
    s.seconds = m->dwellActive;
    s.focused = m->focusState == FocusState::focused;
    s.aiProc = m->aiProc;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quorvan::engine
