// LiveSystemdServiceManager: the daemon's unit as a systemd user unit in the folder the
// user's manager reads units from ($XDG_CONFIG_HOME/systemd/user in the manager's own
// environment, else <home>/.config/systemd/user), driven with `systemctl --user` (run
// from an argument vector, never a shell, each call under a deadline). The user's
// service manager was started before the graphical session and knows no display:
// before the unit starts (registration or kickstart) the registering process's DISPLAY
// and XAUTHORITY are set in it (`systemctl --user set-environment`), so the daemon
// reaches that display. LiveChildLauncher: the direct supervisor's children, spawned
// without a shell in their own process group. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "QuorvanKit/DirectSupervisor.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanWire/RestartNotice.h"

namespace quorvan::platform {

class LiveSystemdServiceManager final : public kit::ServiceManager {
 public:
  using Environment = std::function<const char*(const char* name)>;
  // `environment` is where DISPLAY and XAUTHORITY are read (default: this process's).
  explicit LiveSystemdServiceManager(std::string home, std::string systemctl = "/usr/bin/systemctl",
                                     Environment environment = {});

  // Whether a user service manager answers here; else use the direct supervisor.
  bool available();

  kit::LoginItemStatus status(const std::string& unit) override;
  bool isLoaded(const std::string& unit) override;
  // Whether the unit is loaded, as the manager answered; none when it gave no answer (a
  // timeout, a manager that is busy or gone), which is not the same as "not loaded".
  std::optional<bool> loadState(const std::string& unit);
  bool registerUnit(const kit::ServiceDefinition& definition) override;
  bool unregisterUnit(const std::string& unit) override;
  bool kickstart(const std::string& unit) override;
  bool restart(const std::string& unit) override;
  bool stop(const std::string& unit) override;

  // The text of the unit's file where the manager reads it; none when there is none.
  std::optional<std::string> registeredText(const std::string& unit);

  // While the manager waits to start the unit again after it failed (its sub-state
  // "auto-restart"): the failures it counts since the unit was last started by hand (its
  // restarts so far and this one), the wait it takes and the seconds left of it. None
  // otherwise, and when the manager does not answer within a second (this is asked while
  // the daemon is down, by a menu that must say so at once).
  struct AutoRestart {
    wire::RestartNotice notice;
    std::int64_t secondsLeft = 0;
    bool operator==(const AutoRestart&) const = default;
  };
  std::optional<AutoRestart> autoRestart(const std::string& unit);
  // The same from a `systemctl show` listing of SubState, NRestarts, RestartUSec,
  // RestartUSecNext (newer managers: the growing wait) and StateChangeTimestampMonotonic,
  // at `nowMonotonicMicros` on the manager's monotonic clock.
  static std::optional<AutoRestart> autoRestartFrom(const std::string& listing, std::uint64_t nowMonotonicMicros);
  // A systemd time span as `show` prints it ("100ms", "1s", "2min 30s", "1.5s"), in
  // microseconds; none for "infinity" or anything it cannot read.
  static std::optional<std::uint64_t> timeSpanMicros(const std::string& text);

  // The value of `name` in a `systemctl --user show-environment` listing (NAME=value
  // lines, a value a shell would split quoted as $'...'); none when it is not set, or
  // when its quoting holds an escape.
  static std::optional<std::string> managerVariable(const std::string& environmentBlock, const std::string& name);

 private:
  struct Result {
    int exitCode = -1;
    std::string output;
  };
  // Under the standard deadline, or `timeoutSeconds` when that is given.
  Result systemctl(std::vector<std::string> args, double timeoutSeconds = 0);
  // Where the manager reads the user's units from, and the file of one unit there.
  std::string unitFolder();
  std::string unitPath(const std::string& unit);
  // Hands the display variables to the user's service manager; none set: no call.
  void importDisplay();

  std::string home_;
  std::string systemctl_;
  Environment environment_;
};

class LiveChildLauncher final : public kit::ChildLauncher {
 public:
  bool start(const std::vector<std::string>& argv) override;
  kit::ChildExit wait() override;
  void terminate() override;
  void kill() override;
  void setOutput(const std::string& path) override;

 private:
  std::mutex lock_;  // guards pid_ and output_
  pid_t pid_ = -1;
  std::string output_;
};

}  // namespace quorvan::platform
