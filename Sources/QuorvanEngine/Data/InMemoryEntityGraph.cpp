// The entity graph of the in-memory store: entities, typed edges, affinities and
// statistics; lookups, breadth-first neighbourhoods, back-links, recency and name
// resolution by plain substring (every hit scores 1.0).
#include <algorithm>
#include <deque>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

namespace {
Candidate entityCandidate(const std::string& id) {
  return Candidate{id, CandidateKind::entity, 0, std::nullopt, std::nullopt};
}
}  // namespace

void InMemoryDataStore::upsertEntity(const Entity& entity) {
  Guard g(lock_);
  Entity stored = entity;
  if (!stored.locator)
    if (auto it = entities_.find(entity.id); it != entities_.end()) stored.locator = it->second.locator;
  entities_[entity.id] = std::move(stored);
}

void InMemoryDataStore::linkEntity(const std::string& src, const std::string& dst, EdgeRole role) {
  Guard g(lock_);
  entityEdges_[src].insert(EntityEdge{dst, role});
}

void InMemoryDataStore::upsertAffinity(const std::string& a, const std::string& b, std::int64_t weight) {
  Guard g(lock_);
  affinities_[a][b] = weight;
}

void InMemoryDataStore::upsertEntityStat(const std::string& id, std::int64_t visits, std::int64_t inDegree,
                                         std::int64_t dwell) {
  Guard g(lock_);
  entityStats_[id] = EntityStat{visits, inDegree, dwell};
}

std::optional<Entity> InMemoryDataStore::entity(const std::string& id) {
  Guard g(lock_);
  if (auto it = entities_.find(id); it != entities_.end()) return it->second;
  return std::nullopt;
}

std::vector<Entity> InMemoryDataStore::entitiesByKind(EntityKind kind) {
  Guard g(lock_);
  std::vector<Entity> out;
  for (const auto& [id, e] : entities_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::optional<EntityStat> InMemoryDataStore::entityStat(const std::string& id) {
  Guard g(lock_);
  if (auto it = entityStats_.find(id); it != entityStats_.end()) return it->second;
  return std::nullopt;
}

std::int64_t InMemoryDataStore::affinityWeight(const std::string& a, const std::string& b) {
  Guard g(lock_);
  auto outer = affinities_.find(a);
  if (outer == affinities_.end()) return 0;
  auto inner = outer->second.find(b);
  return inner == outer->second.end() ? 0 : inner->second;
}

std::int64_t InMemoryDataStore::affinity(const std::string& a, const std::string& b) { return affinityWeight(a, b); }

std::int64_t InMemoryDataStore::dwell(const std::string& entity) {
  Guard g(lock_);
  auto it = entityStats_.find(entity);
  return it == entityStats_.end() ? 0 : it->second.dwell;
}

std::int64_t InMemoryDataStore::visits(const std::string& entity) {
  Guard g(lock_);
  auto it = entityStats_.find(entity);
  return it == entityStats_.end() ? 0 : it->second.visits;
}

std::int64_t InMemoryDataStore::inDegree(const std::string& entity) {
  Guard g(lock_);
  std::int64_t n = 0;
  for (const auto& [src, edges] : entityEdges_)
    for (const auto& e : edges)
      if (e.dst == entity) ++n;
  return n;
}

std::vector<EntityEdge> InMemoryDataStore::entityLinks(const std::string& src) {
  Guard g(lock_);
  auto it = entityEdges_.find(src);
  if (it == entityEdges_.end()) return {};
  return {it->second.begin(), it->second.end()};  // the set keeps (dst, role name) order
}

std::vector<BackLink> InMemoryDataStore::backLinks(const std::string& entity, std::int64_t cap) {
  Guard g(lock_);
  std::vector<BackLink> out;
  for (const auto& [src, edges] : entityEdges_)  // sources ascending
    for (const auto& e : edges)                  // roles ascending by name within one dst
      if (e.dst == entity) out.push_back(BackLink{src, e.role});
  std::stable_sort(out.begin(), out.end(), [](const BackLink& a, const BackLink& b) {
    if (a.id != b.id) return a.id < b.id;
    return json::rawText(a.role) < json::rawText(b.role);
  });
  if (out.size() > inmem::capOf(cap)) out.resize(inmem::capOf(cap));
  return out;
}

std::optional<Instant> InMemoryDataStore::lastAt(const std::string& ref) {
  if (ref.starts_with("person:")) return std::nullopt;
  if (ref.starts_with("maybe:")) return lastSeenOf(ref);
  Guard g(lock_);
  std::optional<Instant> latest;
  for (const auto& [id, refs] : entitiesByID_) {
    if (std::find(refs.begin(), refs.end(), ref) == refs.end()) continue;
    auto m = rows_.find(id);
    if (m != rows_.end() && (!latest || m->second.at > *latest)) latest = m->second.at;
  }
  return latest;
}

std::vector<Neighbour> InMemoryDataStore::neighbours(const std::string& entity, std::int64_t hops, std::int64_t cap) {
  Guard g(lock_);
  const std::size_t limit = inmem::capOf(cap);
  std::vector<Neighbour> out;
  std::set<std::string> visited{entity};
  std::deque<std::pair<std::string, std::int64_t>> queue{{entity, 0}};
  while (!queue.empty() && out.size() < limit) {
    auto [node, depth] = queue.front();
    queue.pop_front();
    if (depth >= hops) continue;
    auto it = entityEdges_.find(node);
    if (it == entityEdges_.end()) continue;
    std::size_t examined = 0;
    for (const auto& e : it->second) {  // ascending by destination
      if (examined++ >= limit || out.size() >= limit) break;
      if (!visited.insert(e.dst).second) continue;
      out.push_back(Neighbour{e.dst, e.role, depth + 1});
      queue.emplace_back(e.dst, depth + 1);
    }
  }
  return out;
}

std::vector<Candidate> InMemoryDataStore::neighboursOf(const std::string& entity, std::int64_t cap) {
  Guard g(lock_);
  std::vector<Candidate> out;
  for (const auto& n : neighbours(entity, 1, cap)) out.push_back(entityCandidate(n.id));
  return out;
}

std::vector<Candidate> InMemoryDataStore::affinityNeighbours(const std::string& entity, std::int64_t cap) {
  Guard g(lock_);
  std::set<std::string> ids;
  if (auto it = affinities_.find(entity); it != affinities_.end())
    for (const auto& [b, w] : it->second) ids.insert(b);
  for (const auto& [a, inner] : affinities_)
    if (inner.count(entity)) ids.insert(a);
  std::vector<Candidate> out;
  for (const auto& id : ids) {
    if (out.size() >= inmem::capOf(cap)) break;
    out.push_back(entityCandidate(id));
  }
  return out;
}

std::vector<ScoredID> InMemoryDataStore::resolveEntity(const Match& match, std::int64_t limit) {
  if (match.string.empty()) return {};
  const std::string query = text::lower(match.text);
  Guard g(lock_);
  std::vector<ScoredID> out;
  for (const auto& [id, e] : entities_) {  // ids ascending
    if (out.size() >= inmem::capOf(limit)) break;
    if (text::lower(e.name).find(query) != std::string::npos) out.push_back(ScoredID{id, 1.0});
  }
  return out;
}

std::vector<ScoredID> InMemoryDataStore::resolveSessions(const Match& match, std::int64_t limit) {
  if (match.string.empty()) return {};
  const std::string query = text::lower(match.text);
  Guard g(lock_);
  std::vector<ScoredID> out;
  for (const auto& [id, e] : entities_) {
    if (out.size() >= inmem::capOf(limit)) break;
    if (e.subKind && *e.subKind == "session" && text::lower(e.name).find(query) != std::string::npos)
      out.push_back(ScoredID{id, 1.0});
  }
  return out;
}

}  // namespace quorvan::engine
