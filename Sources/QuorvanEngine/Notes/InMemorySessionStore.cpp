#include <algorithm>

#include "QuorvanEngine/Notes/SessionStore.h"

namespace quorvan::engine {

std::optional<SessionRow> InMemorySessionStore::sight(const std::string& id, const std::string& harness,
                                                      const std::string& scopeGuess,
                                                      const std::optional<std::string>& birthCwd,
                                                      const std::optional<std::string>& transcriptPath, bool countsPrompt,
                                                      const TypedPromptsReader& typedPrompts, Instant now) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = rows_.find(id);
  if (it != rows_.end()) {
    it->second.lastSeenAt = now;
    if (countsPrompt) ++it->second.prompts;
    return it->second;
  }
  std::optional<TypedPrompts> typed = typedPrompts ? typedPrompts() : std::nullopt;
  if (typed && typed->count == 0) return std::nullopt;
  SessionRow row{id,
                 harness,
                 scopeGuess,
                 std::string(SessionScopeSource::guessed),
                 birthCwd,
                 transcriptPath,
                 now,
                 now,
                 firstPromptCount(typed ? typed->count : 0, countsPrompt),
                 typed ? typed->conversation : std::nullopt};
  rows_[id] = row;
  return row;
}

std::optional<SessionRow> InMemorySessionStore::session(const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = rows_.find(id);
  if (it == rows_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> InMemorySessionStore::setScope(const std::string& id, const std::string& scope,
                                                          const std::string& source, Instant now) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = rows_.find(id);
  if (it == rows_.end()) {
    rows_[id] = SessionRow{id, "unknown", scope, source, std::nullopt, std::nullopt, now, now, 0, std::nullopt};
    return std::nullopt;
  }
  std::string previous = it->second.scopeActive;
  it->second.scopeActive = scope;
  it->second.scopeSource = source;
  it->second.lastSeenAt = now;
  return previous;
}

std::vector<SessionRow> InMemorySessionStore::sessions() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<SessionRow> out;
  for (const auto& [id, row] : rows_) out.push_back(row);
  return out;
}

std::vector<SessionRow> InMemorySessionStore::recentInScope(const std::string& scope, const std::string& excluding,
                                                            Instant since, std::int64_t minPrompts, std::int64_t limit) {
  std::lock_guard<std::mutex> g(lock_);
  auto asking = rows_.find(excluding);
  const std::string excludedKey = asking != rows_.end() ? asking->second.conversationKey() : "i:" + excluding;
  struct Group {
    const SessionRow* newest = nullptr;
    std::int64_t prompts = 0;
  };
  std::map<std::string, Group> groups;
  for (const auto& [id, row] : rows_) {
    if (row.scopeActive != scope || row.lastSeenAt < since) continue;
    const std::string key = row.conversationKey();
    if (key == excludedKey) continue;
    Group& grp = groups[key];
    grp.prompts = std::max(grp.prompts, row.prompts);
    if (!grp.newest || row.lastSeenAt > grp.newest->lastSeenAt ||
        (row.lastSeenAt == grp.newest->lastSeenAt && row.id > grp.newest->id))
      grp.newest = &row;
  }
  std::vector<SessionRow> out;
  for (const auto& [key, grp] : groups) {
    if (grp.prompts < minPrompts) continue;
    SessionRow row = *grp.newest;
    row.prompts = grp.prompts;
    out.push_back(std::move(row));
  }
  std::sort(out.begin(), out.end(), [](const SessionRow& a, const SessionRow& b) {
    if (a.lastSeenAt != b.lastSeenAt) return a.lastSeenAt > b.lastSeenAt;
    return a.id > b.id;
  });
  if (limit < 0) limit = 0;
  if (out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
  return out;
}

}  // namespace quorvan::engine
