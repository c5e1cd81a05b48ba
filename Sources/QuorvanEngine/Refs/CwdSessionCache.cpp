#include "QuorvanEngine/Refs/CwdSessionCache.h"

namespace quorvan::engine {

std::optional<std::string> CwdSessionCache::session(
    const std::string& cwd, const std::string& guardDir, Instant now,
    const std::function<std::optional<Instant>(const std::string&)>& dirMtime,
    const std::function<std::optional<std::string>()>& resolve) {
  std::optional<Instant> mtime = dirMtime(guardDir);
  std::optional<Entry> entry;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto it = entries_.find(cwd); it != entries_.end()) entry = it->second;
  }
  if (entry && entry->guardDir == guardDir && entry->dirMtime == mtime &&
      now.seconds - entry->resolvedAt.seconds < freshWithin_)
    return entry->sessionID;
  std::optional<std::string> answer = resolve();
  {
    std::lock_guard<std::mutex> g(lock_);
    entries_[cwd] = Entry{guardDir, mtime, answer, now};
  }
  return answer;
}

}  // namespace quorvan::engine
