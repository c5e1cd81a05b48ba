#include "QuorvanEngineStore/Graph/PeopleGraphStore.h"

#include "QuorvanEngineStore/EncryptedQueue.h"

namespace quorvan::store {

using sql::Connection;

PeopleGraphStore::PeopleGraphStore(const std::optional<std::string>& path, const std::optional<std::string>& passphrase)
    : queue_(EncryptedQueue::open(path, passphrase)) {
  queue_->write([](Connection& c) {
    c.execute("CREATE TABLE IF NOT EXISTS person (id TEXT PRIMARY KEY, name TEXT)");
    c.execute(
        "CREATE TABLE IF NOT EXISTS email (email TEXT PRIMARY KEY, person TEXT NOT NULL, FOREIGN KEY(person) REFERENCES "
        "person(id))");
    c.execute(
        "CREATE TABLE IF NOT EXISTS works_at (person TEXT NOT NULL, company TEXT NOT NULL, FOREIGN KEY(person) "
        "REFERENCES person(id))");
  });
}

void PeopleGraphStore::add(const std::string& person, const std::optional<std::string>& name,
                           const std::vector<std::string>& emails, const std::vector<std::string>& companies) {
  queue_->write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO person (id, name) VALUES (?, ?)", {person, name});
    for (const auto& e : emails) c.execute("INSERT OR REPLACE INTO email (email, person) VALUES (?, ?)", {e, person});
    for (const auto& co : companies) c.execute("INSERT INTO works_at (person, company) VALUES (?, ?)", {person, co});
  });
}

std::optional<std::string> PeopleGraphStore::person(const std::string& forEmail) {
  return queue_->read([&](Connection& c) { return c.scalar<std::string>("SELECT person FROM email WHERE email = ?", {forEmail}); });
}

std::optional<std::string> PeopleGraphStore::name(const std::string& id) {
  return queue_->read([&](Connection& c) { return c.scalar<std::string>("SELECT name FROM person WHERE id = ?", {id}); });
}

std::vector<std::string> PeopleGraphStore::companies(const std::string& person) {
  return queue_->read([&](Connection& c) {
    return c.column<std::string>("SELECT company FROM works_at WHERE person = ? ORDER BY company", {person});
  });
}

}  // namespace quorvan::store
