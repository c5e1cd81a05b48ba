// V014_RuleKindRename: retires the memory kind word "behaviour"; every such note becomes
// kind "rule", and nothing else changes.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V014_RuleKindRename {
  static constexpr const char* id = "V014_RuleKindRename";
  static constexpr int order = 14;
  static constexpr std::optional<int> legacyUserVersionHint = 14;
  static const char* const sourceChecksum;
  static constexpr const char* summary = "retire the `behaviour` kind word in favour of `rule`";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
