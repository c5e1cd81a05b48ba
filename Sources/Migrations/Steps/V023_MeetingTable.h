// V023_MeetingTable: turns the old title table `meeting_title` into `meeting`, the
// per-meeting display view, and fills the view's derived half (first and last line, line
// and speaker counts, far-end attendees, when derived) from the transcript corpus.
#pragma once

#include <optional>
#include <string>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V023_MeetingTable {
  static constexpr const char* id = "V023_MeetingTable";
  static constexpr int order = 23;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "rename `meeting_title` → `meeting`, grow it into the display view, backfill from the corpus";

  // The app a meeting key names: "meeting:<app>:<id>" gives <app>, anything else itself.
  static std::string appOf(const std::string& meeting);

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
};

}  // namespace quorvan::migrations::steps
