// The scripted capture day on the in-memory store (the encrypted store runs the same
// script in its own test executable).
#include <gtest/gtest.h>

#include "Fixtures/CaptureDayScenario.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"

TEST(CaptureDay, InMemoryStore) {
  quorvan::testing::runCaptureDayScenario(
      [] { return quorvan::testing::StoreUnderTest::of(std::make_shared<quorvan::engine::InMemoryDataStore>()); });
}
