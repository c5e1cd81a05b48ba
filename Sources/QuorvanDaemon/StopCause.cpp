#include "QuorvanDaemon/StopCause.h"

#include <algorithm>
#include <csignal>
#include <string_view>

#include "QuorvanWire/ShutdownReason.h"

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

namespace {

bool fromTheMenu(const std::optional<std::string>& client) { return client && client->ends_with(".menubar"); }

// Who asked, as a log reader names them.
std::string asker(const std::optional<std::string>& client) {
  if (!client) return "a client the manifest names no identifier for";
  if (client->ends_with(".settings")) return "Quorvan's settings window (" + *client + ")";
  if (fromTheMenu(client)) return "the menu (" + *client + ")";
  return *client;
}

// A reason word quoted only when it is short and plain: it comes from another process
// and goes into the log whole.
std::string unknownReason(const std::string& word) {
  const bool plain = !word.empty() && word.size() <= 32 &&
                     std::all_of(word.begin(), word.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-';
                     });
  return plain ? " for a reason this build does not know (\"" + word + "\"), taken as a quit"
               : std::string(" for a reason this build cannot read, taken as a quit");
}

}  // namespace

std::string StopCause::shutdownBy(const std::optional<std::string>& client, const std::optional<std::string>& reason) {
  const auto known = reason ? wire::ShutdownReasons::read(*reason) : std::optional(wire::ShutdownReason::quit);
  if (!known) return "a shutdown asked by " + asker(client) + unknownReason(*reason);
  if (*known == wire::ShutdownReason::cancelInstall)
    return fromTheMenu(client) ? "the user's Cancel install (in the setup window, carried out by the menu)"
                               : "a Cancel install asked by " + asker(client);
  if (fromTheMenu(client)) return "the user's Quit (from the menu)";
  return "a shutdown asked by " + asker(client);
}

std::string StopCause::shutdownRecord(const std::optional<std::string>& client,
                                      const std::optional<std::string>& reason) {
  if (fromTheMenu(client)) {
    const auto known = reason ? wire::ShutdownReasons::read(*reason) : std::optional(wire::ShutdownReason::quit);
    if (known == wire::ShutdownReason::quit) return "you quit Quorvan";
    if (known == wire::ShutdownReason::cancelInstall) return "you cancelled the install";
  }
  return shutdownBy(client, reason);
}

std::string StopCause::afterShutdown(const std::optional<std::string>& reason,
                                     const std::vector<std::string>& stillThere) {
  if (reason && wire::ShutdownReasons::read(*reason) == wire::ShutdownReason::cancelInstall) {
    if (stillThere.empty())
      return "exiting cleanly (0); the install was cancelled and the disk holds no login item, no service and no "
             "terms receipt any more, so nothing starts it at the next login and a later launch asks for the terms "
             "again";
    std::string left;
    for (const auto& path : stillThere) left += (left.empty() ? "" : ", ") + path;
    return "exiting cleanly (0); the install was cancelled, yet the disk still holds " + left +
           ": what is there may start it at the next login or skip the terms";
  }
  return "exiting cleanly (0), started again at the next login or launch";
}

std::string StopCause::termsWithdrawn(const std::string& receipt, const std::vector<std::string>& stillThere) {
  return "the user's agreement to the terms was taken back while Quorvan ran (its receipt " + receipt +
         " is gone, as Cancel install leaves it); nothing was captured from the moment it went; " +
         afterShutdown(std::string(wire::ShutdownReasons::word(wire::ShutdownReason::cancelInstall)), stillThere);
}

std::string StopCause::termsWithdrawnRecord() {
  return "your agreement to the terms was taken back (the install was cancelled), so Quorvan records nothing until "
         "you agree again";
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
