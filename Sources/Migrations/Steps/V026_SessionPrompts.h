// V026_SessionPrompts: gives every agent session a count of the prompts the user typed in
// it, read from the session's Claude Code transcript. It adds the column when missing and
// fills rows still at zero; it never lowers a count and never deletes a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V026_SessionPrompts {
  static constexpr const char* id = "V026_SessionPrompts";
  static constexpr int order = 26;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "fill `session.prompts` from each session's transcript — the offer card's floor";

  // The typed prompts of one transcript, or nothing when it cannot be found, read or decoded.
  static std::optional<std::int64_t> typedPrompts(const std::optional<std::string>& path);

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
