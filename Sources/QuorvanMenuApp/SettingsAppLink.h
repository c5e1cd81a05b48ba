// SettingsAppLink: how the menu-bar app reaches the settings app, which owns every
// window of the product. A pane is asked of a running settings app over the session
// bus, or the installed program is started with the pane as its argument; a quitting
// product asks a running settings app to end first. Every contact with the desktop is a
// seam, so the choices are tested without one.
//
// Main thread (the seams are quick: a lock probe, a bus post, a detached start).
#pragma once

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
  };

  explicit SettingsAppLink(Seams seams) : seams_(std::move(seams)) {}

  // Opens or raises a pane. False when no settings app runs or can be started.
  bool open(kit::WindowDoor::Pane pane, bool front);
  // Asks a running settings app to end; true when one was asked.
  bool quit();

 private:
  void say(const std::string& line) const;
  Seams seams_;
};

}  // namespace quorvan::menu
