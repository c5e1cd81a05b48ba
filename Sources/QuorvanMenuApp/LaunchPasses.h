// LaunchPasses: the menu app's start-up work that runs beside the menu and never holds
// it up. At launch it warms the hook once per build and repairs the product's agent
// wiring that an update, a moved install or the user left stale (the connectors'
// convergence), each on its own background job; every outcome that changed or refused
// something becomes one log line. Opening the menu is the user's gesture that lifts a
// quit they made earlier: the sentinel is cleared and the daemon started again.
//
// Runs on its MainQueue only; the blocking steps run on BlockingWork. A convergence
// that outlasts its leash is reported once and left to finish: a connector is midway
// through a transaction, and abandoning it could leave an agent's file half-repaired.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanConnectors/Converge.h"
#include "QuorvanKit/MainQueue.h"

namespace quorvan::menu {

class LaunchPasses {
 public:
  static constexpr std::chrono::milliseconds convergeLeash{30000};

  struct Seams {
    std::shared_ptr<kit::MainQueue> main;
    std::shared_ptr<kit::BlockingWork> work;
    // The convergence over every connector (blocking). Empty: no installation to
    // converge on (a program run from a build tree), and the pass is skipped.
    std::function<std::vector<connectors::Converge::Step>()> converge;
    // The once-per-build warm-up of the hook (blocking); empty: skipped.
    std::function<void()> warm;
    // The quit sentinel: whether it is set, and its removal.
    std::function<bool()> quitHeld;
    std::function<void()> clearQuit;
    // Starts the daemon's service when stopped, never restarting a running one
    // (blocking); true when the service manager says it runs.
    std::function<bool()> startDaemon;
    // Registers and heals the daemon's service from scratch (blocking).
    std::function<void()> heal;
    // One "[quorvan-menu] " line for the journal and the daemon's log; main queue only.
    std::function<void(const std::string&)> log;
    std::chrono::milliseconds leash = convergeLeash;
  };

  explicit LaunchPasses(Seams seams);
  ~LaunchPasses();
  LaunchPasses(const LaunchPasses&) = delete;
  LaunchPasses& operator=(const LaunchPasses&) = delete;

  // The warm-up and the convergence; only the first call starts anything.
  void start();
  // The menu is about to show: lift a held quit (one release at a time).
  void menuOpened();

  bool converging() const { return converging_; }
  bool releasing() const { return releasing_; }

  // The log lines for a convergence's outcomes: one per connector whose wiring was
  // changed or refused; unchanged ones say nothing.
  static std::vector<std::string> convergeLines(const std::vector<connectors::Converge::Step>& steps);

 private:
  void say(const std::string& line);

  Seams seams_;
  std::shared_ptr<LaunchPasses*> self_;  // cleared on destruction: late results find nothing
  bool started_ = false;
  bool converging_ = false;
  bool releasing_ = false;
};

}  // namespace quorvan::menu
