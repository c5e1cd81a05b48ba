// The list of every step compiled into this program, in no particular order; the
// roster sorts it. A new step adds its one line in AllSteps.cpp.
#pragma once

#include <vector>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

std::vector<AnyStep> compiled();

}  // namespace quorvan::migrations::steps
