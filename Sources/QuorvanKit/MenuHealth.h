// MenuHeaderTitle and MenuHealth: the menu-bar app's header line and the daemon state
// it shows (recording, with what it leaves out, paused with its resume time, or
// something needing attention),
// computed from the health reply and the gateway client's last fault. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvanKit/DoorFault.h"
#include "QuorvanWire/ClientProfile.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::kit {

namespace MenuHeaderTitle {
inline constexpr std::string_view unknown = "?";
// "<product> (v<version> · build <build>)", "?" for what is missing.
std::string title(std::string_view product, const std::optional<std::string>& version,
                  const std::optional<std::string>& build);
}  // namespace MenuHeaderTitle

struct MenuHealth {
  struct Paused {
    std::optional<std::string> resumesAt;
    bool operator==(const Paused&) const = default;
  };
  struct Attention {
    std::string text;
    bool operator==(const Attention&) const = default;
  };
  struct Recording {
    // What is on screen and not recorded, in the daemon's words ("2 browser windows are
    // not recorded: …"); none when everything shown is recorded.
    std::optional<std::string> leftOut;
    bool operator==(const Recording&) const = default;
  };
  std::variant<Paused, Attention, Recording> value;
  bool operator==(const MenuHealth&) const = default;

  bool isAlert() const { return std::holds_alternative<Attention>(value); }
  bool isPaused() const { return std::holds_alternative<Paused>(value); }

  static constexpr std::string_view unreadable = "Quorvan sent an answer we couldn't read";
  static MenuHealth decide(const wire::GatewayResponse& health, std::optional<DoorFault> fault,
                           wire::ClientProfile profile);
};

}  // namespace quorvan::kit
