// V019_TicketStatusFilters: lifts the status word a ticket's text leads with ("queued",
// "building", "shipped") into the ticket's filter bag as `status`, for every ticket that
// has none there yet. Note texts are never changed; malformed bags are never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V019_TicketStatusFilters {
  static constexpr const char* id = "V019_TicketStatusFilters";
  static constexpr int order = 19;
  static constexpr std::optional<int> legacyUserVersionHint = 19;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "lift the ticket board's prose status lead into `filters.status`";

  // The tickets that lead with a status word and carry no status filter: (note id, word),
  // in id order.
  static std::vector<std::pair<std::int64_t, std::string>> owed(sql::Connection& db);

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
