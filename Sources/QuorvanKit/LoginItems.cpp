#include "QuorvanKit/LoginItems.h"

#include "QuorvanFoundations/Concat.h"

namespace quorvan::kit {

std::string LoginItems::daemonAgentUnitName() { return text::concat({daemonAgentLabel, ".service"}); }

std::string LoginItems::daemonAgentUnitPath(std::string_view home) {
  return std::string(home) + "/.config/systemd/user/" + daemonAgentUnitName();
}

std::string LoginItems::autostartEntryPath(std::string_view home) {
  return std::string(home) + "/.config/autostart/" + std::string(wire::ClientInstance::menubarID) + ".desktop";
}

LoginItemAction LoginItems::action(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::enabled:
      return LoginItemAction::leaveEnabled;
    case LoginItemStatus::requiresApproval:
      return LoginItemAction::needsApproval;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
      break;
  }
  return LoginItemAction::register_;
}

AgentDefinitionAction AgentDefinition::action(LoginItemStatus status, const std::optional<std::string>& stored,
                                              const std::string& current, bool jobLoaded) {
  switch (status) {
    case LoginItemStatus::requiresApproval:
      return AgentDefinitionAction::needsApproval;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
      return AgentDefinitionAction::register_;
    case LoginItemStatus::enabled:
      break;
  }
  return jobLoaded && stored && *stored == current ? AgentDefinitionAction::leaveEnabled
                                                   : AgentDefinitionAction::reregister;
}

AgentRegistration::Action AgentRegistration::action(bool plistExists, bool registered) {
  if (!plistExists) return Action::doNothing;
  return registered ? Action::kickstart : Action::bootstrap;
}

}  // namespace quorvan::kit
