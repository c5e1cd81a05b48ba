// V028_SessionConversation: tells each registered agent session which chat it is, filling
// `session.conversation` once from the "uuid" of its transcript's first typed prompt, and
// removes the dead column `announced_at`.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V028_SessionConversation {
  static constexpr const char* id = "V028_SessionConversation";
  static constexpr int order = 28;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "fill `session.conversation` from each session's transcript, and drop the dead `announced_at`";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
