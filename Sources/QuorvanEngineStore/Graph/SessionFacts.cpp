// Agent session facts: what each agent chat's transcript says about it (title,
// working folder, locator, parent chat, first and last sighting), keyed by
// (tool, session) in `session_facts`.
#include <set>

#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace quorvan::store {

using sql::Connection;
using sql::Row;

void EncryptedDataStore::putSessionFacts(const std::string& tool, const std::string& session,
                                         const engine::AgentSessionFacts& facts, const std::optional<std::string>& parent,
                                         engine::Instant at) {
  db().write([&](Connection& c) {
    c.execute(
        "INSERT INTO session_facts (tool, session, title, cwd, locator, parent, first_seen, last_seen) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(tool, session) DO UPDATE SET title = COALESCE(excluded.title, title), "
        "locator = COALESCE(excluded.locator, locator), parent = COALESCE(excluded.parent, parent), "
        "cwd = COALESCE(cwd, excluded.cwd), last_seen = MAX(last_seen, excluded.last_seen)",
        {tool, session, facts.title, facts.cwd, facts.locator, parent, at.seconds, at.seconds});
  });
}

void EncryptedDataStore::fillSessionTitle(const std::string& tool, const std::string& session, const std::string& title) {
  db().write([&](Connection& c) {
    c.execute("UPDATE session_facts SET title = ? WHERE tool = ? AND session = ? AND title IS NULL", {title, tool, session});
  });
}

void EncryptedDataStore::renameSessionTitle(const std::string& tool, const std::string& session, const std::string& title) {
  db().write([&](Connection& c) {
    c.execute("UPDATE session_facts SET title = ? WHERE tool = ? AND session = ?", {title, tool, session});
  });
}

std::map<std::string, engine::AgentSessionFacts> EncryptedDataStore::sessionFacts(const std::vector<std::string>& refs) {
  std::vector<engine::SessionRef::Parts> pairs;
  std::set<std::string> seen;
  for (const auto& ref : refs) {
    if (!seen.insert(ref).second) continue;
    if (auto p = engine::SessionRef::parse(ref)) pairs.push_back(*p);
  }
  std::map<std::string, engine::AgentSessionFacts> out;
  if (pairs.empty()) return out;
  constexpr std::size_t chunk = 400;
  db().read([&](Connection& c) {
    for (std::size_t start = 0; start < pairs.size(); start += chunk) {
      const std::size_t end = std::min(pairs.size(), start + chunk);
      std::string sql = "SELECT tool, session, title, cwd, locator FROM session_facts WHERE (tool, session) IN (VALUES ";
      sql::Arguments args;
      for (std::size_t i = start; i < end; ++i) {
        sql += i == start ? "(?, ?)" : ", (?, ?)";
        args.emplace_back(pairs[i].tool);
        args.emplace_back(pairs[i].session);
      }
      sql += ")";
      c.forEach(sql, args, [&](const Row& r) {
        engine::AgentSessionFacts f;
        f.cwd = r.get<std::optional<std::string>>("cwd");
        f.title = r.get<std::optional<std::string>>("title");
        f.locator = r.get<std::optional<std::string>>("locator");
        out["session:" + r.get<std::string>("tool") + ":" + r.get<std::string>("session")] = std::move(f);
      });
    }
  });
  return out;
}

std::optional<std::string> EncryptedDataStore::cursorParent(const std::string& session) {
  return db().read([&](Connection& c) {
    return c.scalar<std::string>("SELECT parent FROM session_facts WHERE tool = ? AND session = ?", {"cursor", session});
  });
}

// Transcript read positions: one row per transcript file or SQLite session, written with
// the moment of each batch (see appendWithPosition) or alone.

std::vector<engine::TranscriptPosition> EncryptedDataStore::transcriptPositions() {
  std::vector<engine::TranscriptPosition> out;
  db().read([&](Connection& c) {
    c.forEach("SELECT key, at, batches_done FROM transcript_position ORDER BY key", {}, [&](const Row& r) {
      out.push_back(engine::TranscriptPosition{r.get<std::string>("key"), r.get<std::string>("at"),
                                               r.get<std::int64_t>("batches_done")});
    });
  });
  return out;
}

std::set<std::string> EncryptedDataStore::transcriptLinesStoredElsewhere(const std::vector<std::string>& lineIDs,
                                                                         const std::string& file) {
  std::set<std::string> out;
  if (lineIDs.empty()) return out;
  db().read([&](Connection& c) {
    for (const auto& id : lineIDs)
      if (c.scalar<std::int64_t>("SELECT COUNT(*) FROM transcript_line WHERE line_id = ? AND file <> ?", {id, file})
              .value_or(0) > 0)
        out.insert(id);
  });
  return out;
}

void EncryptedDataStore::putTranscriptPositions(const std::vector<engine::TranscriptPosition>& put,
                                                const std::vector<std::string>& drop) {
  if (put.empty() && drop.empty()) return;
  db().write([&](Connection& c) {
    for (const auto& p : put)
      c.execute(
          "INSERT INTO transcript_position (key, at, batches_done) VALUES (?, ?, ?) "
          "ON CONFLICT(key) DO UPDATE SET at = excluded.at, batches_done = excluded.batches_done",
          {p.key, p.at, p.batchesDone});
    for (const auto& k : drop) c.execute("DELETE FROM transcript_position WHERE key = ?", {k});
  });
}

}  // namespace quorvan::store
