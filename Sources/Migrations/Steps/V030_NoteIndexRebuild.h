// V030_NoteIndexRebuild: rebuilds the memories' full-text index note_fts from note, so
// that FTS5's averages record (the documents and tokens bm25 divides by) counts the
// memories that are actually there. The averages helpers are public for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Migrations/Step.h"

namespace quorvan::migrations::steps {

struct V030_NoteIndexRebuild {
  static constexpr const char* id = "V030_NoteIndexRebuild";
  static constexpr int order = 30;
  static constexpr std::optional<int> legacyUserVersionHint = std::nullopt;
  static const char* const sourceChecksum;
  static constexpr const char* summary =
      "rebuild note_fts from note so bm25's averages record counts the memories that are actually there";

  struct Averages {
    std::int64_t rows = 0, tokens = 0;
    friend bool operator==(const Averages&, const Averages&) = default;
  };
  // Thrown when the step would force FTS5's totals out with no transaction around it.
  class NotInATransaction : public quorvan::Error {
   public:
    explicit NotInATransaction(const std::string& step);
  };

  static Adoption adopted(sql::Connection& db);
  static Tally apply(sql::Connection& db);
  static void verify(sql::Connection& db, const Tally& tally);

  static std::optional<std::int64_t> varint(const std::string& bytes, std::size_t& at);
  static std::optional<Averages> averages(sql::Connection& db);
};

}  // namespace quorvan::migrations::steps
