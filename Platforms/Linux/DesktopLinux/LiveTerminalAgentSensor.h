// The engine's terminal agent sensor: which terminal apps run an AI agent command-line
// tool somewhere in their process tree. A thread of its own re-reads /proc every
// `interval` seconds while it is asked (a terminal in front), and rests while nobody
// asks; asking is one set lookup under a lock, or, after such a rest, one read of the
// table first, so that no answer is older than one interval. A terminal is known by its
// command name and a marker its executable path must contain (a process merely named
// like a terminal is not one), both from the engine's app table, whose id its windows
// carry as their bundle identifier. Unreadable or vanished processes make the verdict smaller, never an error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/Capture/TerminalAgents.h"
#include "Platforms/Linux/ProcessTableLinux/ProcessTable.h"

namespace quorvan::platform {

class LiveTerminalAgentSensor final : public engine::TerminalAgentSensor {
 public:
  // `procRoot` is "/proc" outside tests. The first verdict is computed before the
  // constructor returns.
  explicit LiveTerminalAgentSensor(double interval, std::string procRoot = "/proc");
  ~LiveTerminalAgentSensor() override;
  LiveTerminalAgentSensor(const LiveTerminalAgentSensor&) = delete;
  LiveTerminalAgentSensor& operator=(const LiveTerminalAgentSensor&) = delete;

  bool agentAlive(const std::string& terminalBundleID) override;

  // Re-reads the process table now (the thread does this every interval while asked).
  void refresh();

  static std::vector<engine::ProcessNode> processSnapshot(const std::string& procRoot);
  static std::map<std::string, std::set<std::int32_t>> terminalPIDs(const std::vector<engine::ProcessNode>& snapshot,
                                                                    const std::string& procRoot);

 private:
  double interval_;
  std::string procRoot_;
  std::mutex watchLock_;  // guards watch_ (a refresh asked for beside the timer's)
  ProcessTableWatch watch_;
  std::mutex lock_;  // guards the four below
  std::set<std::string> cached_;
  std::chrono::steady_clock::time_point readAt_;  // when cached_ was read
  bool asked_ = false;  // asked since the thread's last read
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread timer_;
};

}  // namespace quorvan::platform
