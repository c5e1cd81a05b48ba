#include "QuorvanFoundations/InstallLayout.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace quorvan::engine::InstallLayout {

namespace fs = std::filesystem;

std::optional<std::string> currentExecutable() {
  char buf[PATH_MAX];
  if (!::realpath("/proc/self/exe", buf)) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> rootOf(const std::string& executable) {
  fs::path exe = fs::path(executable).lexically_normal();
  if (!exe.is_absolute() || !exe.has_parent_path()) return std::nullopt;
  fs::path folder = exe.parent_path();
  if (folder.filename() == "bin" && folder.has_parent_path() && folder != folder.root_path())
    return folder.parent_path().string();
  if (folder.filename() == "quorvan" && folder.parent_path().filename() == "libexec")
    return folder.parent_path().parent_path().string();
  return std::nullopt;
}

std::string binDir(const std::string& root) { return root + "/bin"; }
std::string libexecDir(const std::string& root) { return root + "/libexec/quorvan"; }
std::string shareDir(const std::string& root) { return root + "/share/quorvan"; }
std::string defaultUserRoot(const std::string& home) { return home + "/.local"; }

}  // namespace quorvan::engine::InstallLayout
