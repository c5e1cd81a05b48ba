#include "QuorvanEngine/Transcripts/CopilotTranscript.h"

#include <algorithm>
#include <limits>

#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine {

std::optional<Instant> CopilotTranscript::timeStamp(const SQLiteValue& cell) {
  auto text = cell.textValue();
  if (!text) return std::nullopt;
  if (auto at = ClaudeTranscript::utcInstant(*text)) return at;
  if (text->size() != 19 || text->find(' ') == std::string::npos) return std::nullopt;
  std::string iso = *text;
  std::replace(iso.begin(), iso.end(), ' ', 'T');
  return ClaudeTranscript::utcInstant(iso + "Z");
}

bool CopilotTranscript::preflight(SQLiteReadOnlyDatabase& db) {
  auto version = db.query("SELECT version FROM schema_version LIMIT 1", {});
  if (!version || version->empty() || version->front().empty()) return false;
  auto v = version->front()[0].integerValue();
  if (!v || *v < minimumSchemaVersion) return false;
  return db.query("SELECT id, cwd, summary, updated_at, created_at FROM sessions LIMIT 0", {}) &&
         db.query("SELECT session_id, turn_index, user_message, assistant_response, timestamp FROM turns LIMIT 0", {});
}

std::optional<std::vector<SQLiteSessionRef>> CopilotTranscript::sessions(SQLiteReadOnlyDatabase& db, double since) {
  auto rows = db.query(
      "SELECT s.id, s.cwd, s.summary, s.updated_at,\n"
      "       (SELECT max(t.timestamp) FROM turns t WHERE t.session_id = s.id),\n"
      "       (SELECT max(t.turn_index) FROM turns t WHERE t.session_id = s.id),\n"
      "       s.created_at\n"
      "FROM sessions s",
      {});
  if (!rows) return std::nullopt;
  std::vector<SQLiteSessionRef> out;
  for (const auto& row : *rows) {
    if (row.size() < 7) continue;
    auto id = row[0].textValue();
    if (!id || id->empty()) continue;
    auto updated = timeStamp(row[3]);
    auto latestTurn = timeStamp(row[4]);
    if (!updated && !latestTurn) continue;
    const double last = std::max(updated ? updated->seconds : latestTurn->seconds,
                                 latestTurn ? latestTurn->seconds : updated->seconds);
    if (last < since) continue;
    auto turn = row[5].integerValue();
    auto cwd = row[1].textValue();
    auto summary = row[2].textValue();
    auto created = timeStamp(row[6]);
    out.push_back(SQLiteSessionRef{.tool = "copilot",
                                   .sessionID = *id,
                                   .lastUpdated = last,
                                   .revision = turn ? *turn : -1,
                                   .cwd = cwd && !cwd->empty() && (*cwd)[0] == '/' ? cwd : std::nullopt,
                                   .title = summary && !summary->empty() ? summary : std::nullopt,
                                   .createdAt = created ? created->seconds : 0});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.lastUpdated > b.lastUpdated; });
  return out;
}

std::optional<SQLiteWatermark> CopilotTranscript::endWatermark(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s) {
  auto rows = db.query("SELECT max(turn_index) FROM turns WHERE session_id = ?", {SQLiteValue::text(s.sessionID)});
  if (!rows) return std::nullopt;
  if (!rows->empty() && !rows->front().empty())
    if (auto n = rows->front()[0].integerValue()) return SQLiteWatermark{*n, ""};
  return zeroWatermark();
}

std::optional<SQLiteWatermark> CopilotTranscript::watermarkSince(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s,
                                                                 double seconds) {
  std::optional<std::int64_t> newest, firstSince;
  std::int64_t below = std::numeric_limits<std::int64_t>::max();
  for (;;) {
    auto page = db.query(
        "SELECT turn_index, timestamp FROM turns WHERE session_id = ? AND turn_index < ?\n"
        "ORDER BY turn_index DESC LIMIT ?",
        {SQLiteValue::text(s.sessionID), SQLiteValue::integer(below), SQLiteValue::integer(maxTurnsPerPoll)});
    if (!page) return std::nullopt;
    bool older = false;
    for (const auto& row : *page) {
      if (row.size() < 2) continue;
      auto turn = row[0].integerValue();
      if (!turn) continue;
      below = std::min(below, *turn);
      if (!newest) newest = *turn;
      auto at = timeStamp(row[1]);
      if (!at) continue;  // undated: new only when a turn made since comes before it
      if (at->seconds < seconds) {
        older = true;
        break;
      }
      firstSince = *turn;
    }
    if (older || page->size() < static_cast<std::size_t>(maxTurnsPerPoll)) break;
  }
  // Turn numbers are whole: everything after the one before the first turn made since.
  if (firstSince) return SQLiteWatermark{*firstSince - 1, ""};
  return newest ? SQLiteWatermark{*newest, ""} : zeroWatermark();
}

std::optional<SQLiteRowBatch> CopilotTranscript::rows(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s,
                                                      const SQLiteWatermark& after, Instant capturedAt) {
  auto rows = db.query(
      "SELECT turn_index, timestamp, user_message, assistant_response\n"
      "FROM turns WHERE session_id = ? AND turn_index > ? ORDER BY turn_index ASC LIMIT ?",
      {SQLiteValue::text(s.sessionID), SQLiteValue::integer(after.time), SQLiteValue::integer(maxTurnsPerPoll)});
  if (!rows) return std::nullopt;
  SQLiteRowBatch batch;
  std::int64_t position = after.time;
  for (const auto& row : *rows) {
    if (row.size() < 4) continue;
    auto turn = row[0].integerValue();
    if (!turn) continue;
    const Instant at = timeStamp(row[1]).value_or(capturedAt);
    for (auto [cell, role] : {std::pair{&row[2], TranscriptRole::user}, std::pair{&row[3], TranscriptRole::assistant}}) {
      auto text = cell->textValue();
      if (!text) continue;
      std::string t = transcripts::trimmed(*text);
      if (!t.empty()) batch.messages.push_back(TranscriptMessage{.at = at, .role = role, .text = std::move(t), .cwd = s.cwd});
    }
    position = std::max(position, *turn);
  }
  batch.watermark = SQLiteWatermark{position, ""};
  batch.reachedEnd = rows->size() < static_cast<std::size_t>(maxTurnsPerPoll);
  return batch;
}

}  // namespace quorvan::engine
