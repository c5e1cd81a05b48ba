#include "QuorvanEngine/Transcripts/OpencodeTranscript.h"

#include <algorithm>
#include <cmath>

namespace quorvan::engine {

using namespace transcripts;

namespace {

JsonValue objectOf(const SQLiteValue& cell) {
  auto text = cell.textValue();
  if (!text) return JsonValue::object();
  auto o = parseObject(*text);
  return o ? std::move(*o) : JsonValue::object();
}

const JsonValue& timeOf(const JsonValue& data) {
  static const JsonValue empty = JsonValue::object();
  const JsonValue* t = objectMember(data, "time");
  return t ? *t : empty;
}

std::optional<SQLiteWatermark> position(const std::vector<SQLiteRow>& rows) {
  if (rows.empty() || rows.front().size() < 2) return SQLiteWatermark::unread();
  auto t = rows.front()[0].integerValue();
  auto id = rows.front()[1].textValue();
  if (!t || !id) return SQLiteWatermark::unread();
  return SQLiteWatermark{*t, *id};
}

}  // namespace

bool OpencodeTranscript::preflight(SQLiteReadOnlyDatabase& db) {
  return db.query("SELECT id, directory, title, time_updated, time_created, parent_id FROM session_v2 LIMIT 0", {}) &&
         db.query("SELECT id, session_id, type, seq, time_created, time_updated, data FROM session_message LIMIT 0", {});
}

std::optional<std::vector<SQLiteSessionRef>> OpencodeTranscript::sessions(SQLiteReadOnlyDatabase& db, double since) {
  auto rows = db.query(
      "SELECT s.id, s.directory, s.title, s.time_updated, s.time_created, s.parent_id,\n"
      "       (SELECT max(m.time_updated) FROM session_message m WHERE m.session_id = s.id),\n"
      "       (SELECT max(m.seq) FROM session_message m WHERE m.session_id = s.id)\n"
      "FROM session_v2 s\n"
      "WHERE max(s.time_updated, coalesce((SELECT max(m.time_updated) FROM session_message m\n"
      "                                    WHERE m.session_id = s.id), 0)) >= ?",
      {SQLiteValue::integer(static_cast<std::int64_t>(since * 1000))});
  if (!rows) return std::nullopt;
  std::vector<SQLiteSessionRef> out;
  for (const auto& row : *rows) {
    if (row.size() < 8) continue;
    auto id = row[0].textValue();
    auto updated = row[3].integerValue();
    if (!id || id->empty() || !updated) continue;
    std::int64_t last = *updated;
    if (auto latest = row[6].integerValue())
      last = std::max(last, *latest);
    else
      last = std::max<std::int64_t>(last, 0);
    auto seq = row[7].integerValue();
    auto dir = row[1].textValue();
    auto title = row[2].textValue();
    auto parent = row[5].textValue();
    auto created = row[4].integerValue();
    out.push_back(SQLiteSessionRef{
        .tool = "opencode",
        .sessionID = *id,
        .lastUpdated = static_cast<double>(last) / 1000,
        .revision = seq ? *seq : -1,
        .cwd = dir && !dir->empty() && (*dir)[0] == '/' ? dir : std::nullopt,
        .title = title && !title->empty() ? title : std::nullopt,
        .parent = parent && !parent->empty() ? parent : std::nullopt,
        .createdAt = created ? static_cast<double>(*created) / 1000 : 0});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.lastUpdated > b.lastUpdated; });
  return out;
}

std::optional<SQLiteWatermark> OpencodeTranscript::endWatermark(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s) {
  const double threshold = s.lastUpdated - staleStreamSeconds;
  auto assistants = db.query(
      "SELECT time_created, id, data FROM session_message\n"
      "WHERE session_id = ? AND type = 'assistant' AND time_created >= ?\n"
      "ORDER BY time_created ASC, id ASC",
      {SQLiteValue::text(s.sessionID), SQLiteValue::integer(static_cast<std::int64_t>(threshold * 1000))});
  if (!assistants) return std::nullopt;
  const SQLiteRow* inFlight = nullptr;
  for (const auto& row : *assistants) {
    if (row.size() < 3 || !row[2].textValue()) continue;
    JsonValue data = objectOf(row[2]);
    const JsonValue& time = timeOf(data);
    if (auto completed = numberMember(time, "completed"); completed && *completed > 0) continue;
    double created = 0;
    if (auto c = numberMember(time, "created"))
      created = *c;
    else if (auto tc = row[0].integerValue())
      created = static_cast<double>(*tc);
    if (created / 1000 >= threshold) {
      inFlight = &row;
      break;
    }
  }
  std::optional<std::vector<SQLiteRow>> end;
  if (inFlight && (*inFlight)[0].integerValue() && (*inFlight)[1].textValue()) {
    const std::int64_t tc = *(*inFlight)[0].integerValue();
    end = db.query(
        "SELECT time_created, id FROM session_message\n"
        "WHERE session_id = ? AND type IN ('user', 'assistant') AND (time_created < ? OR (time_created = ? AND id < ?))\n"
        "ORDER BY time_created DESC, id DESC LIMIT 1",
        {SQLiteValue::text(s.sessionID), SQLiteValue::integer(tc), SQLiteValue::integer(tc),
         SQLiteValue::text(*(*inFlight)[1].textValue())});
  } else {
    end = db.query(
        "SELECT time_created, id FROM session_message\n"
        "WHERE session_id = ? AND type IN ('user', 'assistant')\n"
        "ORDER BY time_created DESC, id DESC LIMIT 1",
        {SQLiteValue::text(s.sessionID)});
  }
  if (!end) return std::nullopt;
  return position(*end);
}

std::optional<SQLiteWatermark> OpencodeTranscript::watermarkSince(SQLiteReadOnlyDatabase&, const SQLiteSessionRef&,
                                                                  double seconds) {
  if (!(seconds >= 0) || seconds > 9.0e15) return std::nullopt;
  return SQLiteWatermark{static_cast<std::int64_t>(std::floor(seconds * 1000)), ""};
}

std::optional<SQLiteRowBatch> OpencodeTranscript::rows(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s,
                                                       const SQLiteWatermark& after, Instant capturedAt) {
  auto rows = db.query(
      "SELECT time_created, id, type, data FROM session_message\n"
      "WHERE session_id = ? AND type IN ('user', 'assistant')\n"
      "  AND (time_created > ? OR (time_created = ? AND id > ?))\n"
      "ORDER BY time_created ASC, id ASC\n"
      "LIMIT ?",
      {SQLiteValue::text(s.sessionID), SQLiteValue::integer(after.time), SQLiteValue::integer(after.time),
       SQLiteValue::text(after.id), SQLiteValue::integer(maxPartsPerPoll)});
  if (!rows) return std::nullopt;
  SQLiteRowBatch batch{{}, after, false, false};
  for (const auto& row : *rows) {
    if (row.size() < 4) continue;
    auto tc = row[0].integerValue();
    auto id = row[1].textValue();
    auto type = row[2].textValue();
    if (!tc || !id || !type || !row[3].textValue()) continue;
    JsonValue data = objectOf(row[3]);
    if (!finished(*type, data, capturedAt)) return batch;
    if (auto m = message(*type, data, *tc, s.cwd, capturedAt)) batch.messages.push_back(std::move(*m));
    batch.watermark = SQLiteWatermark{*tc, *id};
  }
  batch.reachedEnd = rows->size() < static_cast<std::size_t>(maxPartsPerPoll);
  return batch;
}

bool OpencodeTranscript::finished(const std::string& type, const JsonValue& data, Instant capturedAt) {
  if (type != "assistant") return true;
  const JsonValue& time = timeOf(data);
  if (auto completed = numberMember(time, "completed"); completed && *completed > 0) return true;
  if (auto created = numberMember(time, "created"); created && *created > 0)
    return capturedAt.seconds - *created / 1000 > staleStreamSeconds;
  return true;
}

std::optional<TranscriptMessage> OpencodeTranscript::message(const std::string& type, const JsonValue& data,
                                                             std::int64_t atMillis,
                                                             const std::optional<std::string>& cwd, Instant capturedAt) {
  TranscriptMessage m;
  if (type == "user") {
    m.role = TranscriptRole::user;
    const std::string* t = stringMember(data, "text");
    m.text = t ? trimmed(*t) : std::string();
  } else if (type == "assistant") {
    m.role = TranscriptRole::assistant;
    std::vector<std::string> parts;
    if (const JsonValue* content = arrayMember(data, "content"))
      for (const auto& part : *content) {
        if (!part.is_object()) continue;
        const std::string* pt = stringMember(part, "type");
        const std::string* text = stringMember(part, "text");
        if (pt && *pt == "text" && text) {
          std::string trimmedText = trimmed(*text);
          if (!trimmedText.empty()) parts.push_back(std::move(trimmedText));
        }
      }
    m.text = joined(parts, "\n\n");
  } else {
    return std::nullopt;
  }
  if (m.text.empty()) return std::nullopt;
  if (auto created = numberMember(timeOf(data), "created"))
    m.at = Instant(*created / 1000);
  else if (atMillis > 0)
    m.at = Instant(static_cast<double>(atMillis) / 1000);
  else
    m.at = capturedAt;
  m.cwd = cwd;
  if (const JsonValue* path = objectMember(data, "path"))
    if (const std::string* c = stringMember(*path, "cwd"); c && !c->empty() && (*c)[0] == '/') m.cwd = *c;
  return m;
}

}  // namespace quorvan::engine
