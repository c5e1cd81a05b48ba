// Roster: every migration step compiled into this program, sorted by order. Ids and
// orders are unique; a duplicate is a build mistake and stops the program at once.
#pragma once

#include <vector>

#include "Migrations/Step.h"

namespace quorvan::migrations {

class Roster {
 public:
  static const std::vector<AnyStep>& all();
  // Sorts by order; throws quorvan::InvalidArgument on a duplicate id or order.
  static std::vector<AnyStep> sorted(std::vector<AnyStep> steps);
};

}  // namespace quorvan::migrations
