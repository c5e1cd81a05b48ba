#include "Platforms/Linux/DesktopLinux/LiveTerminalAgentSensor.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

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

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

std::vector<engine::ProcessNode> LiveTerminalAgentSensor::processSnapshot(const std::string& procRoot) {
  std::vector<engine::ProcessNode> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    std::ifstream in(it->path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
