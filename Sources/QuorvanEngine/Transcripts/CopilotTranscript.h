// CopilotTranscript: the SQLite adapter of the Copilot CLI's session-store.db. Sessions
// come from `sessions` (schema version at least 1 in `schema_version`), their rows from
// `turns` in turn-number order, each turn giving a user and an assistant message; the
// watermark is the number of the last turn consumed (zero watermark −1, so turn 0 is
// read). Time stamps are ISO 8601 or SQLite's "YYYY-MM-DD HH:MM:SS" (UTC). Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/SQLiteToolAdapter.h"

namespace quorvan::engine {

class CopilotTranscript final : public SQLiteToolAdapter {
 public:
  static constexpr int maxTurnsPerPoll = 200;
  static constexpr std::int64_t minimumSchemaVersion = 1;

  std::string tool() const override { return "copilot"; }
  bool preflight(SQLiteReadOnlyDatabase& db) override;
  std::optional<std::vector<SQLiteSessionRef>> sessions(SQLiteReadOnlyDatabase& db, double since) override;
  std::optional<SQLiteWatermark> endWatermark(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session) override;
  SQLiteWatermark zeroWatermark() const override { return SQLiteWatermark{-1, ""}; }
  // Turns carry their `timestamp`: read back from the newest turn to the newest one
  // made before the instant.
  bool rowsDated() const override { return true; }
  std::optional<SQLiteWatermark> watermarkSince(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session,
                                                double seconds) override;
  std::optional<SQLiteRowBatch> rows(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session,
                                     const SQLiteWatermark& after, Instant capturedAt) override;

  static std::optional<Instant> timeStamp(const SQLiteValue& cell);
};

}  // namespace quorvan::engine
