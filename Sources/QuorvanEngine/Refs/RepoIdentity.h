// RepoIdentity: who a git repository is: its slug (host, org, name and path as the
// remote gives them), its first commit, its root folder and, when known, the branch.
// Plain values.
#pragma once

#include <optional>
#include <string>

namespace quorvan::engine {

struct RepoSlug {
  std::string host;
  std::string org;
  std::string name;
  std::string path;
  friend bool operator==(const RepoSlug&, const RepoSlug&) = default;
};

struct RepoIdentity {
  RepoSlug slug;
  std::string firstCommit;
  std::string root;
  std::optional<std::string> branch;
  friend bool operator==(const RepoIdentity&, const RepoIdentity&) = default;
};

}  // namespace quorvan::engine
