#include "QuorvanKit/DoorFault.h"

#include <algorithm>
#include <cstdint>

#include "QuorvanKit/DoorRedial.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/Contract.h"

namespace quorvan::kit {

namespace {
constexpr std::string_view kRaw[] = {"absent", "refused", "silent", "skew"};
}

std::string_view DoorFaults::rawValue(DoorFault f) { return kRaw[static_cast<int>(f)]; }

std::optional<DoorFault> DoorFaults::fromRaw(std::string_view raw) {
  for (int i = 0; i < 4; ++i)
    if (kRaw[i] == raw) return static_cast<DoorFault>(i);
  return std::nullopt;
}

std::string DoorFaults::message(DoorFault f) {
  const std::string product(wire::ClientInstance::productName);
  switch (f) {
    case DoorFault::absent:
      return "Quorvan isn't running \u2014 start it to access your memory.";
    case DoorFault::refused:
      return "Quorvan is running but refused this connection \u2014 this program is not in the daemon's signed "
             "install manifest (reinstall it with the install script: scripts/install-root).";
    case DoorFault::silent:
      return silentMessage(std::chrono::duration_cast<std::chrono::milliseconds>(DoorRedial::standard().budget));
    case DoorFault::skew:
      return std::string(wire::WireContract::mismatchMessage);
  }
  return {};
}

std::string DoorFaults::refusedMessage(const std::string& why) {
  return std::string(wire::ClientInstance::productName) + " is running but refused this connection \u2014 " + why + ".";
}

std::string DoorFaults::unlocatedMessage(const std::string& why) {
  // Only a program given no runtime folder looks for Quorvan under the temporary folder:
  // a mod run's agent is such a program.
  return std::string(wire::ClientInstance::productName) +
         " can't be reached from here, so mods cannot run: " + why +
         ". Quorvan serves programs that have no runtime folder (a mod run's agent) in that folder; remove it "
         "(its owner or an administrator can), then restart Quorvan.";
}

std::string DoorFaults::busyMessage() {
  return std::string(wire::ClientInstance::productName) +
         " is running but turned this connection away \u2014 too many connections from this program; try again in a "
         "moment.";
}

std::string DoorFaults::silentMessage(std::chrono::milliseconds waited) {
  const auto ms = std::max<std::int64_t>(waited.count(), 1);
  const std::string figure = ms >= 1000 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
  return std::string(wire::ClientInstance::productName) + " is running but did not answer in " + figure +
         " \u2014 it may be busy starting up; try again in a moment.";
}

std::string DoorFaults::menuLine(DoorFault f, wire::ClientProfile profile) {
  const std::string product(wire::ClientInstance::productName);
  switch (f) {
    case DoorFault::refused:
      return profile == wire::ClientProfile::production ? product + " is running but this menu needs a restart to reconnect."
                                                        : message(f);
    case DoorFault::skew:
      return product + " is finishing an update \u2014 this window will reconnect by itself.";
    default:
      return message(f);
  }
}

std::string DoorFaults::staleRefusalMessage(const std::optional<std::string>& updatedTo) {
  std::string text = updatedTo ? "Quorvan updated to " + *updatedTo : std::string("Quorvan updated");
  return text + " \u2014 this session's connector is from before the update. " +
         "Restart this session (or reconnect the MCP server) to continue. Nothing is wrong.";
}

RefusalNotice::Action RefusalNotice::decide(std::optional<DoorFault> fault, std::optional<double> refusedFor,
                                            bool alreadyReported) {
  if (fault == DoorFault::refused && refusedFor && *refusedFor >= settleWindow && !alreadyReported) return Action::report;
  return Action::wait;
}

}  // namespace quorvan::kit
