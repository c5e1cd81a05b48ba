#include "QuorvanKit/ServiceManager.h"

#include <stdexcept>

#include "QuorvanFoundations/Sha256.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

namespace {

void checkExecutable(const std::string& path) {
  if (path.empty() || path.front() != '/') throw std::invalid_argument("the executable path must be absolute: " + path);
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("the executable path holds a control character");
}

// One argument of a unit's ExecStart: double-quoted, with the quote and backslash
// escaped and the specifier and variable signs doubled.
std::string unitQuoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// One argument of a desktop entry's Exec: double-quoted with the reserved characters
// escaped, then the value's own backslash escaping, and the field-code sign doubled.
std::string desktopQuoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string AgentUnit::quoted(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("a unit value holds a control character");
  return unitQuoted(value);
}

std::string AgentUnit::unitText(const std::string& executable) {
  checkExecutable(executable);
  std::string statuses;
  for (int s : preventRestartStatuses) statuses += (statuses.empty() ? "" : " ") + std::to_string(s);
  return "[Unit]\n"
         "Description=" + std::string(wire::ClientInstance::productName) + " daemon\n"
         // No start limit: a manager that stops restarting leaves the daemon down until
         // the user notices. The pause grows instead (RestartSteps; a manager too old to
         // know it restarts after the first pause each time).
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + unitQuoted(executable) + "\n"
         // Text recognition runs one thread per worker; OpenMP's own threads only spin.
         "Environment=OMP_THREAD_LIMIT=1\n"
         "Restart=on-failure\n"
         "RestartSec=" + std::to_string(firstRestartPauseSeconds) + "\n"
         "RestartSteps=9\n"
         "RestartMaxDelaySec=" + std::to_string(longestRestartPauseSeconds) + "\n"
         "RestartPreventExitStatus=" + statuses + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::string AgentUnit::autostartText(const std::string& executable) {
  checkExecutable(executable);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(wire::ClientInstance::productName) + "\n"
         "Exec=" + desktopQuoted(executable) + "\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string AgentUnit::fingerprint(const std::string& text) { return engine::Sha256::hex(text); }

AgentEnsureResult ensureDaemonAgent(ServiceManager& manager, const std::string& executable,
                                    const std::optional<std::string>& given,
                                    const std::optional<std::string>& registeredText) {
  const std::string unit = LoginItems::daemonAgentUnitName();
  const std::string text = AgentUnit::unitText(executable);
  const std::string current = AgentUnit::fingerprint(text);
  std::optional<std::string> storedDigest = given;
  if (!storedDigest && registeredText == text) storedDigest = current;
  AgentEnsureResult result;
  result.action = AgentDefinition::action(manager.status(unit), storedDigest, current, manager.isLoaded(unit));
  switch (result.action) {
    case AgentDefinitionAction::leaveEnabled:
      result.ok = true;
      result.digest = storedDigest;
      return result;
    case AgentDefinitionAction::needsApproval:
      return result;
    case AgentDefinitionAction::reregister:
      manager.unregisterUnit(unit);
      [[fallthrough]];
    case AgentDefinitionAction::register_:
      result.ok = manager.registerUnit(ServiceDefinition{unit, executable, text});
      if (result.ok) result.digest = current;
      return result;
  }
  return result;
}

LoginItemStatus FakeServiceManager::status(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back("status " + unit);
  return units_.count(unit) ? LoginItemStatus::enabled : LoginItemStatus::notFound;
}

bool FakeServiceManager::isLoaded(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back("isLoaded " + unit);
  return units_.count(unit) > 0;
}

bool FakeServiceManager::registerUnit(const ServiceDefinition& definition) {
  const std::string& unit = definition.unit;
  const std::string& text = definition.unitText;
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back("register " + unit);
  if (failing_) return false;
  units_[unit] = text;
  running_[unit] = true;
  return true;
}

bool FakeServiceManager::unregisterUnit(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back("unregister " + unit);
  if (failing_) return false;
  units_.erase(unit);
  running_.erase(unit);
  return true;
}

bool FakeServiceManager::kickstart(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back("kickstart " + unit);
  if (failing_ || !units_.count(unit)) return false;
  running_[unit] = true;
  return true;
}

bool FakeServiceManager::restart(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back("restart " + unit);
  if (failing_ || !units_.count(unit)) return false;
  running_[unit] = true;
  return true;
}

bool FakeServiceManager::stop(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back("stop " + unit);
  if (failing_ || !units_.count(unit)) return false;
  running_[unit] = false;
  return true;
}

std::vector<std::string> FakeServiceManager::calls() const {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

std::optional<std::string> FakeServiceManager::unitText(const std::string& unit) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = units_.find(unit);
  if (it == units_.end()) return std::nullopt;
  return it->second;
}

void FakeServiceManager::setFailing(bool failing) {
  std::lock_guard<std::mutex> g(lock_);
  failing_ = failing;
}

}  // namespace quorvan::kit
