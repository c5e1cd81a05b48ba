// The store door over a store of an older format: the open is refused and rolled back,
// and the disposition says the store waits for its migration, not that it is damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/StoreDoor.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "StoreKeyFakes.h"

namespace quorvan::daemon {
namespace {

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StoreDoor, AStoreOfAnOlderFormatWaitsForItsMigrationUntouched) {
  testing::TempDir dir;
  const auto truth = (dir / "data.db").string(), frames = (dir / "frames").string();
  {
    store::EncryptedDataStore current(store::EncryptedDataStore::PlaintextOnDisk{}, truth, frames);
  }
  fakes::FakeKeychain keychain;
  StoreDoor door(truth, frames, keychain, false);
  EXPECT_FALSE(door.open(std::nullopt).isMigrationOwed()) << "this build's own store opens";

  // The title table an older build kept, which only the migrator carries over.
  store::EncryptedQueue::openPlaintextOnDisk(truth)->write([](sql::Connection& c) {
    c.execute("CREATE TABLE meeting_title (meeting TEXT PRIMARY KEY, title TEXT, source TEXT, at REAL)");
    c.execute("INSERT INTO meeting_title VALUES ('meeting:zoom:1', 'Pricing review', 'model', 1)");
  });
  const auto before = bytesOf(truth);
  const auto opened = door.open(std::nullopt);
  ASSERT_TRUE(opened.isMigrationOwed());
  EXPECT_FALSE(opened.isDiskFull());
  EXPECT_EQ(opened.store(), nullptr);
  EXPECT_EQ(opened.healthReason(), std::string(StoreDisposition::migrationOwedReason));
  EXPECT_NE(std::get<StoreDisposition::Unreadable>(opened.value).reason.find("meeting_title"), std::string::npos);
  EXPECT_TRUE(bytesOf(truth) == before) << "a refused open wrote to the store";
}

}  // namespace
}  // namespace quorvan::daemon
