// V031_SessionFacts: creates `session_facts` and gives every stored session card a row in
// it, with the facts (working folder, title) from which the card's stored name derives
// again, so every card keeps its name and, where it is linked to a project, gets a
// working folder inside that project.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V031_SessionFacts {
  static constexpr const char* id = "V031_SessionFacts";
  static constexpr int order = 31;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "session_facts, filled from the stored session cards so every card keeps its name and project";

  // The folder whose last component is the name's folder part ("<tool> · <folder>"), else
  // the first in text order; nothing without candidates.
  static std::optional<std::string> pick(std::vector<std::string> candidates, const std::string& tool,
                                         const std::string& name);

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
