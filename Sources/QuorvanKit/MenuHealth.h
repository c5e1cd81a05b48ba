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
  // The user's pause while the verdict is something ranked above it (setup unfinished,
  // a grant missing, a rule that cannot be read): health says it after the verdict, and
  // it holds all the same. None while the verdict is the pause itself, or none holds.
  std::optional<Paused> pausedBehind = {};
  bool operator==(const MenuHealth&) const = default;

  bool isAlert() const { return std::holds_alternative<Attention>(value); }
  // A pause holds, whatever the verdict.
  bool isPaused() const { return pause().has_value(); }
  std::optional<Paused> pause() const {
    if (const auto* p = std::get_if<Paused>(&value)) return *p;
    return pausedBehind;
  }

  // The pause in one part of a health line, when that part is exactly the daemon's
  // words for it ("recording paused (resumes 9:15 AM)", "recording stopped (by you —
  // start it from the menu bar)"); a part that merely mentions a pause is none.
  static std::optional<Paused> pauseIn(std::string_view part);

  static constexpr std::string_view unreadable = "Quorvan sent an answer we couldn't read";
  static MenuHealth decide(const wire::GatewayResponse& health, std::optional<DoorFault> fault,
                           wire::ClientProfile profile);

 private:
  // What a health line with the pause taken out says (the verdict and its notes).
  static MenuHealth verdict(const std::string& text);
};

}  // namespace quorvan::kit
