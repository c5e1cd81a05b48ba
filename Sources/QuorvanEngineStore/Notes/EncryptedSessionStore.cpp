#include "QuorvanEngineStore/Notes/EncryptedSessionStore.h"

namespace quorvan::store {

using engine::Instant;
using engine::SessionRow;
using sql::Connection;
using sql::Row;

namespace {

SessionRow decodeSession(const Row& r, const char* promptsColumn = "prompts") {
  SessionRow s;
  s.id = r.get<std::string>("id");
  s.harness = r.get<std::string>("harness");
  s.scopeActive = r.get<std::string>("scope_active");
  s.scopeSource = r.get<std::string>("scope_source");
  s.birthCwd = r.get<std::optional<std::string>>("birth_cwd");
  s.transcriptPath = r.get<std::optional<std::string>>("transcript_path");
  s.createdAt = Instant(r.get<double>("created_at"));
  s.lastSeenAt = Instant(r.get<double>("last_seen_at"));
  s.prompts = r.get<std::int64_t>(promptsColumn);
  s.conversation = r.get<std::optional<std::string>>("conversation");
  return s;
}

std::optional<SessionRow> fetch(Connection& c, const std::string& id) {
  auto row = c.queryOne("SELECT * FROM session WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return decodeSession(*row);
}

}  // namespace

std::optional<SessionRow> EncryptedSessionStore::sight(const std::string& id, const std::string& harness,
                                                       const std::string& scopeGuess,
                                                       const std::optional<std::string>& birthCwd,
                                                       const std::optional<std::string>& transcriptPath, bool countsPrompt,
                                                       const engine::TypedPromptsReader& typedPrompts, Instant now) {
  const bool known = data_->read([&](Connection& c) { return fetch(c, id).has_value(); });
  std::int64_t count = 0;
  std::optional<std::string> conversation;
  if (!known && typedPrompts) {
    if (auto typed = typedPrompts()) {
      if (typed->count == 0) return std::nullopt;
      count = typed->count;
      conversation = typed->conversation;
    }
  }
  const std::int64_t first = firstPromptCount(count, countsPrompt);
  const std::int64_t increment = countsPrompt ? 1 : 0;
  return data_->write([&](Connection& c) -> std::optional<SessionRow> {
    c.execute(
        "INSERT INTO session (id, harness, scope_active, scope_source, birth_cwd, transcript_path, created_at, "
        "last_seen_at, prompts, conversation) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET last_seen_at = excluded.last_seen_at, prompts = session.prompts + ?, "
        "harness = CASE WHEN session.harness = 'unknown' THEN excluded.harness ELSE session.harness END",
        {id, harness, scopeGuess, std::string(engine::SessionScopeSource::guessed), birthCwd, transcriptPath, now.seconds,
         now.seconds, first, conversation, increment});
    if (auto row = fetch(c, id)) return row;
    return SessionRow{id,         harness, scopeGuess, std::string(engine::SessionScopeSource::guessed),
                      birthCwd,   transcriptPath, now, now, first, conversation};
  });
}

std::optional<SessionRow> EncryptedSessionStore::session(const std::string& id) {
  return data_->read([&](Connection& c) { return fetch(c, id); });
}

std::optional<std::string> EncryptedSessionStore::setScope(const std::string& id, const std::string& scope,
                                                           const std::string& source, Instant now) {
  return data_->write([&](Connection& c) -> std::optional<std::string> {
    auto before = fetch(c, id);
    c.execute(
        "INSERT INTO session (id, harness, scope_active, scope_source, birth_cwd, transcript_path, created_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET scope_active = excluded.scope_active, scope_source = excluded.scope_source, "
        "last_seen_at = excluded.last_seen_at",
        {id, "unknown", scope, source, sql::Value(), sql::Value(), now.seconds, now.seconds});
    if (!before) return std::nullopt;
    return before->scopeActive;
  });
}

std::vector<SessionRow> EncryptedSessionStore::sessions() {
  return data_->read([](Connection& c) {
    std::vector<SessionRow> out;
    c.forEach("SELECT * FROM session ORDER BY id ASC", {}, [&](const Row& r) { out.push_back(decodeSession(r)); });
    return out;
  });
}

std::vector<SessionRow> EncryptedSessionStore::recentInScope(const std::string& scope, const std::string& excluding,
                                                             Instant since, std::int64_t minPrompts, std::int64_t limit) {
  static const char* sql =
      "WITH scoped AS (\n"
      "  SELECT *, CASE WHEN conversation IS NULL OR conversation = '' THEN 'i:' || id ELSE 'c:' || conversation END\n"
      "    AS conv_key\n"
      "  FROM session WHERE scope_active = ? AND last_seen_at >= ?),\n"
      "grouped AS (\n"
      "  SELECT conv_key, MAX(prompts) AS group_prompts, MAX(last_seen_at) AS newest_seen FROM scoped GROUP BY conv_key),\n"
      "asking AS (\n"
      "  SELECT CASE WHEN conversation IS NULL OR conversation = '' THEN 'i:' || id ELSE 'c:' || conversation END\n"
      "    AS conv_key\n"
      "  FROM session WHERE id = ?),\n"
      "picked AS (\n"
      "  SELECT s.*, g.group_prompts, g.newest_seen,\n"
      "    ROW_NUMBER() OVER (PARTITION BY s.conv_key ORDER BY s.last_seen_at DESC, s.id DESC) AS wake\n"
      "  FROM scoped s JOIN grouped g ON g.conv_key = s.conv_key\n"
      "  WHERE g.group_prompts >= ? AND s.conv_key NOT IN (SELECT conv_key FROM asking))\n"
      "SELECT * FROM picked WHERE wake = 1 ORDER BY newest_seen DESC, id DESC LIMIT ?";
  return data_->read([&](Connection& c) {
    std::vector<SessionRow> out;
    c.forEach(sql, {scope, since.seconds, excluding, minPrompts, limit},
              [&](const Row& r) { out.push_back(decodeSession(r, "group_prompts")); });
    return out;
  });
}

}  // namespace quorvan::store
