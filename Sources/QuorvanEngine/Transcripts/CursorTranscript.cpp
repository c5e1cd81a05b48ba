#include "QuorvanEngine/Transcripts/CursorTranscript.h"

#include <algorithm>

#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine {

using namespace transcripts;

namespace {

JsonValue objectOf(const std::optional<std::string>& text) {
  if (!text) return JsonValue::object();
  auto o = parseObject(*text);
  return o ? std::move(*o) : JsonValue::object();
}

std::optional<std::string> workspacePath(const JsonValue& header) {
  const JsonValue* ws = objectMember(header, "workspaceIdentifier");
  const JsonValue* uri = ws ? objectMember(*ws, "uri") : nullptr;
  if (!uri) return std::nullopt;
  const std::string* p = stringMember(*uri, "path");
  if (!p) p = stringMember(*uri, "fsPath");
  if (!p || p->empty() || (*p)[0] != '/') return std::nullopt;
  return *p;
}

std::optional<std::string> parentComposer(const JsonValue& header) {
  const JsonValue* info = objectMember(header, "subagentInfo");
  const std::string* p = info ? stringMember(*info, "parentComposerId") : nullptr;
  if (!p || p->empty()) return std::nullopt;
  return *p;
}

void addPath(std::vector<std::string>& out, const JsonValue& v) {
  if (!v.is_string()) return;
  const auto& s = v.get_ref<const std::string&>();
  if (!s.empty() && s[0] == '/' && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
}

std::vector<std::string> fileRefs(const JsonValue& bubble) {
  std::vector<std::string> out;
  if (const JsonValue* ctx = objectMember(bubble, "context"))
    if (const JsonValue* sel = arrayMember(*ctx, "fileSelections"))
      for (const auto& s : *sel)
        if (s.is_object())
          if (const JsonValue* uri = objectMember(s, "uri"))
            if (const JsonValue* p = member(*uri, "path")) addPath(out, *p);
  if (const JsonValue* rel = arrayMember(bubble, "relevantFiles"))
    for (const auto& f : *rel) addPath(out, f);
  if (const JsonValue* tf = objectMember(bubble, "toolFormerData")) {
    const std::string* name = stringMember(*tf, "name");
    auto entry = name ? CursorTranscript::fileArguments().find(*name) : CursorTranscript::fileArguments().end();
    if (entry != CursorTranscript::fileArguments().end()) {
      for (const char* k : {"rawArgs", "params"}) {
        const std::string* raw = stringMember(*tf, k);
        if (!raw) continue;
        auto args = parseObject(*raw);
        if (!args) continue;
        for (const auto& argKey : entry->second) {
          const JsonValue* v = member(*args, argKey.c_str());
          if (!v) continue;
          addPath(out, *v);
          if (v->is_array())
            for (const auto& e : *v) addPath(out, e);
        }
      }
    }
  }
  return out;
}

std::optional<Instant> madeAt(const JsonValue& bubble) {
  if (const std::string* c = stringMember(bubble, "createdAt"))
    if (auto at = ClaudeTranscript::utcInstant(*c)) return *at;
  if (const JsonValue* timing = objectMember(bubble, "timingInfo"))
    if (auto start = numberMember(*timing, "clientStartTime"); start && *start > 0) return Instant(*start / 1000);
  return std::nullopt;
}

std::optional<std::optional<std::string>> bubbleText(SQLiteReadOnlyDatabase& db, const std::string& composer,
                                                     const std::string& bubble) {
  auto r = db.query("SELECT value FROM cursorDiskKV WHERE key = ?", {SQLiteValue::text("bubbleId:" + composer + ":" + bubble)});
  if (!r) return std::nullopt;
  if (r->empty() || r->front().empty()) return std::optional<std::string>();
  return r->front()[0].textValue();
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& CursorTranscript::fileArguments() {
  static const std::map<std::string, std::vector<std::string>> table{
      {"read_file", {"target_file"}}, {"read_file_v2", {"path"}},       {"edit_file", {"target_file"}},
      {"edit_file_v2", {"relativeWorkspacePath"}}, {"search_replace", {"file_path"}}, {"write", {"file_path"}},
      {"read_lines", {"paths"}}};
  return table;
}

bool CursorTranscript::preflight(SQLiteReadOnlyDatabase& db) {
  return db.query("SELECT composerId, recency, value, createdAt FROM composerHeaders LIMIT 0", {}) &&
         db.query("SELECT key, value FROM cursorDiskKV LIMIT 0", {});
}

std::optional<std::vector<SQLiteSessionRef>> CursorTranscript::sessions(SQLiteReadOnlyDatabase& db, double since) {
  auto rows = db.query(
      "SELECT composerId, recency, value, createdAt FROM composerHeaders\n"
      "WHERE recency >= ? AND COALESCE(isArchived, 0) = 0\nORDER BY recency DESC",
      {SQLiteValue::integer(static_cast<std::int64_t>(since * 1000))});
  if (!rows) return std::nullopt;
  std::vector<SQLiteSessionRef> out;
  for (const auto& row : *rows) {
    if (row.size() < 4) continue;
    auto id = row[0].textValue();
    auto recency = row[1].integerValue();
    if (!id || id->empty() || !recency) continue;
    JsonValue header = objectOf(row[2].textValue());
    if (parentComposer(header)) continue;
    std::optional<std::string> title;
    if (const std::string* n = stringMember(header, "name"); n && !n->empty()) title = *n;
    auto created = row[3].integerValue();
    out.push_back(SQLiteSessionRef{.tool = "cursor",
                                   .sessionID = *id,
                                   .lastUpdated = static_cast<double>(*recency) / 1000,
                                   .revision = 0,
                                   .cwd = workspacePath(header),
                                   .title = title,
                                   .createdAt = created ? static_cast<double>(*created) / 1000 : 0});
  }
  return out;
}

std::optional<std::vector<std::string>> CursorTranscript::spine(SQLiteReadOnlyDatabase& db, const std::string& composer) {
  auto rows = db.query("SELECT value FROM cursorDiskKV WHERE key = ?", {SQLiteValue::text("composerData:" + composer)});
  if (!rows || rows->empty() || rows->front().empty()) return std::nullopt;
  auto text = rows->front()[0].textValue();
  if (!text) return std::nullopt;
  auto doc = parseObject(*text);
  if (!doc) return std::nullopt;
  const JsonValue* headers = arrayMember(*doc, "fullConversationHeadersOnly");
  if (!isArrayOfObjects(headers)) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& h : *headers)
    if (const std::string* b = stringMember(h, "bubbleId")) out.push_back(*b);
  return out;
}

std::optional<SQLiteWatermark> CursorTranscript::endWatermark(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s) {
  auto ids = spine(db, s.sessionID);
  if (!ids) return std::nullopt;
  return SQLiteWatermark{0, ids->empty() ? std::string() : ids->back()};
}

std::optional<SQLiteRowBatch> CursorTranscript::rows(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s,
                                                     const SQLiteWatermark& after, Instant capturedAt) {
  auto ids = spine(db, s.sessionID);
  if (!ids) return std::nullopt;
  std::size_t start = 0;
  if (!after.id.empty()) {
    auto it = std::find(ids->rbegin(), ids->rend(), after.id);
    if (it == ids->rend())
      return SQLiteRowBatch{{}, SQLiteWatermark{0, ids->empty() ? std::string() : ids->back()}, true, true};
    start = static_cast<std::size_t>(ids->rend() - it);  // one past the last occurrence
  }
  const std::size_t end = std::min(ids->size(), start + static_cast<std::size_t>(maxBubblesPerPoll));
  SQLiteRowBatch batch{{}, after, end == ids->size(), false};
  for (std::size_t i = start; i < end; ++i) {
    auto text = bubbleText(db, s.sessionID, (*ids)[i]);
    if (!text) return std::nullopt;
    if (*text)
      if (auto m = message(**text, s.cwd, capturedAt)) batch.messages.push_back(std::move(*m));
    batch.watermark = SQLiteWatermark{0, (*ids)[i]};
  }
  return batch;
}

std::optional<SQLiteWatermark> CursorTranscript::watermarkSince(SQLiteReadOnlyDatabase& db, const SQLiteSessionRef& s,
                                                                double seconds) {
  auto ids = spine(db, s.sessionID);
  if (!ids) return std::nullopt;
  std::optional<std::size_t> firstSince;
  for (std::size_t i = ids->size(); i-- > 0;) {
    auto text = bubbleText(db, s.sessionID, (*ids)[i]);
    if (!text) return std::nullopt;
    auto bubble = *text ? parseObject(**text) : std::nullopt;
    auto at = bubble ? madeAt(*bubble) : std::nullopt;
    if (!at) continue;  // undated: new only when a bubble made since comes before it
    if (at->seconds < seconds) break;
    firstSince = i;
  }
  if (!firstSince) return SQLiteWatermark{0, ids->empty() ? std::string() : ids->back()};
  return *firstSince == 0 ? SQLiteWatermark::unread() : SQLiteWatermark{0, (*ids)[*firstSince - 1]};
}

std::optional<TranscriptMessage> CursorTranscript::message(const std::string& bubbleText,
                                                           const std::optional<std::string>& cwd, Instant capturedAt) {
  auto bubble = parseObject(bubbleText);
  if (!bubble) return std::nullopt;
  auto type = numberMember(*bubble, "type");
  TranscriptRole role;
  if (type && *type == 1)
    role = TranscriptRole::user;
  else if (type && *type == 2)
    role = TranscriptRole::assistant;
  else
    return std::nullopt;
  const std::string* t = stringMember(*bubble, "text");
  TranscriptMessage m{.role = role, .text = t ? trimmed(*t) : std::string(), .files = fileRefs(*bubble), .cwd = cwd};
  if (m.text.empty() && m.files.empty()) return std::nullopt;
  m.at = madeAt(*bubble).value_or(capturedAt);
  return m;
}

}  // namespace quorvan::engine
