// DoorFault: why a client could not get an answer from the gateway, with the sentence
// the user or agent reads; RefusalNotice: when a lasting refusal is worth one log line.
// Pure values and texts; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanWire/ClientProfile.h"

namespace quorvan::kit {

enum class DoorFault { absent, refused, silent, skew };

namespace DoorFaults {
std::string_view rawValue(DoorFault f);
// None for any text but the four raw values (exact case).
std::optional<DoorFault> fromRaw(std::string_view raw);

std::string message(DoorFault f);
// The refusal with the cause the daemon gave ("it was started with LD_PRELOAD … set …;
// start it from an environment without them").
std::string refusedMessage(const std::string& why);
// The silence sentence with the wait the client really gave the daemon ("3s", "45s",
// or milliseconds under a second).
std::string silentMessage(std::chrono::milliseconds waited);
// What a client hears when the daemon turned its connections away for room: its own
// process holds its share of the daemon's connections.
std::string busyMessage();
// The place of the daemon's socket could not be found (`why`: a temporary folder owned
// by another account).
std::string unlocatedMessage(const std::string& why);
// The line the menu-bar app shows.
std::string menuLine(DoorFault f, wire::ClientProfile profile);
// No reconnect of this process ends a refusal of its own binary.
inline bool isTerminalForThisProcess(DoorFault f) { return f == DoorFault::refused; }
// After two transport errors in a row.
inline DoorFault forDoubleFailure(bool serviceRegistered) {
  return serviceRegistered ? DoorFault::refused : DoorFault::absent;
}
// Instead of the refusal, when this client's binary was replaced by a newer install.
std::string staleRefusalMessage(const std::optional<std::string>& updatedTo);
}  // namespace DoorFaults

namespace RefusalNotice {
inline constexpr double settleWindow = 45;
enum class Action { wait, report };
// Report once, when a refusal has lasted at least the settle window.
Action decide(std::optional<DoorFault> fault, std::optional<double> refusedFor, bool alreadyReported);
}  // namespace RefusalNotice

}  // namespace quorvan::kit
