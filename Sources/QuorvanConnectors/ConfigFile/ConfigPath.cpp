#include "QuorvanConnectors/ConfigFile/ConfigPath.h"

#include <climits>
#include <cstdlib>
#include <optional>

namespace quorvan::connectors::ConfigPath {

namespace {
std::optional<std::string> real(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}
}  // namespace

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string canonical(const std::string& path) {
  if (auto r = real(path)) return *r;
  if (auto folder = real(folderOf(path))) return (*folder == "/" ? "" : *folder) + "/" + nameOf(path);
  return path;
}

}  // namespace quorvan::connectors::ConfigPath
