#include "QuorvanDaemon/StopCause.h"

#include <csignal>
#include <string_view>

namespace quorvan::daemon {

std::string StopCause::signalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(signal);
  }
}

std::string StopCause::shutdownBy(const std::optional<std::string>& client) {
  if (!client) return "a shutdown asked by a client the manifest names no identifier for";
  const std::string_view id = *client;
  if (id.ends_with(".menubar")) return "the user's Quit (from the menu)";
  if (id.ends_with(".settings")) return "a shutdown asked by Quorvan's settings window (" + *client + ")";
  return "a shutdown asked by " + *client;
}

std::string StopCause::words() const {
  std::string out = signalName(signal);
  if (!senderPid) {
    if (signal == SIGTERM && supervisor > 1 && parentNow != 0 && parentNow != supervisor)
      return out + " \u2014 its supervisor (pid " + std::to_string(supervisor) +
             ") died (it was killed or crashed), and Quorvan ends with it";
    if (signal == SIGHUP) return out + " \u2014 the terminal or login session that started Quorvan ended";
    if (signal == SIGINT) return out + " \u2014 Ctrl-C in the terminal that started Quorvan";
    return out + " from the kernel";
  }
  out += " from pid " + std::to_string(*senderPid);
  std::string about;
  if (!senderName.empty()) about = senderName;
  if (senderUid) about += (about.empty() ? "uid " : ", uid ") + std::to_string(*senderUid);
  if (!about.empty()) out += " (" + about + ")";
  if (self > 1 && *senderPid == self)
    return signalName(signal) + " raised by Quorvan itself \u2014 the session bus it was connected to ended (the login "
                                "session is over, or the bus was restarted)";
  if (*senderPid == 1) return out + " \u2014 the system's service manager: a shutdown, or the service was stopped";
  if (supervisor > 1 && *senderPid == supervisor && parentNow != 0 && parentNow != supervisor)
    return out + " \u2014 its supervisor died (it was killed or crashed), and Quorvan ends with it";
  if (supervisor > 1 && *senderPid == supervisor) return out + " \u2014 its supervisor, which was asked to stop";
  if (senderName == "systemd")
    return out + " \u2014 the user's service manager: the login session ended, or the service was stopped";
  return out;
}

}  // namespace quorvan::daemon
