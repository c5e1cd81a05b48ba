// RestartNotice: what the daemon's supervisor tells of the failures it is restarting
// the daemon after, and the sentences the user reads about them.
//
// Past a burst of failures the supervisor waits before each restart. While it waits the
// daemon is down and the menu-bar app reads the wait from a small file the supervisor
// writes (kit::RestartWait); once the daemon is started again, the supervisor hands it
// the notice in its environment (environmentVariable) and the daemon's health says it
// came back after failing, for as long as a run must last to count as a good one.
//
// The sentences avoid the words "stopped" and "paused": the menu reads a health line
// holding them as the user's own pause. Values and pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::wire {

struct RestartNotice {
  // Failures in a row since the last run that lasted the supervisor's interval.
  std::int64_t failures = 0;
  // The wait the supervisor took (or takes) before this start, whole seconds.
  std::int64_t pauseSeconds = 0;
  bool operator==(const RestartNotice&) const = default;

  static constexpr std::string_view environmentVariable = "QUORVAN_RESTARTED_AFTER";
  // Bounds of a notice that can be true: a count a day of failures cannot pass, a wait
  // no longer than the supervisor's longest.
  static constexpr std::int64_t maxFailures = 1000000;
  static constexpr std::int64_t maxPauseSeconds = 300;
  // How long a daemon started after such a wait says so in its health: the run a
  // supervisor counts as good, after which the failures are past.
  static constexpr std::chrono::seconds shownFor{300};

  // "<failures> <pauseSeconds>", as the environment carries it.
  std::string environmentValue() const;
  // The notice that value holds; none for anything else (empty, signs, extra words,
  // numbers out of bounds).
  static std::optional<RestartNotice> parse(std::string_view value);
  // True when both numbers are within their bounds and at least 1.
  bool valid() const;

  // The daemon's health reason while the notice is shown.
  std::string healthReason() const;
  // The menu's line while the supervisor waits out the pause, `secondsLeft` before the
  // restart (none left: restarting now).
  std::string waitingSentence(std::int64_t secondsLeft) const;
};

}  // namespace quorvan::wire
