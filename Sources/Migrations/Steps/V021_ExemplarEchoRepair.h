// V021_ExemplarEchoRepair: deletes the banked mined moment titles that merely parrot an
// example title of the titling prompt, restores chapter titles a title bench saved, and
// settles every titled chapter's title key: frozen at the key of its current members, or
// cleared so the chapter is titled again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V021_ExemplarEchoRepair {
  static constexpr const char* id = "V021_ExemplarEchoRepair";
  static constexpr int order = 21;
  static constexpr std::optional<int> legacyUserVersionHint = 21;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "delete parroted moment titles; restore + freeze the Arm-B chapter titles";

  using BenchTitles = std::map<std::string, std::string>;
  // Chapter id -> title saved by the title bench. Chapter ids are per store: the bench's
  // ids name unrelated chapters in any other store, so the shipped map is empty and the
  // step only freezes and re-arms.
  static const BenchTitles& restoredChapterTitles();
  // The content key of the sorted, line-joined names of a chapter's members.
  static std::string memberKey(sql::Connection& db, const std::string& chapter);

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);
  // The body and proof with a given bench map.
  static Tally applyWith(sql::Connection& db, const BenchTitles& bench);
  static void verifyWith(sql::Connection& db, const Tally& tally, const BenchTitles& bench);
};

}  // namespace quorvan::migrations::steps
