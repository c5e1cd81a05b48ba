// StopCause: the words the daemon's log gives to a stop signal, from what the kernel
// says of it (the signal, and for one sent by a process, that process's id, user and
// name). A stop that says nothing of why it came leaves a user, and whoever reads the
// log, with a daemon that went for no reason: every stop names its sender.
//
// Values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::daemon {

struct StopCause {
  int signal = 0;
  // Set when a process sent it (kill, a service manager); none when the kernel did (a
  // terminal that hung up, a keyboard's Ctrl-C).
  std::optional<std::int32_t> senderPid;
  std::optional<std::uint32_t> senderUid;
  std::string senderName;       // its command name, when it could still be read
  std::int32_t supervisor = 0;  // this daemon's parent when it started, when it is known
  // This daemon's own id: a signal it sent itself is GLib's word that the session bus
  // it was connected to went away.
  std::int32_t self = 0;
  // Its parent as the signal was handled: another than `supervisor` once the supervisor
  // died and the daemon was handed to another parent.
  std::int32_t parentNow = 0;
  bool operator==(const StopCause&) const = default;

  // "SIGTERM from pid 4711 (kill, uid 1000)" and what it means where that can be told.
  std::string words() const;
  // The log's words for a shutdown a client asked for, by the client's manifest
  // identifier and the reason word its request carried (ShutdownReason; none from an
  // older client, whose only shutdown was the menu's Quit): the menu's Quit and a
  // cancelled install passed on by the menu are the user's; any other names the program
  // that asked. A word this build does not know still stops (a quit refused would leave
  // the daemon recording after the user said stop) and is said as unknown.
  static std::string shutdownBy(const std::optional<std::string>& client,
                                const std::optional<std::string>& reason = std::nullopt);
  // The stop record's words for the same: the user's own act said to them ("you quit
  // Quorvan"), or the log's words.
  static std::string shutdownRecord(const std::optional<std::string>& client,
                                    const std::optional<std::string>& reason = std::nullopt);
  // The signal's short name ("SIGTERM"), or "signal N".
  // What the daemon's stop line says comes next: started again at the next login or
  // launch, except after a Cancel install, which left nothing to start it. `stillThere`
  // is what of the Cancel install's undo the disk still holds when the daemon stops
  // (read by the caller): the line says what is gone, or what is not.
  static std::string afterShutdown(const std::optional<std::string>& reason,
                                   const std::vector<std::string>& stillThere = {});
  static std::string signalName(int signal);
  // The stop of a daemon whose terms receipt (at `receipt`) was taken away while it ran,
  // whatever else had ended by then: the log's whole line after "STOP — ", with what of
  // the Cancel install's undo the disk still holds, and the record's words.
  static std::string termsWithdrawn(const std::string& receipt, const std::vector<std::string>& stillThere);
  static std::string termsWithdrawnRecord();
};

}  // namespace quorvan::daemon
