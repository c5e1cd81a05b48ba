// DirectSupervisor: keeps the daemon running where no user service manager does
// (containers, CI, a plain `make run`), with the unit's own restart rules:
//   - a clean exit (status 0) ends supervision;
//   - the exit statuses 2 and 64 are never restarted (a restart cannot mend them);
//   - any other exit or a death by signal is a failure and is restarted, at once while
//     fewer than 5 failures fall within 300 s; past that after a pause that doubles
//     with each further failure (1 s, 2 s, 4 s … up to 5 min) until a run lasts a
//     minute (a daemon that served for a minute was a good run: one that crashes every
//     minute or so is restarted at once each time, not left waiting most of the day),
//     so a daemon that keeps failing is never left down for good, and one that fails
//     for a while (a full disk, a busy machine) comes back once the cause is gone.
// RestartPolicy is the pure rule; the supervisor runs it over a ChildLauncher seam
// (the live launcher spawns without a shell) and an injected clock. A child started
// after a pause finds wire::RestartNotice's variable in its environment (the failures
// and the wait), so that its health can say it came back after failing; one started at
// once does not.
//
// A stop asks the child to end (SIGTERM) and kills it (SIGKILL) if it has not ended
// within killAfter: a daemon stuck on a read must not hold its supervisor for ever.
//
// Thread-safety: run() blocks its caller until supervision ends; stop() may be
// called from any other thread and ends the loop after the running child is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanKit/ServiceManager.h"
#include "QuorvanWire/RestartNotice.h"

namespace quorvan::kit {

// How a child ended: its exit status, or the signal that killed it.
struct ChildExit {
  std::optional<int> status;
  std::optional<int> signal;
  bool operator==(const ChildExit&) const = default;
};

class RestartPolicy {
 public:
  // givenUp: only when the child cannot be started at all.
  enum class Decision { restart, finished, notRestarted, givenUp };
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFirstPause{AgentUnit::firstRestartPauseSeconds};
  static constexpr std::chrono::seconds kLongestPause{AgentUnit::longestRestartPauseSeconds};
  // A run at least this long served: the failures and pauses before it are forgotten.
  static constexpr std::chrono::seconds kServedFor{60};

  RestartPolicy(int burst = 5, std::chrono::seconds interval = std::chrono::seconds(300));
  // The child was started at `now`.
  void started(Clock::time_point now) { startedAt_ = now; }
  Decision onExit(const ChildExit& exit, Clock::time_point now);
  // The wait before the restart onExit() last decided: none within the burst.
  std::chrono::seconds pause() const { return pause_; }
  // Failures since the last run that lasted the interval, as of the last onExit().
  int recentFailures() const { return failuresSinceGoodRun_; }

 private:
  std::chrono::seconds pause_{0};
  int pausedRestarts_ = 0;
  int failuresSinceGoodRun_ = 0;  // restarts in a row that waited, since a run lasted the interval
  std::optional<Clock::time_point> startedAt_;
  int burst_;
  std::chrono::seconds interval_;
  std::deque<Clock::time_point> failures_;
};

class ChildLauncher {
 public:
  virtual ~ChildLauncher() = default;
  // Starts the child; false when it cannot be started at all.
  virtual bool start(const std::vector<std::string>& argv) = 0;
  // Waits for the started child to end.
  virtual ChildExit wait() = 0;
  // Asks the running child to stop (SIGTERM); safe from another thread.
  virtual void terminate() = 0;
  // Ends the running child and what it started at once (SIGKILL), for a child that
  // did not stop when asked; safe from another thread.
  virtual void kill() {}
  // Appends the children's standard output and error to this file from the next
  // start on (created owner-only); by default they share the supervisor's.
  virtual void setOutput(const std::string& path) { (void)path; }
};

class DirectSupervisor {
 public:
  struct Outcome {
    RestartPolicy::Decision decision = RestartPolicy::Decision::finished;
    int starts = 0;
    std::optional<ChildExit> lastExit;
    bool stopped = false;      // stop() ended the supervision
    bool launchFailed = false;  // the child could not be started
  };
  // Told before each pause between restarts: the failures since the last run that
  // lasted the interval, and the wait (the supervisor's log line says so).
  using PauseNotice = std::function<void(int failures, std::chrono::seconds pause)>;
  // Told when a stop had to kill the child, with how long it was given to end.
  using KillNotice = std::function<void(std::chrono::milliseconds waited)>;
  // Told of every exit that is restarted, before any pause: how the child ended and
  // the wait before its restart (none within a burst), so no restart goes unsaid.
  using ExitNotice = std::function<void(const ChildExit& exit, std::chrono::seconds pause)>;
  static constexpr std::chrono::milliseconds kKillAfter{10000};

  DirectSupervisor(std::vector<std::string> argv, std::shared_ptr<ChildLauncher> launcher,
                   std::function<RestartPolicy::Clock::time_point()> now = RestartPolicy::Clock::now,
                   RestartPolicy policy = RestartPolicy(), PauseNotice onPause = {},
                   std::function<void(std::chrono::seconds)> sleep = {}, KillNotice onKill = {},
                   std::chrono::milliseconds killAfter = kKillAfter, ExitNotice onExit = {});

  Outcome run();
  // Returns once the child was asked to stop and, past killAfter, killed.
  void stop();

 private:
  std::vector<std::string> argv_;
  std::shared_ptr<ChildLauncher> launcher_;
  std::function<RestartPolicy::Clock::time_point()> now_;
  RestartPolicy policy_;
  PauseNotice onPause_;
  std::function<void(std::chrono::seconds)> sleep_;  // empty: waits on stopped_, which stop() ends
  KillNotice onKill_;
  std::chrono::milliseconds killAfter_;
  ExitNotice onExit_;
  std::mutex lock_;  // guards stopping_, starting_ and childRunning_
  std::condition_variable stopped_;  // told of stopping_, and of the child's end
  bool stopping_ = false;
  bool starting_ = false;  // between the launch and childRunning_
  bool childRunning_ = false;
};

}  // namespace quorvan::kit


namespace quorvan::kit {

// The ServiceManager where no user service manager runs: each registered unit is
// kept running by a DirectSupervisor on an owned thread, in this process, with the
// unit's restart rules. The unit text is not read: the program is the definition's
// executable with its arguments and environment. Unregistering (or destroying the manager) stops and joins it.
class SupervisingServiceManager final : public ServiceManager {
 public:
  using LauncherFactory = std::function<std::shared_ptr<ChildLauncher>()>;
  // `onPause` is told of each pause before a restart, from the supervising thread;
  // `onKill` of each stop that had to kill the daemon, from the stopping thread;
  // `onExit` of each exit that is restarted, from the supervising thread.
  explicit SupervisingServiceManager(LauncherFactory launchers, DirectSupervisor::PauseNotice onPause = {},
                                     DirectSupervisor::KillNotice onKill = {},
                                     DirectSupervisor::ExitNotice onExit = {});
  ~SupervisingServiceManager() override;

  LoginItemStatus status(const std::string& unit) override;
  bool isLoaded(const std::string& unit) override;
  bool registerUnit(const ServiceDefinition& definition) override;
  bool unregisterUnit(const std::string& unit) override;
  bool kickstart(const std::string& unit) override;
  bool restart(const std::string& unit) override;
  bool stop(const std::string& unit) override;

  // How the unit's supervision ended; none while it runs or when never started.
  std::optional<DirectSupervisor::Outcome> outcome(const std::string& unit);

 private:
  struct Entry {
    std::string executable;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::optional<std::string> logPath;
    std::unique_ptr<DirectSupervisor> supervisor;
    std::thread thread;
    std::shared_ptr<std::optional<DirectSupervisor::Outcome>> result;
    std::shared_ptr<std::mutex> resultLock;
  };
  void startLocked(Entry& entry);
  static void stopEntry(Entry& entry);

  LauncherFactory launchers_;
  DirectSupervisor::PauseNotice onPause_;
  DirectSupervisor::KillNotice onKill_;
  DirectSupervisor::ExitNotice onExit_;
  std::mutex lock_;  // guards entries_
  std::map<std::string, Entry> entries_;
};

}  // namespace quorvan::kit
