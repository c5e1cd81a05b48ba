// The entity graph: entities with their one full-text name row, typed links, pair
// affinities and per-entity tallies; walks and name resolution over them.
#include <set>

#include "QuorvanFoundations/RawText.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace quorvan::store {

using engine::EdgeRole;
using engine::Entity;
using engine::EntityKind;
using sql::Connection;
using sql::Row;

namespace {

std::string raw(EntityKind k) { return std::string(json::rawText(k)); }
std::string raw(EdgeRole r) { return std::string(json::rawText(r)); }

// Rows whose word is none of the enumeration's are skipped by the readers.
std::optional<Entity> decodeEntity(const Row& r) {
  auto kind = json::fromRawText<EntityKind>(r.get<std::string>("kind"));
  if (!kind) return std::nullopt;
  return Entity{r.get<std::string>("id"), *kind, r.get<std::string>("name"), r.get<std::optional<std::string>>("sub_kind"),
                r.get<std::optional<std::string>>("locator")};
}

void writeEntity(const Entity& e, Connection& c) {
  c.execute(
      "INSERT INTO entity (id, kind, name, sub_kind, locator) VALUES (?, ?, ?, ?, ?)\n"
      "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, name = excluded.name,\n"
      "sub_kind = excluded.sub_kind, locator = COALESCE(excluded.locator, entity.locator)",
      {e.id, raw(e.kind), e.name, e.subKind, e.locator});
  c.execute("DELETE FROM entity_name WHERE entity = ?", {e.id});
  c.execute("INSERT INTO entity_name (name, entity) VALUES (?, ?)", {e.name, e.id});
}

std::optional<engine::EntityStat> readStat(Connection& c, const std::string& id) {
  auto r = c.queryOne("SELECT visits, in_degree, dwell FROM entity_stat WHERE entity = ?", {id});
  if (!r) return std::nullopt;
  return engine::EntityStat{r->get<std::int64_t>("visits"), r->get<std::int64_t>("in_degree"), r->get<std::int64_t>("dwell")};
}

std::vector<engine::Neighbour> walk(Connection& c, const std::string& id, std::int64_t hops, std::int64_t cap) {
  std::vector<engine::Neighbour> out;
  if (hops <= 0 || cap <= 0) return out;
  std::set<std::string> visited{id};
  std::vector<std::pair<std::string, std::int64_t>> queue{{id, 0}};
  for (std::size_t i = 0; i < queue.size() && static_cast<std::int64_t>(out.size()) < cap; ++i) {
    const auto [node, depth] = queue[i];
    if (depth >= hops) continue;
    for (const auto& r : c.query("SELECT dst, role FROM entity_link WHERE src = ? ORDER BY dst LIMIT ?", {node, cap})) {
      if (static_cast<std::int64_t>(out.size()) >= cap) break;
      auto dst = r.get<std::string>("dst");
      auto role = json::fromRawText<EdgeRole>(r.get<std::string>("role"));
      if (!role || !visited.insert(dst).second) continue;
      out.push_back({dst, *role, depth + 1});
      queue.emplace_back(dst, depth + 1);
    }
  }
  return out;
}

engine::Candidate entityCandidate(const std::string& id) {
  engine::Candidate c;
  c.id = id;
  c.kind = engine::CandidateKind::entity;
  return c;
}

std::vector<engine::ScoredID> resolve(Connection& c, const std::string& sql, const sql::Arguments& args) {
  std::vector<std::string> ids;
  std::vector<double> ranks;
  c.forEach(sql, args, [&](const Row& r) {
    ids.push_back(r.get<std::string>("entity"));
    ranks.push_back(r.get<double>("r"));
  });
  const auto scores = StoreColumns::relativeScores(ranks);
  std::vector<engine::ScoredID> out;
  for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], scores[i]});
  return out;
}

}  // namespace

void EncryptedDataStore::upsertEntity(const Entity& entity) {
  db().write([&](Connection& c) { writeEntity(entity, c); });
}

void EncryptedDataStore::upsertEntities(const std::vector<Entity>& entities, const std::vector<engine::EntityLink>& links) {
  if (entities.empty() && links.empty()) return;
  db().write([&](Connection& c) {
    for (const auto& e : entities) writeEntity(e, c);
    for (const auto& l : links)
      c.execute("INSERT OR IGNORE INTO entity_link (src, dst, role) VALUES (?, ?, ?)", {l.src, l.dst, raw(l.role)});
  });
}

void EncryptedDataStore::linkEntity(const std::string& src, const std::string& dst, EdgeRole role) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR IGNORE INTO entity_link (src, dst, role) VALUES (?, ?, ?)", {src, dst, raw(role)});
  });
}

void EncryptedDataStore::upsertAffinity(const std::string& a, const std::string& b, std::int64_t weight) {
  db().write([&](Connection& c) { c.execute("INSERT OR REPLACE INTO affinity (a, b, weight) VALUES (?, ?, ?)", {a, b, weight}); });
}

void EncryptedDataStore::upsertEntityStat(const std::string& entity, std::int64_t visits, std::int64_t inDegree,
                                          std::int64_t dwell) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO entity_stat (entity, visits, in_degree, dwell) VALUES (?, ?, ?, ?)",
              {entity, visits, inDegree, dwell});
  });
}

std::optional<Entity> EncryptedDataStore::entity(const std::string& id) {
  return db().read([&](Connection& c) -> std::optional<Entity> {
    auto r = c.queryOne("SELECT * FROM entity WHERE id = ?", {id});
    if (!r) return std::nullopt;
    return decodeEntity(*r);
  });
}

std::vector<Entity> EncryptedDataStore::entitiesByKind(EntityKind kind) {
  return db().read([&](Connection& c) {
    std::vector<Entity> out;
    c.forEach("SELECT * FROM entity WHERE kind = ? ORDER BY id", {raw(kind)}, [&](const Row& r) {
      if (auto e = decodeEntity(r)) out.push_back(std::move(*e));
    });
    return out;
  });
}

std::optional<engine::EntityStat> EncryptedDataStore::entityStat(const std::string& id) {
  return db().read([&](Connection& c) { return readStat(c, id); });
}

std::int64_t EncryptedDataStore::affinityWeight(const std::string& a, const std::string& b) {
  return db().read([&](Connection& c) {
    return c.scalar<std::int64_t>("SELECT weight FROM affinity WHERE a = ? AND b = ?", {a, b}).value_or(0);
  });
}

std::int64_t EncryptedDataStore::affinity(const std::string& a, const std::string& b) { return affinityWeight(a, b); }

std::vector<engine::EntityEdge> EncryptedDataStore::entityLinks(const std::string& id) {
  return db().read([&](Connection& c) {
    std::vector<engine::EntityEdge> out;
    c.forEach("SELECT dst, role FROM entity_link WHERE src = ? ORDER BY dst, role", {id}, [&](const Row& r) {
      if (auto role = json::fromRawText<EdgeRole>(r.get<std::string>("role"))) out.push_back({r.get<std::string>("dst"), *role});
    });
    return out;
  });
}

std::int64_t EncryptedDataStore::dwell(const std::string& id) {
  return db().read([&](Connection& c) {
    auto s = readStat(c, id);
    return s ? s->dwell : 0;
  });
}

std::int64_t EncryptedDataStore::visits(const std::string& id) {
  return db().read([&](Connection& c) {
    auto s = readStat(c, id);
    return s ? s->visits : 0;
  });
}

std::int64_t EncryptedDataStore::inDegree(const std::string& id) {
  return db().read(
      [&](Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM entity_link WHERE dst = ?", {id}).value_or(0); });
}

std::optional<engine::Instant> EncryptedDataStore::lastAt(const std::string& id) {
  if (id.rfind("person:", 0) == 0) return std::nullopt;
  return db().read([&](Connection& c) -> std::optional<engine::Instant> {
    std::optional<double> at;
    if (id.rfind("maybe:", 0) == 0)
      at = c.scalar<double>("SELECT last_seen FROM maybe_person WHERE key = ?", {id});
    else
      at = c.scalar<double>("SELECT MAX(at) FROM moment_entity WHERE entity = ?", {id});
    if (!at) return std::nullopt;
    return engine::Instant(*at);
  });
}

std::vector<engine::Neighbour> EncryptedDataStore::neighbours(const std::string& id, std::int64_t hops, std::int64_t cap) {
  return db().read([&](Connection& c) { return walk(c, id, hops, cap); });
}

std::vector<engine::Candidate> EncryptedDataStore::neighboursOf(const std::string& id, std::int64_t cap) {
  std::vector<engine::Candidate> out;
  for (const auto& n : neighbours(id, 1, cap)) out.push_back(entityCandidate(n.id));
  return out;
}

std::vector<engine::Candidate> EncryptedDataStore::affinityNeighbours(const std::string& id, std::int64_t cap) {
  return db().read([&](Connection& c) {
    std::vector<engine::Candidate> out;
    c.forEach("SELECT b FROM affinity WHERE a = ? UNION SELECT a FROM affinity WHERE b = ? ORDER BY 1 LIMIT ?", {id, id, cap},
              [&](const Row& r) { out.push_back(entityCandidate(r.get<std::string>(0))); });
    return out;
  });
}

std::vector<engine::BackLink> EncryptedDataStore::backLinks(const std::string& id, std::int64_t cap) {
  return db().read([&](Connection& c) {
    std::vector<engine::BackLink> out;
    c.forEach("SELECT src, role FROM entity_link WHERE dst = ? ORDER BY src, role LIMIT ?", {id, cap}, [&](const Row& r) {
      if (auto role = json::fromRawText<EdgeRole>(r.get<std::string>("role"))) out.push_back({r.get<std::string>("src"), *role});
    });
    return out;
  });
}

std::vector<engine::ScoredID> EncryptedDataStore::resolveEntity(const engine::Match& match, std::int64_t limit) {
  if (match.string.empty()) return {};
  return db().read([&](Connection& c) {
    return resolve(c,
                   "SELECT entity, bm25(entity_name) AS r FROM entity_name WHERE entity_name MATCH ? ORDER BY r, entity LIMIT ?",
                   {match.string, limit});
  });
}

std::vector<engine::ScoredID> EncryptedDataStore::resolveSessions(const engine::Match& match, std::int64_t limit) {
  if (match.string.empty()) return {};
  return db().read([&](Connection& c) {
    return resolve(c,
                   "SELECT entity_name.entity AS entity, bm25(entity_name) AS r FROM entity_name\n"
                   "JOIN entity ON entity.id = entity_name.entity\n"
                   "WHERE entity_name MATCH ? AND entity.sub_kind = ? ORDER BY r, entity_name.entity LIMIT ?",
                   {match.string, "session", limit});
  });
}

std::vector<std::string> EncryptedDataStore::searchEntities(const engine::Match& match) {
  if (match.string.empty()) return {};
  return db().read([&](Connection& c) {
    std::vector<std::string> out;
    c.forEach("SELECT entity FROM entity_name WHERE entity_name MATCH ? ORDER BY rank", {match.string},
              [&](const Row& r) { out.push_back(r.get<std::string>(0)); });
    return out;
  });
}

}  // namespace quorvan::store
