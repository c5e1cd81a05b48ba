#include "MigrationsTests/OldStores.h"

#include <filesystem>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::testing {

std::shared_ptr<sql::DatabaseQueue> openStore(const std::string& path, const std::optional<std::string>& passphrase) {
  return passphrase ? store::EncryptedQueue::open(path, passphrase) : store::EncryptedQueue::openPlaintextOnDisk(path);
}

void makeCurrentStore(const std::string& path, const std::optional<std::string>& passphrase) {
  const std::string frames = (std::filesystem::path(path).parent_path() / "frames").string();
  {
    auto s = passphrase ? std::make_unique<store::EncryptedDataStore>(path, frames, passphrase)
                        : std::make_unique<store::EncryptedDataStore>(store::EncryptedDataStore::PlaintextOnDisk{}, path,
                                                                      frames);
  }
  auto db = openStore(path, passphrase);
  db->write([](sql::Connection& c) {
    c.execute(
        "INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, dwell) "
        "VALUES ('ch-1', 'work', 1786000060, 1786000360, 1, 'Builds', 'set', 180)");
    for (int i = 1; i <= 6; ++i) {
      c.execute(
          "INSERT INTO moment (id, at, window, sub, app, kind, title, title_source, route, dwell_attended, focus_state) "
          "VALUES (?, ?, ?, NULL, 'Terminal', 'window', ?, 'window', 'screen', 30, 'focused')",
          {i, 1786000000.0 + i * 60, std::string(R"({"app":"Terminal","title":"build )") + std::to_string(i) + "\"}",
           "build " + std::to_string(i)});
    }
  });
}

std::string fileDigest(const std::string& path) {
  try {
    return engine::Sha256::fileHex(path);
  } catch (const std::exception&) {
    return "";
  }
}

std::int64_t countRows(const std::string& path, const std::optional<std::string>& passphrase, const std::string& table) {
  auto db = passphrase ? store::EncryptedQueue::openReadOnly(path, passphrase)
                       : store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path);
  return db->read([&](sql::Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM " + table).value_or(-1); });
}

}  // namespace quorvan::testing
