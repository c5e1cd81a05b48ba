// PeopleGraphStore: a small, self-contained encrypted database of people: person ids
// with a name, the e-mail addresses that belong to each person and the companies each
// works at. It lives in a file of its own (or in memory), apart from the truth
// database, keyed like the store's other databases; an on-disk file is never created
// without a passphrase. All access goes through the object's one serial queue.
// Throws the database layer's errors, and EncryptedStoreError from the constructor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::store {

class PeopleGraphStore final {
 public:
  PeopleGraphStore(const std::optional<std::string>& path, const std::optional<std::string>& passphrase);

  // Stores (or replaces) the person and its name, moves each address to this person
  // and appends one works-at row per company; one transaction, nothing removed.
  void add(const std::string& person, const std::optional<std::string>& name, const std::vector<std::string>& emails,
           const std::vector<std::string>& companies);
  std::optional<std::string> person(const std::string& forEmail);
  std::optional<std::string> name(const std::string& id);
  // Every stored row of the person, duplicates included, company ascending.
  std::vector<std::string> companies(const std::string& person);

 private:
  std::shared_ptr<sql::DatabaseQueue> queue_;
};

}  // namespace quorvan::store
