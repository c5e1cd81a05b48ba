#include "QuorvanEngine/Refs/RefStamp.h"

#include <set>

#include "QuorvanEngine/Refs/ProjectResolver.h"
#include "QuorvanEngine/Refs/Tickets.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine {

namespace RefStamp {

std::vector<std::string> folder(const RepoIdentity& repo) {
  return {"project:" + repo.slug.key(), "firstcommit:" + repo.firstCommit};
}

std::optional<std::string> folderOf(const std::string& ref) {
  if (ref.starts_with("cwd:")) return ref.substr(4);
  if (ref.starts_with("file:")) {
    auto path = ref.substr(5);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return std::nullopt;
}

Sub file(const RepoIdentity& repo, std::string_view absolutePath) {
  return Sub::file(repo.slug.key(), relativePath(absolutePath, repo.root));
}

std::string relativePath(std::string_view path, std::string_view root) {
  if (reftext::endsWith(root, "/")) root.remove_suffix(1);
  if (path == root) return {};
  if (reftext::startsWith(path, std::string(root) + "/")) return std::string(path.substr(root.size() + 1));
  return std::string(path);
}

}  // namespace RefStamp

namespace MomentRefs {

std::vector<std::string> fromURL(const std::optional<std::string>& url) {
  if (!url) return {};
  if (auto link = RepoTicket::from(*url)) {
    if (link->kind == RepoLink::Kind::ticket) return {"ticket:" + link->id, "project:" + link->project};
    return {"artifact:" + link->id, "project:" + link->project};
  }
  static const std::set<std::string> forges{std::string(Forges::github), std::string(Forges::bitbucket)};
  if (auto p = ProjectResolver::fromForgeURL(*url, forges)) return {p->key};
  return {};
}

}  // namespace MomentRefs

}  // namespace quorvan::engine
