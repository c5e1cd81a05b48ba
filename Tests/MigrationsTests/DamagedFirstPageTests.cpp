// The update over a keyed store whose first page no longer reads (the engine refuses it in
// the words it gives a wrong key): the migrator tells the two apart by the pages that
// verify under the key, salvages the store and finishes; under a wrong key it refuses
// and leaves every byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Fixtures/TempDir.h"
#include "Migrations/Migrator.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DamagedFirstPage, TheUpdateSalvagesUnderTheRightKeyAndRefusesAWrongOneTouchingNothing) {
  const std::string key = "damaged first page passphrase";
  for (const bool rightKey : {true, false}) {
    SCOPED_TRACE(rightKey ? "the right key" : "a wrong key");
    testing::TempDir dir;
    const auto store = (dir / "data.db").string();
    testing::EraSeed seed;
    seed.moments = 200;
    testing::makeOldestEraStore(store, key, seed);
    const auto notes = testing::countRows(store, key, "note");
    testing::openStore(store, key)->writeWithoutTransaction(
        [](sql::Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    {
      std::fstream f(store, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(1200);
      const std::string garbage(200, '\x5a');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const auto damaged = bytesOf(store);
    std::string said, refused;
    try {
      Migrator::apply(store, (dir / "backups").string(), Roster::all(), false, rightKey ? key : "a wrong key",
                      [&](const std::string& line) { said += line + "\n"; });
    } catch (const std::exception& e) {
      refused = e.what();
    }
    if (!rightKey) {
      EXPECT_FALSE(refused.empty()) << said;
      EXPECT_EQ(said.find("SALVAGE"), std::string::npos) << said;
      EXPECT_EQ(bytesOf(store), damaged) << "a wrong key leaves the store as it was";
      EXPECT_FALSE(fs::exists(store + ".damaged"));
      continue;
    }
    EXPECT_TRUE(refused.empty()) << refused << "\n" << said;
    EXPECT_NE(said.find("SALVAGE the store's pages were damaged (the cipher's check fails on page 1"), std::string::npos)
        << said;
    EXPECT_EQ(bytesOf(store + ".damaged"), damaged);
    // The store opens as the product opens it, every moment and memory there.
    store::EncryptedDataStore opened(store, (dir / "frames").string(), key);
    EXPECT_EQ(opened.momentCount(), seed.moments);
    EXPECT_EQ(testing::countRows(store, key, "note"), notes);
    EXPECT_TRUE(Migrator::plan(store, Roster::all(), key).pending().empty());
  }
}

}  // namespace
}  // namespace quorvan::migrations
