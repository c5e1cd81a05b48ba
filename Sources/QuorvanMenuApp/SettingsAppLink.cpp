#include "QuorvanMenuApp/SettingsAppLink.h"

namespace quorvan::menu {

void SettingsAppLink::say(const std::string& line) const {
  if (seams_.say) seams_.say(line);
}

bool SettingsAppLink::open(kit::WindowDoor::Pane pane, bool front) {
  const std::string raw(kit::WindowDoor::rawValue(pane));
  const std::string window = "the " + raw + " window";
  const bool running = seams_.running && seams_.running();
  if (running && seams_.post) {
    if (front && seams_.setupLog) seams_.setupLog("menu: finish-setup row \u2192 door post");
    seams_.post({std::string(kit::WindowDoor::notification), raw, kit::WindowDoor::userInfo(front)});
    say("asked the running settings app for " + window);
    return true;
  }
  if (front && seams_.setupLog) seams_.setupLog("menu: finish-setup row \u2192 launch");
  if (seams_.executable && seams_.executable(seams_.program)) {
    const bool started = seams_.start && seams_.start(seams_.program, {kit::WindowDoor::argument(pane)});
    say((started ? "started the settings app for " : "could not start the settings app for ") + window);
    return started;
  }
  say("no settings app at " + seams_.program + "; " + window + " cannot open yet");
  return false;
}

bool SettingsAppLink::quit() {
  if (!seams_.running || !seams_.running()) return false;
  if (seams_.post) {
    seams_.post({std::string(kit::WindowDoor::quitNotification), std::nullopt, std::nullopt});
    say("asked the running settings app to end");
    for (auto waited = std::chrono::milliseconds(0); waited < quitGrace; waited += quitLook) {
      if (seams_.sleep) seams_.sleep(quitLook);
      if (!seams_.running()) return true;
    }
  }
  // Unheard (no bus, or an app that does not answer it): ended, as the session's
  // shutdown ends an app.
  const int ended = seams_.endProcesses ? seams_.endProcesses() : 0;
  say("the settings app did not end when asked; " + std::to_string(ended) + " ended");
  return true;
}

}  // namespace quorvan::menu
