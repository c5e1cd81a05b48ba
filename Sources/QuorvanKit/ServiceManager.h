// ServiceManager: the seam over the per-user service manager that keeps the daemon
// running, and the texts it is given. The live implementation drives systemd user
// units with `systemctl --user` (Platforms/Linux/ServiceManagerLinux); where no user
// systemd runs, the DirectSupervisor applies the same restart rules itself; tests use
// FakeServiceManager.
//
// The unit restarts the daemon when it fails, except for the exit statuses 2 and 64
// (a configuration or usage error that a restart cannot mend), and gives up after 5
// failures within 300 s. Implementations are thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanKit/LoginItems.h"

namespace quorvan::kit {

// One service to register: its unit name, the program it runs and the unit file's text.
// `arguments`, `environment` ("NAME=value") and `logPath` repeat what the unit text
// says for a manager that does not read unit files (the direct supervisor).
struct ServiceDefinition {
  std::string unit;
  std::string executable;
  std::string unitText;
  std::vector<std::string> arguments = {};
  std::vector<std::string> environment = {};
  std::optional<std::string> logPath = {};
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // What the manager knows of the unit.
  virtual LoginItemStatus status(const std::string& unit) = 0;
  // Whether the unit is loaded (the manager can start it now).
  virtual bool isLoaded(const std::string& unit) = 0;
  // Writes the unit file, reloads the manager, enables and starts the unit.
  virtual bool registerUnit(const ServiceDefinition& definition) = 0;
  // Stops, disables and removes the unit.
  virtual bool unregisterUnit(const std::string& unit) = 0;
  // Starts the unit; a running daemon is left running (its work and its callers'
  // connections survive).
  virtual bool kickstart(const std::string& unit) = 0;
  // Stops a running daemon and starts it again: only after an update replaced its
  // program, so that the new one runs.
  virtual bool restart(const std::string& unit) = 0;
  // Stops a running daemon and leaves it stopped, still registered, until the next
  // start: a store migration needs the store to itself.
  virtual bool stop(const std::string& unit) = 0;
};

namespace AgentUnit {
// Failures within the interval restarted at once; past them each restart waits longer,
// from the first pause up to the longest, and the daemon is never given up on.
inline constexpr int startLimitBurst = 5;
inline constexpr int startLimitIntervalSeconds = 300;
inline constexpr int firstRestartPauseSeconds = 1;
inline constexpr int longestRestartPauseSeconds = 300;
inline constexpr int preventRestartStatuses[] = {2, 64};
// The daemon's status when another instance already holds its lock (another supervisor
// started one first): nothing failed, and this one is not needed.
inline constexpr int anotherInstanceStatus = 2;

// The daemon's unit file for an executable. Throws std::invalid_argument for a path
// that is not absolute or holds a control character: such a path could add lines
// (directives) of its own to the unit.
std::string unitText(const std::string& executable);
// The autostart entry that starts the menu-bar app at login; same path rules.
std::string autostartText(const std::string& executable);
// One argument or value of a unit file, double-quoted: the quote and backslash
// escaped, the specifier sign "%" and the variable sign "$" doubled. Throws
// std::invalid_argument for a control character, which could start a line of its own.
std::string quoted(const std::string& value);
// The fingerprint recorded at registration: lower-case SHA-256 hex of the text.
std::string fingerprint(const std::string& text);
}  // namespace AgentUnit

// Brings the daemon's unit in line with the executable shipped now: registers it
// when missing, registers it again when its text changed since `storedDigest` or the
// manager lost it, and leaves it otherwise. `digest` is the fingerprint to record
// (present only after a successful registration or when left as it was).
// `registeredText` is the unit file's text as the manager reads it, when the caller can
// tell: a unit whose file already says what would be written counts as this app's even
// without a stored digest (registered by quorvan-service, or before the digest was
// kept), and is left running rather than registered again, which would stop the daemon.
struct AgentEnsureResult {
  AgentDefinitionAction action = AgentDefinitionAction::leaveEnabled;
  bool ok = false;
  std::optional<std::string> digest;
};
AgentEnsureResult ensureDaemonAgent(ServiceManager& manager, const std::string& executable,
                                    const std::optional<std::string>& storedDigest,
                                    const std::optional<std::string>& registeredText = std::nullopt);

// Records every call; the status and loaded answers are set by the test.
class FakeServiceManager final : public ServiceManager {
 public:
  LoginItemStatus status(const std::string& unit) override;
  bool isLoaded(const std::string& unit) override;
  bool registerUnit(const ServiceDefinition& definition) override;
  bool unregisterUnit(const std::string& unit) override;
  bool kickstart(const std::string& unit) override;
  bool restart(const std::string& unit) override;
  bool stop(const std::string& unit) override;

  std::vector<std::string> calls() const;
  std::optional<std::string> unitText(const std::string& unit) const;
  void setFailing(bool failing);

 private:
  mutable std::mutex lock_;  // guards everything below
  std::map<std::string, std::string> units_;
  std::map<std::string, bool> running_;
  std::vector<std::string> calls_;
  bool failing_ = false;
};

}  // namespace quorvan::kit
