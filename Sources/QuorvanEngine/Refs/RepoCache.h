// RepoCache: which git repository holds a working folder, asked of a RepoReader as
// rarely as possible. A folder's top-level folder (or "outside any repository"), a
// repository's first commit and its origin slug are learned once and kept for the
// cache's life; the branch is asked every time. Only slugs and first commits go into
// a snapshot, never the remote address itself (it may carry credentials).
//
// Thread-safe: one lock guards the maps and is never held while the reader runs, so
// overlapping calls for one folder may both ask git; the later write wins.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanEngine/Refs/RepoIdentity.h"
#include "QuorvanEngine/Refs/RepoReader.h"
#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::engine {

class RepoCache {
 public:
  struct Snapshot {
    std::map<std::string, std::string> firstByRoot;
    std::map<std::string, RepoSlug> slugByRoot;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  explicit RepoCache(std::shared_ptr<RepoReader> reader);
  RepoCache(std::shared_ptr<RepoReader> reader, Snapshot snapshot);

  Snapshot snapshot() const;
  // True only when the folder is known to be outside any repository.
  bool isNotARepo(const std::string& cwd) const;
  // The identity of the repository holding the folder, or none. Blocks on git.
  std::optional<RepoIdentity> identity(const std::string& cwd);

 private:
  std::shared_ptr<RepoReader> reader_;
  mutable std::mutex lock_;  // guards the three maps
  std::map<std::string, std::string> firstByRoot_;
  std::map<std::string, RepoSlug> slugByRoot_;
  std::map<std::string, std::optional<std::string>> rootByCwd_;
};

// JSON {"firstByRoot": {root: hash}, "slugByRoot": {root: slug}}, both required.
void toJson(Json& out, const RepoCache::Snapshot& v);
void fromJson(const JsonIn& in, RepoCache::Snapshot& v);

}  // namespace quorvan::engine
