// Roster: every migration step compiled into this program, sorted by order. Ids and
// orders are unique; a duplicate is a build mistake and stops the program at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Migrations/Step.h"

namespace quorvan::migrations {

class Roster {
 public:
  static const std::vector<AnyStep>& all();
  // The step with exactly this id (case-sensitive), if the roster has one.
  static std::optional<AnyStep> step(const std::string& id);
  // The source folder holding one file per step, named for the step's id.
  static constexpr const char* stepsDirectory = "Sources/Migrations/Steps";
  // Sorts by order; throws quorvan::InvalidArgument on a duplicate id or order.
  static std::vector<AnyStep> sorted(std::vector<AnyStep> steps);
};

}  // namespace quorvan::migrations
