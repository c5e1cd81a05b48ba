// CursorTranscript: the SQLite adapter of the Cursor IDE's global state database
// (state.vscdb). A session is a top-level composer listed in `composerHeaders`; its
// rows are its conversation bubbles, in the order of the composer document kept in
// `cursorDiskKV`; its watermark is the id of the last bubble read (time always 0).
// Malformed JSON reads as an empty object and is never an error. Stateless.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/SQLiteToolAdapter.h"

namespace quorvan::engine {

class CursorTranscript final : public SQLiteToolAdapter {
 public:
  static constexpr int maxBubblesPerPoll = 400;
  static const std::map<std::string, std::vector<std::string>>& fileArguments();

  std::string tool() const override { return "cursor"; }
  bool preflight(SQLiteReadOnlyDatabase& db) override;
  std::optional<std::vector<SQLiteSessionRef>> sessions(SQLiteReadOnlyDatabase& db, double since) override;
  std::optional<SQLiteWatermark> endWatermark(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session) override;
  std::optional<SQLiteRowBatch> rows(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session,
                                     const SQLiteWatermark& after, Instant capturedAt) override;
  // Bubbles carry `createdAt` (or their timing's start): read back along the composer
  // document from its last bubble to the last one made before the instant.
  bool rowsDated() const override { return true; }
  std::optional<SQLiteWatermark> watermarkSince(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& session,
                                                double seconds) override;

  // The ordered bubble ids of a composer; nothing when its document is unusable.
  static std::optional<std::vector<std::string>> spine(SQLiteReadOnlyDatabase& db, const std::string& composer);
  // One bubble document (JSON text) as a message.
  static std::optional<TranscriptMessage> message(const std::string& bubble, const std::optional<std::string>& cwd,
                                                  Instant capturedAt);
};

}  // namespace quorvan::engine
