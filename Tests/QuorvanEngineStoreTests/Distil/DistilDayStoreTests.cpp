// The distillation driver end to end on the encrypted store: a replayed day becomes
// chapters, entity links and people, and a restart resumes without duplicating.
#include <gtest/gtest.h>

#include "Fixtures/DistilDay.h"
#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Distil/DistilDriver.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace quorvan::store {
namespace {

namespace day = testing::distilday;
using engine::DistilDriver;
using engine::Instant;

struct Opened {
  quorvan::testing::TempDir dir;
  std::shared_ptr<EncryptedDataStore> open() {
    return std::make_shared<EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                std::string("test passphrase"));
  }
};

std::string run(std::optional<std::size_t> restartAfter) {
  Opened where;
  auto store = where.open();
  auto driver = std::make_unique<DistilDriver>(store, nullptr, nullptr, nullptr, std::nullopt);
  day::Replay replay(*store);
  auto beats = day::Replay::beats();
  for (std::size_t i = 0; i < beats.size(); ++i) {
    replay.feed(beats[i]);
    driver->pass(Instant(beats[i]));
    if (restartAfter && *restartAfter == i) {
      // A daemon restart: the store is closed and opened again under a new driver.
      driver.reset();
      store.reset();
      store = where.open();
      replay.retarget(*store);
      driver = std::make_unique<DistilDriver>(store, nullptr, nullptr, nullptr, std::nullopt);
    }
  }
  return day::dump(*store);
}

TEST(DistilDayOnEncryptedStore, ChaptersLinksPeopleAndARestart) {
  auto whole = run(std::nullopt);
  EXPECT_NE(whole.find(R"("id":"ch:0","momentIDs":[1,2],"kind":"work")"), std::string::npos) << whole;
  EXPECT_NE(whole.find(R"("id":"ch:2","momentIDs":[4,5,6],"kind":"meeting")"), std::string::npos) << whole;
  EXPECT_NE(whole.find(R"("id":"ch:3","momentIDs":[7,8])"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("ch:4"), std::string::npos) << whole;
  EXPECT_NE(whole.find("project:github.com/acme/app = "), std::string::npos) << whole;
  EXPECT_NE(whole.find("visits 5 dwell 1110"), std::string::npos) << whole;
  EXPECT_NE(whole.find("artifact:claude/s1 -> artifact:claude/s0/continues"), std::string::npos) << whole;
  EXPECT_NE(whole.find("ada Ada Lovelace"), std::string::npos) << whole;
  EXPECT_NE(whole.find("grace maybe"), std::string::npos) << whole;
  // Restarted while the meeting chapter is live (pass 75 is 37.5 minutes in).
  EXPECT_EQ(run(75), whole);
}

}  // namespace
}  // namespace quorvan::store
