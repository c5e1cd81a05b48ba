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

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "QuorvanKit/DirectSupervisor.h"
#include "QuorvanKit/ServiceManager.h"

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

  // The value of `name` in a `systemctl --user show-environment` listing (NAME=value
  // lines, a value a shell would split quoted as $'...'); none when it is not set, or
  // when its quoting holds an escape.
  static std::optional<std::string> managerVariable(const std::string& environmentBlock, const std::string& name);

 private:
  struct Result {
    int exitCode = -1;
    std::string output;
  };
  Result systemctl(std::vector<std::string> args);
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
  void setOutput(const std::string& path) override;

 private:
  std::mutex lock_;  // guards pid_ and output_
  pid_t pid_ = -1;
  std::string output_;
};

}  // namespace quorvan::platform
