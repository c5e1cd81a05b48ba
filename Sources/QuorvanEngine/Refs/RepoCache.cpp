#include "QuorvanEngine/Refs/RepoCache.h"

#include "QuorvanEngine/Refs/GitRemote.h"
#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

RepoCache::RepoCache(std::shared_ptr<RepoReader> reader) : reader_(std::move(reader)) {}
RepoCache::RepoCache(std::shared_ptr<RepoReader> reader, Snapshot snapshot)
    : reader_(std::move(reader)),
      firstByRoot_(std::move(snapshot.firstByRoot)),
      slugByRoot_(std::move(snapshot.slugByRoot)) {}

RepoCache::Snapshot RepoCache::snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return {firstByRoot_, slugByRoot_};
}

bool RepoCache::isNotARepo(const std::string& cwd) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = rootByCwd_.find(cwd);
  return it != rootByCwd_.end() && !it->second;
}

std::optional<RepoIdentity> RepoCache::identity(const std::string& cwd) {
  std::optional<std::string> known;
  bool haveEntry = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto it = rootByCwd_.find(cwd); it != rootByCwd_.end()) {
      haveEntry = true;
      known = it->second;
    }
  }
  std::string root;
  if (haveEntry) {
    if (!known) return std::nullopt;
    root = *known;
  } else {
    auto probe = reader_->root(cwd);
    if (!probe.answered) return std::nullopt;
    {
      std::lock_guard<std::mutex> g(lock_);
      rootByCwd_[cwd] = probe.root;
    }
    if (!probe.root) return std::nullopt;
    root = *probe.root;
  }

  std::optional<std::string> first;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto it = firstByRoot_.find(root); it != firstByRoot_.end()) first = it->second;
  }
  if (!first) {
    auto answer = reader_->firstCommit(root);
    if (!answer) return std::nullopt;
    std::string t(reftext::trim(*answer));
    if (t.empty()) return std::nullopt;
    std::lock_guard<std::mutex> g(lock_);
    firstByRoot_[root] = t;
    first = t;
  }

  std::optional<RepoSlug> slug;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto it = slugByRoot_.find(root); it != slugByRoot_.end()) slug = it->second;
  }
  if (!slug) {
    auto url = reader_->remoteURL(root);
    if (!url) return std::nullopt;
    slug = GitRemote::slug(*url);
    if (!slug) return std::nullopt;
    std::lock_guard<std::mutex> g(lock_);
    slugByRoot_[root] = *slug;
  }

  return RepoIdentity{*slug, *first, root, reader_->branch(root)};
}

void toJson(Json& out, const RepoCache::Snapshot& v) {
  out = Json::object();
  json::put(out, "firstByRoot", v.firstByRoot);
  json::put(out, "slugByRoot", v.slugByRoot);
}

void fromJson(const JsonIn& in, RepoCache::Snapshot& v) {
  in.expectObject();
  v.firstByRoot = in.req<std::map<std::string, std::string>>("firstByRoot");
  v.slugByRoot = in.req<std::map<std::string, RepoSlug>>("slugByRoot");
}

}  // namespace quorvan::engine
