#pragma once

#include <optional>
#include <string>

namespace quorvan::engine {

struct RepoIdentity {
  std::string slug;
  std::string firstCommit;
  std::string root;
  std::optional<std::string> branch;
  friend bool operator==(const RepoIdentity&, const RepoIdentity&) = default;
};

}  // namespace quorvan::engine
