#include "Platforms/Linux/DesktopLinux/LiveTerminalAgentSensor.h"

#include <unistd.h>

#include <chrono>

#include "Platforms/Linux/DesktopLinux/ProcFiles.h"
#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::platform {
namespace {

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

std::vector<engine::ProcessNode> LiveTerminalAgentSensor::processSnapshot(const std::string& procRoot) {
  return ProcFiles::snapshot(procRoot);
}

std::map<std::string, std::set<std::int32_t>> LiveTerminalAgentSensor::terminalPIDs(
    const std::vector<engine::ProcessNode>& snapshot, const std::string& procRoot) {
  std::map<std::string, std::set<std::int32_t>> out;
  for (const auto& node : snapshot)
    for (const auto& t : engine::AppTable::apps()) {
      if (t.role != engine::AppRole::terminal || t.command.empty() || node.name != t.command) continue;
      auto path = ProcFiles::exePath(procRoot, node.pid);
      if (path && path->find(t.pathMarker) != std::string::npos) out[t.id].insert(node.pid);
    }
  return out;
}

LiveTerminalAgentSensor::LiveTerminalAgentSensor(double interval, std::string procRoot)
    : interval_(interval), procRoot_(std::move(procRoot)), watch_(procRoot_) {
  refresh();
  timer_ = std::thread([this] {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      // Nobody asked since the last read: rest until someone does.
      if (!asked_) wake_.wait(guard, [&] { return stopping_ || asked_; });
      if (wake_.wait_for(guard, std::chrono::duration<double>(interval_), [&] { return stopping_; })) break;
      if (!asked_) continue;
      asked_ = false;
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
  bool stale = false;
  bool resting = false;
  {
    std::lock_guard guard(lock_);
    resting = !asked_;
    asked_ = true;
    stale = std::chrono::steady_clock::now() - readAt_ > std::chrono::duration<double>(interval_);
  }
  if (resting) wake_.notify_all();
  // The thread rested while nobody asked: the table is read now, so that no answer is
  // older than one interval.
  if (stale) refresh();
  std::lock_guard guard(lock_);
  return cached_.count(terminalBundleID) > 0;
}

void LiveTerminalAgentSensor::refresh() {
  std::set<std::string> verdict, up;
  try {
    // The table is kept between refreshes: only the processes started since are parsed.
    std::vector<engine::ProcessNode> snapshot;
    {
      std::lock_guard guard(watchLock_);
      const auto table = watch_.read();
      snapshot.reserve(table.processes.size());
      for (const auto& p : table.processes)
        if (p.pid > 0) snapshot.push_back({p.pid, p.ppid, p.comm});
    }
    auto terminals = terminalPIDs(snapshot, procRoot_);
    for (const auto& [bundle, pids] : terminals) up.insert(bundle);
    if (!terminals.empty())
      verdict = engine::TerminalAgents::terminalsWithAgent(snapshot, terminals,
                                                           [&](std::int32_t pid) { return ProcFiles::exePath(procRoot_, pid); });
  } catch (...) {
    verdict.clear();
  }
  {
    std::lock_guard guard(lock_);
    readAt_ = std::chrono::steady_clock::now();
    if (verdict == cached_) return;
    cached_ = verdict;
  }
  engine::Trace::log("capture", [&] {
    return "terminal-agent verdict → [" + joined(verdict) + "] (terminals up: [" + joined(up) + "])";
  });
}

}  // namespace quorvan::platform
