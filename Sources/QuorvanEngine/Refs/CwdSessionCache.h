// CwdSessionCache: remembers, per working folder, which agent session the slow search
// found there (or that it found none), together with the state of a guard folder
// (the agent's transcript folder). The search runs again only when the answer is
// `freshWithin` seconds old or the guard folder (its path or its modification time)
// has changed.
//
// Thread-safe: one lock guards the entries and is held only to read or write them;
// the modification-time read and the search run outside it, so two calls for one
// folder may both search (the later store wins). Grows by one entry per folder.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

class CwdSessionCache {
 public:
  explicit CwdSessionCache(double freshWithin) : freshWithin_(freshWithin) {}

  std::optional<std::string> session(const std::string& cwd, const std::string& guardDir, Instant now,
                                     const std::function<std::optional<Instant>(const std::string&)>& dirMtime,
                                     const std::function<std::optional<std::string>()>& resolve);

 private:
  struct Entry {
    std::string guardDir;
    std::optional<Instant> dirMtime;
    std::optional<std::string> sessionID;
    Instant resolvedAt;
  };
  std::mutex lock_;  // guards entries_
  std::map<std::string, Entry> entries_;
  double freshWithin_;
};

}  // namespace quorvan::engine
