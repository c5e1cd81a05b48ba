#include "QuorvanFoundations/Instance.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "QuorvanFoundations/UserFolders.h"

namespace quorvan::engine::Instance {

std::string logsDir(std::string_view home) { return std::string(home) + "/.local/state/" + std::string(supportDirName); }

std::string daemonLogPath(std::string_view home) { return logsDir(home) + "/" + std::string(daemonLogName); }

std::string supportRoot(std::string_view support) { return std::string(support) + "/" + std::string(supportDirName); }

bool isOwnBundleID(std::string_view id) {
  return std::find(allOwnBundleIDs.begin(), allOwnBundleIDs.end(), id) != allOwnBundleIDs.end();
}

bool isOwnAppName(std::string_view name) {
  if (name.empty()) return false;
  if (isOwnBundleID(name)) return true;
  std::string folded(name);
  for (auto& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (folded == "quorvan dev") return true;
  return std::find(ownProgramNames.begin(), ownProgramNames.end(), folded) != ownProgramNames.end();
}

namespace {

// Resolves symbolic links as far as the path exists, keeps the rest as written.
std::string resolved(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::path(std::string(path)).lexically_normal();
  fs::path canon = fs::weakly_canonical(p, ec);
  std::string out = ec ? p.string() : canon.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool underNeedle(const std::string& path, const std::string& needle) {
  if (path.size() >= needle.size() && path.compare(path.size() - needle.size(), needle.size(), needle) == 0)
    return true;
  return path.find(needle + "/") != std::string::npos;
}

bool underRoot(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

}  // namespace

bool isUnderAnySupportRoot(std::string_view input) {
  UserFolders folders = UserFolders::current();
  std::string path(input);
  if (!path.empty() && path.front() == '~' && (path.size() == 1 || path[1] == '/')) path = folders.home + path.substr(1);
  if (path.empty()) return false;
  path = resolved(path);
  std::string dataHome = resolved(folders.dataHome);
  for (std::string_view name : allSupportDirNames) {
    if (underNeedle(path, "/.local/share/" + std::string(name))) return true;
    if (underRoot(path, dataHome + "/" + std::string(name))) return true;
  }
  return false;
}

}  // namespace quorvan::engine::Instance
