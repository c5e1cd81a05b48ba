#include "Platforms/Linux/DesktopLinux/ProcFiles.h"

#include "Platforms/Linux/ProcessTableLinux/ProcessTable.h"

namespace quorvan::platform::ProcFiles {

std::vector<engine::ProcessNode> snapshot(const std::string& procRoot) {
  // An idle daemon takes this snapshot every few seconds: no executable links are read.
  const auto table = readProcessTable(procRoot, [](const std::string&) { return false; });
  std::vector<engine::ProcessNode> out;
  out.reserve(table.processes.size());
  for (const auto& p : table.processes)
    if (p.pid > 0) out.push_back({p.pid, p.ppid, p.comm});
  return out;
}

std::optional<std::string> exePath(const std::string& procRoot, std::int32_t pid) {
  return processLink(procRoot, pid, "exe");
}

std::optional<std::string> cwd(const std::string& procRoot, std::int32_t pid) {
  return processLink(procRoot, pid, "cwd");
}

}  // namespace quorvan::platform::ProcFiles
