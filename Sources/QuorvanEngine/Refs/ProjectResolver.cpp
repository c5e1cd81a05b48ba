#include "QuorvanEngine/Refs/ProjectResolver.h"

#include <algorithm>

#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine {

namespace {

const std::set<std::string, std::less<>>& reserved() {
  static const std::set<std::string, std::less<>> words{
      "orgs",      "sponsors", "marketplace", "settings", "notifications", "users",   "topics", "collections",
      "apps",      "codespaces", "about",     "pricing",  "features",      "explore", "search", "new",
      "login",     "join",     "logout",      "dashboard", "account",      "snippets"};
  return words;
}

const std::set<std::string, std::less<>>& genericFolders() {
  static const std::set<std::string, std::less<>> names{
      "app",  "api",  "web",  "server",   "client",  "test",  "tests", "demo",         "example",   "examples",
      "tmp",  "temp", "src",  "lib",      "libs",    "packages", "package", "build",   "dist",      "node_modules",
      "home", "downloads", "desktop", "documents"};
  return names;
}

}  // namespace

namespace ProjectResolver {

std::optional<std::string> company(std::string_view host, std::string_view org) {
  auto labels = reftext::split(host, ".", true);
  if (labels.empty() || org.empty()) return std::nullopt;
  return "company:" + labels[0] + ":" + std::string(org);
}

std::optional<std::string> company(std::string_view projectKey) {
  auto pieces = reftext::split(projectKey, "/", true);
  if (pieces.size() < 2) return std::nullopt;
  return company(pieces[0], pieces[1]);
}

ProjectEntity fromRepo(const RepoIdentity& repo) {
  return {"project:" + repo.slug.key(), company(repo.slug.host, repo.slug.org)};
}

std::optional<ProjectEntity> fromForgeURL(std::string_view url, const std::set<std::string>& forges) {
  auto uri = Uri::parse(url);
  if (!uri || !uri->host) return std::nullopt;
  std::string host = reftext::lower(*uri->host);
  if (!forges.count(host)) return std::nullopt;
  auto s = reftext::split(uri->path, "/", true);
  if (s.size() < 2) return std::nullopt;
  if (reserved().count(reftext::lower(s[0]))) return std::nullopt;
  return ProjectEntity{"project:" + host + "/" + s[0] + "/" + s[1], company(host, s[0])};
}

}  // namespace ProjectResolver

std::string ProjectStitch::project(const RepoIdentity& repo) {
  std::string remote = repo.slug.key();
  if (auto it = byRemote_.find(remote); it != byRemote_.end()) return it->second;
  if (auto it = byFirstCommit_.find(repo.firstCommit); it != byFirstCommit_.end()) {
    byRemote_[remote] = it->second;
    return it->second;
  }
  std::string p = "project:" + remote;
  byRemote_[remote] = p;
  byFirstCommit_[repo.firstCommit] = p;
  return p;
}

namespace ProjectAttribution {

std::optional<std::string> dominant(const std::vector<Moment>& moments,
                                    const std::function<std::optional<std::string>(const Moment&)>& projectOf) {
  std::map<std::string, std::int64_t> tally;
  std::optional<std::string> lastLive;
  for (const auto& m : moments) {
    auto p = projectOf(m);
    if (!p) continue;
    tally[*p] += m.dwellAttended;
    if (m.focusState == FocusState::live) lastLive = *p;
  }
  if (tally.empty()) return std::nullopt;
  std::int64_t best = std::max_element(tally.begin(), tally.end(), [](const auto& a, const auto& b) {
                        return a.second < b.second;
                      })->second;
  std::vector<std::string> tied;  // the map's order is ascending already
  for (const auto& [p, t] : tally)
    if (t == best) tied.push_back(p);
  if (tied.size() == 1) return tied[0];
  if (lastLive && std::find(tied.begin(), tied.end(), *lastLive) != tied.end()) return lastLive;
  return tied[0];
}

}  // namespace ProjectAttribution

namespace ProjectBackfill {

std::vector<std::pair<std::int64_t, std::string>> sweep(
    std::string_view folder, const std::string& project, const std::vector<std::int64_t>& momentIDs,
    const std::function<std::optional<std::string>(std::int64_t)>& folderOf) {
  if (reftext::endsWith(folder, "/")) folder.remove_suffix(1);
  std::string inside = std::string(folder) + "/";
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (auto id : momentIDs) {
    auto f = folderOf(id);
    if (!f) continue;
    if (*f == folder || reftext::startsWith(*f, inside)) out.emplace_back(id, project);
  }
  return out;
}

}  // namespace ProjectBackfill

namespace MarkedFolder {

std::optional<std::string> project(std::string_view path, std::string_view name, bool hasMarker) {
  if (!hasMarker) return std::nullopt;
  if (genericFolders().count(reftext::lower(name))) return std::nullopt;
  return "project:path:" + std::string(path);
}

}  // namespace MarkedFolder

}  // namespace quorvan::engine
