#include "QuorvanKit/WindowDoor.h"

#include <array>

namespace quorvan::kit::WindowDoor {

namespace {
constexpr std::array<std::string_view, 6> kRaw = {"settings",   "stats",    "editor",
                                                   "onboarding", "recovery", "recording-control"};
}

std::string_view rawValue(Pane p) { return kRaw[static_cast<std::size_t>(p)]; }

std::optional<Pane> pane(std::string_view raw) {
  for (std::size_t i = 0; i < kRaw.size(); ++i)
    if (kRaw[i] == raw) return static_cast<Pane>(i);
  return std::nullopt;
}

std::string argument(Pane p) { return std::string(argumentPrefix) + std::string(rawValue(p)); }

std::optional<Pane> requested(const std::vector<std::string>& arguments) {
  for (const auto& a : arguments) {
    if (a.rfind(argumentPrefix, 0) != 0) continue;
    if (auto p = pane(std::string_view(a).substr(argumentPrefix.size()))) return p;
  }
  return std::nullopt;
}

std::optional<std::map<std::string, std::string>> userInfo(bool front) {
  if (!front) return std::nullopt;
  return std::map<std::string, std::string>{{std::string(frontKey), "1"}};
}

bool wantsFront(const std::optional<std::map<std::string, std::any>>& info) {
  if (!info) return false;
  auto it = info->find(std::string(frontKey));
  if (it == info->end()) return false;
  const auto* text = std::any_cast<std::string>(&it->second);
  return text && *text == "1";
}

JourneyDoorAction journeyDoor(bool exists, bool live, bool front) {
  if (!exists) return JourneyDoorAction::build;
  if (!live) return JourneyDoorAction::refresh;
  return front ? JourneyDoorAction::front : JourneyDoorAction::nothing;
}

}  // namespace quorvan::kit::WindowDoor
