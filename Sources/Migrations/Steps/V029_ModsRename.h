// V029_ModsRename: "app" becomes "mod" inside the store: the memory kind of the user's
// small automations, the filter key naming their slug, the titles and provenance whys
// generated with the old word, the heading line of the one shipped tasks memory, and the
// run ledger `app_run` with its column and index.
#pragma once

#include <optional>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V029_ModsRename {
  static constexpr const char* id = "V029_ModsRename";
  static constexpr int order = 29;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "app becomes mod in the store: the memory kind, the slug filter key, the generated titles and whys, the one "
      "shipped tasks line, and the app_run ledger";

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
