// Person clusters: people with their strong identifiers, labels, merges and undos,
// and the "maybe" persons, with one full-text index over every label.
#include <set>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace quorvan::store {

using sql::Connection;
using sql::Row;

namespace {

// Indexes one label of a person without leaving a duplicate (ref, label) row.
void indexPersonLabel(Connection& c, const std::string& person, const std::string& label) {
  c.execute("DELETE FROM person_name_fts WHERE ref = ? AND label = ?", {person, label});
  c.execute("INSERT INTO person_name_fts (label, ref) VALUES (?, ?)", {label, person});
}

}  // namespace

void EncryptedDataStore::upsertPerson(const std::string& id, const std::string& display) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO person (id, display) VALUES (?, ?)", {id, display});
    indexPersonLabel(c, id, display);
  });
}

void EncryptedDataStore::bindStrongID(const std::string& strongID, const std::string& toPerson, const std::string& source) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO person_id (strong_id, person, source) VALUES (?, ?, ?)", {strongID, toPerson, source});
  });
}

void EncryptedDataStore::addPersonName(const std::string& person, const std::string& label, const std::string& source) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR IGNORE INTO person_name (person, label, source) VALUES (?, ?, ?)", {person, label, source});
    indexPersonLabel(c, person, label);
  });
}

void EncryptedDataStore::recordMerge(const std::string& loser, const std::string& winner, const std::string& evidence) {
  db().write([&](Connection& c) {
    c.execute("INSERT INTO person_merge (loser, winner, evidence, tombstoned) VALUES (?, ?, ?, 0)", {loser, winner, evidence});
  });
}

void EncryptedDataStore::undoMerge(const std::string& loser) {
  db().write([&](Connection& c) { c.execute("UPDATE person_merge SET tombstoned = 1 WHERE loser = ?", {loser}); });
}

void EncryptedDataStore::upsertMaybe(const std::string& key, const std::string& label, engine::Instant lastSeen) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO maybe_person (key, label, last_seen) VALUES (?, ?, ?)", {key, label, lastSeen.seconds});
    c.execute("DELETE FROM person_name_fts WHERE ref = ?", {key});
    c.execute("INSERT INTO person_name_fts (label, ref) VALUES (?, ?)", {label, key});
  });
}

std::optional<std::string> EncryptedDataStore::person(const std::string& id) {
  return db().read([&](Connection& c) { return c.scalar<std::string>("SELECT display FROM person WHERE id = ?", {id}); });
}

std::optional<std::string> EncryptedDataStore::personForStrongID(const std::string& strongID) {
  return db().read(
      [&](Connection& c) { return c.scalar<std::string>("SELECT person FROM person_id WHERE strong_id = ?", {strongID}); });
}

std::vector<engine::StrongIDRow> EncryptedDataStore::strongIDs(const std::string& person) {
  return db().read([&](Connection& c) {
    std::vector<engine::StrongIDRow> out;
    c.forEach("SELECT strong_id, source FROM person_id WHERE person = ? ORDER BY strong_id", {person},
              [&](const Row& r) { out.push_back({r.get<std::string>(0), r.get<std::string>(1)}); });
    return out;
  });
}

std::vector<engine::PersonNameRow> EncryptedDataStore::personNames(const std::string& person) {
  return db().read([&](Connection& c) {
    std::vector<engine::PersonNameRow> out;
    c.forEach("SELECT label, source FROM person_name WHERE person = ? ORDER BY label, source", {person},
              [&](const Row& r) { out.push_back({r.get<std::string>(0), r.get<std::string>(1)}); });
    return out;
  });
}

std::optional<engine::PersonMergeRow> EncryptedDataStore::personMerge(const std::string& loser) {
  return db().read([&](Connection& c) -> std::optional<engine::PersonMergeRow> {
    auto r = c.queryOne("SELECT winner, evidence, tombstoned FROM person_merge WHERE loser = ? ORDER BY rowid DESC", {loser});
    if (!r) return std::nullopt;
    return engine::PersonMergeRow{r->get<std::string>(0), r->get<std::string>(1), r->get<bool>(2)};
  });
}

std::optional<engine::MaybePersonRow> EncryptedDataStore::maybePerson(const std::string& key) {
  return db().read([&](Connection& c) -> std::optional<engine::MaybePersonRow> {
    auto r = c.queryOne("SELECT label, last_seen FROM maybe_person WHERE key = ?", {key});
    if (!r) return std::nullopt;
    return engine::MaybePersonRow{r->get<std::string>(0), engine::Instant(r->get<double>(1))};
  });
}

std::vector<engine::ScoredID> EncryptedDataStore::resolvePerson(const engine::Match& match, std::int64_t limit) {
  if (match.string.empty()) return {};
  return db().read([&](Connection& c) {
    std::vector<std::string> refs;
    std::vector<double> ranks;
    c.forEach(
        "SELECT ref, bm25(person_name_fts) AS r FROM person_name_fts\n"
        "WHERE person_name_fts MATCH ? ORDER BY r, ref LIMIT ?",
        {match.string, limit * 4}, [&](const Row& r) {
          refs.push_back(r.get<std::string>(0));
          ranks.push_back(r.get<double>(1));
        });
    const auto scores = StoreColumns::relativeScores(ranks);
    std::vector<engine::ScoredID> out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < refs.size() && static_cast<std::int64_t>(out.size()) < limit; ++i)
      if (seen.insert(refs[i]).second) out.push_back({refs[i], scores[i]});
    return out;
  });
}

std::optional<engine::Instant> EncryptedDataStore::lastSeenOf(const std::string& id) {
  if (id.rfind("maybe:", 0) != 0) return std::nullopt;
  return db().read([&](Connection& c) -> std::optional<engine::Instant> {
    auto at = c.scalar<double>("SELECT last_seen FROM maybe_person WHERE key = ?", {id});
    if (!at) return std::nullopt;
    return engine::Instant(*at);
  });
}

}  // namespace quorvan::store
