// Stores the migration tests build for themselves: plain or keyed database files with
// the shape of a given schema era, filled with a few realistic rows, and the helpers that
// look at a file without changing it (a digest of its bytes, a row count).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvan::sql {
class DatabaseQueue;
}

namespace quorvan::testing {

// A database file opened for writing (keyed when a passphrase is given).
std::shared_ptr<sql::DatabaseQueue> openStore(const std::string& path, const std::optional<std::string>& passphrase);
// A store with the product's current schema (the real product open), some moments,
// chapters and meeting lines.
void makeCurrentStore(const std::string& path, const std::optional<std::string>& passphrase);
// SHA-256 of a file's bytes, "" when it cannot be read.
std::string fileDigest(const std::string& path);
std::int64_t countRows(const std::string& path, const std::optional<std::string>& passphrase, const std::string& table);

}  // namespace quorvan::testing
