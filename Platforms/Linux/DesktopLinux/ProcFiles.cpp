#include "Platforms/Linux/DesktopLinux/ProcFiles.h"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace quorvan::platform::ProcFiles {
namespace {

std::optional<std::string> link(const std::string& procRoot, std::int32_t pid, const char* name) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(procRoot + "/" + std::to_string(pid) + "/" + name, ec);
  if (ec || target.empty()) return std::nullopt;
  return target.string();
}

std::optional<std::int32_t> number(std::string_view text) {
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<engine::ProcessNode> snapshot(const std::string& procRoot) {
  std::vector<engine::ProcessNode> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    // "<pid>/stat" is "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    std::ifstream in(it->path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat.size()) continue;
    auto pid = number(name);
    auto ppid = number(std::string_view(stat).substr(close + 4));
    if (!pid || !ppid || *pid <= 0) continue;
    out.push_back({*pid, *ppid, stat.substr(open + 1, close - open - 1)});
  }
  return out;
}

std::optional<std::string> exePath(const std::string& procRoot, std::int32_t pid) { return link(procRoot, pid, "exe"); }

std::optional<std::string> cwd(const std::string& procRoot, std::int32_t pid) { return link(procRoot, pid, "cwd"); }

}  // namespace quorvan::platform::ProcFiles
