#include "QuorvanConnectors/OpenCode/OpenCodeSessionStore.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>

#include "QuorvanSQL/Connection.h"

namespace quorvan::connectors::OpenCodeSessionStore {

namespace {

std::unique_ptr<sql::Connection> openReadOnly(const std::string& database) {
  sql::OpenFlags flags;
  flags.readOnly = true;
  flags.create = false;
  auto c = sql::Connection::open(database, flags);
  // OpenCode may be writing: wait briefly for its lock rather than fail at once.
  c->setBusyTimeout(0.25);
  return c;
}

bool databaseExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<Writer> writer(const std::string& database) {
  if (!databaseExists(database)) return std::nullopt;
  try {
    auto c = openReadOnly(database);
    const auto names = c->column<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('session', 'session_v2')");
    if (std::find(names.begin(), names.end(), "session_v2") != names.end()) return Writer::sessionV2;
    if (std::find(names.begin(), names.end(), "session") != names.end()) return Writer::openCode1;
  } catch (const std::exception&) {
  }
  return Writer::unrecognised;
}

bool isOpenCode1StillUsed(const std::string& database, TimePoint now) {
  if (!databaseExists(database)) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t cutoff = (seconds - 604800) * 1000;
  try {
    auto c = openReadOnly(database);
    return c->queryOne("SELECT id FROM session WHERE time_updated > (SELECT time_updated FROM kv WHERE key = "
                       "'migration.v1-v2') AND time_updated >= ? LIMIT 1",
                       {sql::Value(cutoff)})
        .has_value();
  } catch (const std::exception&) {
    return false;
  }
}

Projects read(const std::string& database) {
  Projects out;
  if (!databaseExists(database)) {
    out.failure = "there is no session store here";
    return out;
  }
  std::map<std::string, std::int64_t> latest;
  try {
    auto c = openReadOnly(database);
    c->forEach("SELECT directory, time_updated FROM session_v2", {}, [&](const sql::Row& r) {
      if (r.size() < 2 || r.isNull(0) || r.isNull(1)) {
        ++out.skippedRows;
        return;
      }
      const std::string dir = r.get<std::string>(0);
      if (dir.empty() || dir.front() != '/') {
        ++out.skippedRows;
        return;
      }
      const std::int64_t t = r.get<std::int64_t>(1);
      auto [it, fresh] = latest.emplace(dir, t);
      if (!fresh) it->second = std::max(it->second, t);
    });
  } catch (const std::exception& e) {
    out.failure = e.what();
    return out;
  }
  for (const auto& [dir, ms] : latest)
    out.projects.push_back(ConnectorProject{
        dir, TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms))), std::nullopt});
  std::stable_sort(out.projects.begin(), out.projects.end(),
                   [](const auto& a, const auto& b) { return a.lastActivity > b.lastActivity; });
  return out;
}

}  // namespace quorvan::connectors::OpenCodeSessionStore
