// The scripted capture day on the encrypted store on disk.
#include <gtest/gtest.h>

#include "Fixtures/CaptureDayScenario.h"
#include "QuorvanEngineStoreTests/Timeline/TimelineStoreFixture.h"

TEST(CaptureDay, EncryptedStore) { quorvan::testing::runCaptureDayScenario(quorvan::testing::makeEncryptedStore); }
