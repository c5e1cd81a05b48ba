// A scripted working day for the capture loop, run against any store of the contract:
// one table of beats (windows, calls, pause, lock, idle) on a fake clock, then checks
// of what the store holds. Each store's test executable joins with one test.
#pragma once

#include "Fixtures/StoreContractSuite.h"

namespace quorvan::testing {

void runCaptureDayScenario(const StoreFactory& factory);

}  // namespace quorvan::testing
