// The apply refuses, before its first write, when the disk cannot take the backup and the
// migration's own writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "Migrations/Migrator.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngineStore/MigrationLatch.h"

namespace quorvan::migrations {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Swaps the free-space probe for the length of a test.
class FakeFreeSpace {
 public:
  explicit FakeFreeSpace(Migrator::FreeBytes fake) : saved_(Migrator::freeBytesProbe()) {
    Migrator::freeBytesProbe() = std::move(fake);
  }
  ~FakeFreeSpace() { Migrator::freeBytesProbe() = saved_; }

 private:
  Migrator::FreeBytes saved_;
};

TEST(DiskRoom, AFullDiskRefusesBeforeTheFirstWriteAndAnUnknownOneDoesNot) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> free;
    bool refused;
  };
  const std::vector<Case> cases{
      {"a nearly full disk", 4096, true},
      {"exactly the headroom, with no room for the copy", Migrator::diskHeadroom, true},
      {"plenty of room", std::int64_t{1} << 40, false},
      {"a file system that cannot say", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto store = (dir / "data.db").string();
    const auto backups = (dir / "backups").string();
    testing::makeCurrentStore(store, std::nullopt);
    const auto before = testing::fileDigest(store);
    FakeFreeSpace fake([&](const std::string&) { return c.free; });
    if (!c.refused) {
      EXPECT_NO_THROW(Migrator::apply(store, backups, Roster::all(), false, std::nullopt, [](const std::string&) {}));
      continue;
    }
    try {
      Migrator::apply(store, backups, Roster::all(), false, std::nullopt, [](const std::string&) {});
      FAIL() << "a full disk must refuse the run";
    } catch (const Migrator::Refusal& r) {
      ASSERT_TRUE(std::holds_alternative<Migrator::Refusal::NotEnoughDisk>(r.kind()));
      const std::string text = r.what();
      EXPECT_EQ(text.rfind("REFUSING, BEFORE THE FIRST WRITE: not enough disk space on " + dir.path().string(), 0), 0u)
          << text;
      EXPECT_NE(text.find("The store is untouched."), std::string::npos);
    }
    EXPECT_EQ(testing::fileDigest(store), before);
    EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(store).path())) << "the latch is lowered";
    EXPECT_TRUE(!fs::exists(backups) || fs::is_empty(backups)) << "no backup was started";
  }
}

}  // namespace
}  // namespace quorvan::migrations
