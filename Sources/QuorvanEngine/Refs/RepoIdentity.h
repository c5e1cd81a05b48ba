// RepoIdentity: who a git repository is: its slug (host, org, name and path as the
// remote gives them), its first commit, its root folder and, when known, the branch.
// Plain values.
#pragma once

#include <optional>
#include <string>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::engine {

struct RepoSlug {
  std::string host;
  std::string org;
  std::string name;
  std::string path;
  // "<host>/<path>": what project keys are built from.
  std::string key() const { return host + "/" + path; }
  friend bool operator==(const RepoSlug&, const RepoSlug&) = default;
};

// JSON {"host", "org", "name", "path"}, all four required.
void toJson(Json& out, const RepoSlug& v);
void fromJson(const JsonIn& in, RepoSlug& v);

struct RepoIdentity {
  RepoSlug slug;
  std::string firstCommit;
  std::string root;
  std::optional<std::string> branch;
  friend bool operator==(const RepoIdentity&, const RepoIdentity&) = default;
};

}  // namespace quorvan::engine
