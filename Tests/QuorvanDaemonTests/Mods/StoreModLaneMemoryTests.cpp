// What event lanes owe, kept in a real encrypted store: saved, overwritten and forgotten
// rows read back the same after the store is closed and opened again.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Mods/StoreModLaneMemory.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace quorvan::daemon {
namespace {

TEST(StoreModLaneMemory, MemosOutliveTheStoreBeingReopened) {
  quorvan::testing::TempDir dir;
  auto open = [&] {
    return std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                       std::string("lane memory"));
  };
  const rules::ModLaneID held{"meetings", "note"}, coalesced{"meetings", "recap"}, gone{"tasks", "sweep"};
  const rules::ModLaneMemo heldMemo{"on meeting-ended", true, false, std::nullopt};
  const rules::ModLaneMemo coalescedMemo{"on meeting-ended, min-gap 1h", false, true, engine::Instant(1738404000.5)};
  {
    auto s = open();
    StoreModLaneMemory memory(s->data());
    EXPECT_TRUE(memory.load().empty());
    memory.save(held, rules::ModLaneMemo{"on meeting-ended", false, false, engine::Instant(1)});
    memory.save(held, heldMemo);  // the second save replaces the first
    memory.save(coalesced, coalescedMemo);
    memory.save(gone, heldMemo);
    memory.forget(gone);
  }
  auto s = open();
  const auto loaded = StoreModLaneMemory(s->data()).load();
  EXPECT_EQ(loaded, (std::map<rules::ModLaneID, rules::ModLaneMemo>{{held, heldMemo}, {coalesced, coalescedMemo}}));
}

}  // namespace
}  // namespace quorvan::daemon
