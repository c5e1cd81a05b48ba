// SettingsAppLink: how the menu-bar app reaches the settings app, which owns every
// window of the product. A pane is asked of a running settings app over the session
// bus, or the installed program is started with the pane as its argument; a quitting
// product asks a running settings app to end first. Every contact with the desktop is a
// seam, so the choices are tested without one.
//
// open() runs on the main thread (its seams are quick: a lock probe, a bus post, a
// detached start); quit() waits a little and runs on BlockingWork.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "QuorvanKit/Notifier.h"
#include "QuorvanKit/WindowDoor.h"

namespace quorvan::menu {

class SettingsAppLink {
 public:
  struct Seams {
    // Whether a settings app runs for this user (it holds its single-instance lock).
    std::function<bool()> running;
    // Posts on the session bus; empty when no bus could be had.
    std::function<void(const kit::Notification&)> post;
    // The installed settings program, and whether it can be run.
    std::string program;
    std::function<bool(const std::string&)> executable;
    // Starts a program detached with its arguments; false when it could not start.
    std::function<bool(const std::string&, const std::vector<std::string>&)> start;
    // One line for the journal; and one for the setup log (requests that bring a
    // window forward, which is what the finish-setup row does).
    std::function<void(const std::string&)> say;
    std::function<void(const std::string&)> setupLog;
    // Ends the settings apps of this session that did not heed the notice (SIGTERM);
    // how many were signalled.
    std::function<int()> endProcesses;
    // Waits between two looks at whether the settings app has gone.
    std::function<void(std::chrono::milliseconds)> sleep;
  };
  // How long a settings app is given to end by itself before it is ended.
  static constexpr std::chrono::milliseconds quitGrace{3000};
  static constexpr std::chrono::milliseconds quitLook{100};

  explicit SettingsAppLink(Seams seams) : seams_(std::move(seams)) {}

  // Opens or raises a pane. False when no settings app runs or can be started.
  bool open(kit::WindowDoor::Pane pane, bool front);
  // Asks a running settings app to end and waits up to quitGrace for it to go; one
  // still running then is ended. True when one was running. Blocking.
  bool quit();

 private:
  void say(const std::string& line) const;
  Seams seams_;
};

}  // namespace quorvan::menu
