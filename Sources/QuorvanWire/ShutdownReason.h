// Why a client asks the daemon to stop, as a shutdown request carries it: the daemon's
// log line and stop record name the user's true act (the menu's Quit, a cancelled
// install), not only the program that passed it on.
//
// The request carries the word as sent (ControlRequest::Shutdown::reason); only `read`
// interprets it, so a word this build does not know never makes a shutdown undecodable:
// a quit the daemon refused would leave it recording after the user said stop. A
// request without the word is an older client's, and only the menu's Quit sent one.
// Values and pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "QuorvanFoundations/RawText.h"

namespace quorvan::wire {

enum class ShutdownReason {
  quit,           // the user's Quit in the app that asks
  cancelInstall,  // the user's Cancel install in the setup window: nothing may record after it
};

namespace ShutdownReasons {
// Exactly a case's word (no trimming, no case folding): a reason is written by our own
// programs, and a word they did not write is one this build does not know.
std::optional<ShutdownReason> read(std::string_view word);
std::string_view word(ShutdownReason reason);
}  // namespace ShutdownReasons

}  // namespace quorvan::wire

template <>
struct quorvan::json::EnumTexts<quorvan::wire::ShutdownReason> {
  using E = quorvan::wire::ShutdownReason;
  static constexpr std::string_view typeName = "ShutdownReason";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{
      {{E::quit, "quit"}, {E::cancelInstall, "cancel_install"}}};
};
