#include "Platforms/Linux/DesktopLinux/LiveTerminalAgentSensor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>

#include "QuorvanEngine/Trace.h"

namespace quorvan::platform {
namespace {

struct TerminalExecutable {
  std::string_view command;  // the kernel's short name (at most 15 bytes)
  std::string_view bundleID;
  std::string_view pathMarker;
};

constexpr std::array<TerminalExecutable, 10> terminalExecutables = {{
    {"gnome-terminal-", "gnome-terminal-server", "gnome-terminal-server"},
    {"kgx", "org.gnome.Console", "/kgx"},
    {"konsole", "konsole", "/konsole"},
    {"xterm", "xterm", "/xterm"},
    {"kitty", "kitty", "kitty"},
    {"alacritty", "Alacritty", "alacritty"},
    {"wezterm-gui", "org.wezfurlong.wezterm", "wezterm-gui"},
    {"ghostty", "com.mitchellh.ghostty", "ghostty"},
    {"warp", "dev.warp.Warp", "warp"},
    {"xfce4-terminal", "xfce4-terminal", "xfce4-terminal"},
}};

std::optional<std::string> exePath(const std::string& procRoot, std::int32_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(procRoot + "/" + std::to_string(pid) + "/exe", ec);
  if (ec || target.empty()) return std::nullopt;
  return target.string();
}

// The whole of a small /proc file in one read (a process's stat is well under 1 KiB); an
// idle daemon re-reads every process's stat every few seconds, so no stream is built.
std::optional<std::string> smallFile(int folder, const std::string& path) {
  const int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

std::vector<engine::ProcessNode> LiveTerminalAgentSensor::processSnapshot(const std::string& procRoot) {
  std::vector<engine::ProcessNode> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(procRoot.c_str()), ::closedir);
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    const auto read = smallFile(::dirfd(dir.get()), name + "/stat");
    if (!read) continue;
    const std::string& stat = *read;
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat.size()) continue;
    engine::ProcessNode node;
    node.pid = std::stoi(name);
    node.name = stat.substr(open + 1, close - open - 1);
    try {
      node.ppid = std::stoi(stat.substr(close + 4));
    } catch (...) {
      continue;
    }
    out.push_back(std::move(node));
  }
  return out;
}

std::map<std::string, std::set<std::int32_t>> LiveTerminalAgentSensor::terminalPIDs(
    const std::vector<engine::ProcessNode>& snapshot, const std::string& procRoot) {
  std::map<std::string, std::set<std::int32_t>> out;
  for (const auto& node : snapshot)
    for (const auto& t : terminalExecutables) {
      if (node.name != t.command) continue;
      auto path = exePath(procRoot, node.pid);
      if (path && path->find(t.pathMarker) != std::string::npos) out[std::string(t.bundleID)].insert(node.pid);
    }
  return out;
}

LiveTerminalAgentSensor::LiveTerminalAgentSensor(double interval, std::string procRoot)
    : interval_(interval), procRoot_(std::move(procRoot)) {
  refresh();
  timer_ = std::thread([this] {
    std::unique_lock guard(lock_);
    while (!wake_.wait_for(guard, std::chrono::duration<double>(interval_), [&] { return stopping_; })) {
      guard.unlock();
      refresh();
      guard.lock();
    }
  });
}

LiveTerminalAgentSensor::~LiveTerminalAgentSensor() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

bool LiveTerminalAgentSensor::agentAlive(const std::string& terminalBundleID) {
  std::lock_guard guard(lock_);
  return cached_.count(terminalBundleID) > 0;
}

void LiveTerminalAgentSensor::refresh() {
  std::set<std::string> verdict, up;
  try {
    auto snapshot = processSnapshot(procRoot_);
    auto terminals = terminalPIDs(snapshot, procRoot_);
    for (const auto& [bundle, pids] : terminals) up.insert(bundle);
    if (!terminals.empty())
      verdict = engine::TerminalAgents::terminalsWithAgent(snapshot, terminals,
                                                           [&](std::int32_t pid) { return exePath(procRoot_, pid); });
  } catch (...) {
    verdict.clear();
  }
  {
    std::lock_guard guard(lock_);
    if (verdict == cached_) return;
    cached_ = verdict;
  }
  engine::Trace::log("capture", [&] {
    return "terminal-agent verdict → [" + joined(verdict) + "] (terminals up: [" + joined(up) + "])";
  });
}

}  // namespace quorvan::platform
