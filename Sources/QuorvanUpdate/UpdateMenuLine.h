// UpdateMenuLine: the menu's one row about an update on its way (download progress,
// unpacking, ready and waiting for a call's end or for the quit), as a state machine
// fed with the update session's events, and its rendering into a title, a bar and a
// click. UpdateMood: offer an update or install it silently. UpdateMenuAnswer: what a
// check asked for from the menu tells the user. Pure values and functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quorvan::update {

namespace UpdateMenuLine {

struct Downloading {
  std::string version;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;
  bool operator==(const Downloading&) const = default;
};
struct Unpacking {
  std::string version;
  bool operator==(const Unpacking&) const = default;
};
struct AfterCall {
  std::string version;
  bool operator==(const AfterCall&) const = default;
};
struct OnQuit {
  std::string version;
  bool operator==(const OnQuit&) const = default;
};
using State = std::variant<Downloading, Unpacking, AfterCall, OnQuit>;

namespace Event {
struct DownloadStarted { std::string version; };
struct ExpectedLength { std::uint64_t bytes = 0; };
struct Received { std::uint64_t bytes = 0; };
struct Unpacking { std::string version; };
struct GateWaiting { std::string version; };
struct ChoseInstallOnQuit { std::string version; };
struct GateDoorSilent {};
struct HandedToUpdater {};
struct Found {};
struct SessionEnded {};
struct Rebuilt {};
}  // namespace Event
using AnyEvent = std::variant<Event::DownloadStarted, Event::ExpectedLength, Event::Received, Event::Unpacking,
                              Event::GateWaiting, Event::ChoseInstallOnQuit, Event::GateDoorSilent,
                              Event::HandedToUpdater, Event::Found, Event::SessionEnded, Event::Rebuilt>;

struct Bar {
  enum class Kind { fill, none, indeterminate };
  Kind kind = Kind::none;
  double fraction = 0;  // for fill
  bool operator==(const Bar&) const = default;
};
enum class Click { none, installNow };

struct Line {
  std::string title;
  Bar bar;
  Click click = Click::none;
  bool operator==(const Line&) const = default;
};

// No state hides the row.
std::optional<State> next(const std::optional<State>& state, const AnyEvent& event);
std::optional<Line> line(const std::optional<State>& state);

}  // namespace UpdateMenuLine

enum class UpdateMood { offer, silent };
namespace UpdateMoods {
UpdateMood decide(bool optedIn, bool userInitiated);
}

struct UpdateMenuAnswer {
  struct UpToDate { std::string displayVersion; };
  struct Failed { std::string reason; };
  struct UpdateOffered {};
  struct NoFeed {};
  std::variant<UpToDate, Failed, UpdateOffered, NoFeed> value;
  // Where the user can always fetch the latest build by hand.
  static constexpr const char* downloadSite = "quorvan.dev";
  std::optional<std::string> sentence() const;
};

}  // namespace quorvan::update
