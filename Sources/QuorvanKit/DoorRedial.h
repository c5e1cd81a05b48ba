// DoorRedial: how a gateway client recovers from a failed connection: the deadline of
// the resent request and of the knock (`budget`), and the pause before a knock.
// Plain value; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvan::kit {

struct DoorRedial {
  std::chrono::nanoseconds budget{std::chrono::seconds(3)};
  std::chrono::nanoseconds pause{std::chrono::milliseconds(100)};

  DoorRedial() = default;
  DoorRedial(std::chrono::nanoseconds pause_, std::chrono::nanoseconds budget_) : budget(budget_), pause(pause_) {}

  // Budget 3 s, pause 0.1 s: what every client process uses.
  static DoorRedial standard() { return DoorRedial(std::chrono::milliseconds(100), std::chrono::seconds(3)); }

  // The budget in whole seconds for texts, at least 1.
  std::int64_t budgetSeconds() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
    const auto seconds = ms / 1000;
    return (budget.count() <= 0 || seconds < 1) ? 1 : seconds;
  }

  bool operator==(const DoorRedial&) const = default;
};

}  // namespace quorvan::kit
