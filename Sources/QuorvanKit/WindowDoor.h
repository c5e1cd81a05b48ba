// WindowDoor: how another process asks the settings app for one of its windows: the
// launch argument "--window=<pane>" when it has to be started, a session-bus
// notification (Notifier) carrying the pane when it runs. Also the rule for a request
// of the journey window. Names and pure functions; any thread.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit::WindowDoor {

// `recovery` is the settings window at its Recovery pane: the way out a stop names when
// the recovery phrase is the fix.
// `recordingControl`: the settings window at Recording Control.
enum class Pane { settings, stats, editor, onboarding, recovery, recordingControl };
std::string_view rawValue(Pane pane);
// Exact, case-sensitive.
std::optional<Pane> pane(std::string_view raw);

inline constexpr std::string_view notification = wire::ClientInstance::openWindowNotification;
// Asks a running settings app to close its windows and end (the product is quitting).
inline constexpr std::string_view quitNotification = "dev.quorvan.quorvan.settings-quit";
inline constexpr std::string_view frontKey = "front";
inline constexpr std::string_view argumentPrefix = "--window=";

enum class JourneyDoorAction { build, refresh, front, nothing };

std::string argument(Pane pane);
// The first "--window=<pane>" naming a known pane, the executable's path included.
std::optional<Pane> requested(const std::vector<std::string>& arguments);
// {"front": "1"} when the window is to come forward, none otherwise (never empty).
std::optional<std::map<std::string, std::string>> userInfo(bool front);
// True only for a string "1" under the text key "front".
bool wantsFront(const std::optional<std::map<std::string, std::any>>& userInfo);
JourneyDoorAction journeyDoor(bool exists, bool live, bool front);

}  // namespace quorvan::kit::WindowDoor
