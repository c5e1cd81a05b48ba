// OpencodeTranscript: the SQLite adapter of OpenCode's opencode.db. Sessions come from
// `session_v2`, their rows from `session_message` in (creation time, id) order; the
// watermark is that pair of the last message consumed. An assistant message still
// being streamed (no completion time, created less than ten minutes before the poll)
// stops the page: nothing at or after it is consumed until it completes. Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/SQLiteToolAdapter.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine {

class OpencodeTranscript final : public SQLiteToolAdapter {
 public:
  static constexpr int maxPartsPerPoll = 500;
  static constexpr double staleStreamSeconds = 600;

  std::string tool() const override { return "opencode"; }
  bool preflight(SQLiteReadOnlyDatabase& db) override;
  std::optional<std::vector<SQLiteSessionRef>> sessions(SQLiteReadOnlyDatabase& db, double since) override;
  std::optional<SQLiteWatermark> endWatermark(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session) override;
  // Rows are ordered by their creation time in milliseconds, then their id: the first
  // row made at or after an instant follows (that millisecond, "").
  bool rowsDated() const override { return true; }
  std::optional<SQLiteWatermark> watermarkSince(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session,
                                                double seconds) override;
  std::optional<SQLiteRowBatch> rows(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session,
                                     const SQLiteWatermark& after, Instant capturedAt) override;

  static bool finished(const std::string& type, const transcripts::JsonValue& data, Instant capturedAt);
  static std::optional<TranscriptMessage> message(const std::string& type, const transcripts::JsonValue& data,
                                                  std::int64_t atMillis, const std::optional<std::string>& cwd,
                                                  Instant capturedAt);
};

}  // namespace quorvan::engine
