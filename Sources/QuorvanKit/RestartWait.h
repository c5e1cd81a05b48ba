// RestartWait: the direct supervisor's word that the daemon is down and when it starts
// it again, one small JSON file beside the gateway's socket
// (<runtime>/Quorvan/<gatewayID>.restart-wait.json), so that it belongs to the very
// installation the clients dial.
//
// quorvan-service --direct writes it before each pause between restarts and removes it
// when it starts the daemon at once or ends; the menu-bar app reads it while the daemon
// does not answer. The file is replaced whole through a rename and made owner-only.
//
// Reading never throws and believes only a file that can be true: a regular file (not a
// link, pipe or device) of this user with no access for anyone else, small, whose JSON
// holds exactly the fields with numbers in bounds, a restart no further ahead than the
// pause it names, not long past, and a writer that still runs and is the one that wrote
// it: the process behind the pid started when the file says its writer started (a pid
// the kernel handed on to another process is not it) and runs the supervisor's program.
// Anything else (a stale, corrupt, foreign or hostile file) is no wait, and the menu says
// what it says without one. Once the daemon it restarted serves, that daemon removes the
// file (clearFor). Values and stateless functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanWire/RestartNotice.h"

namespace quorvan::kit {

struct RestartWait {
  std::int32_t supervisor = 0;  // the writing quorvan-service's process id
  wire::RestartNotice notice;
  double restartAt = 0;  // when the daemon is started again, wall-clock seconds since 1970
  // When the writer started, in the kernel's clock ticks after boot (/proc/<pid>/stat):
  // with the pid, it names one process.
  std::int64_t supervisorStart = 0;
  bool operator==(const RestartWait&) const = default;

  // The program whose processes write the file.
  static constexpr std::string_view supervisorProgram = "quorvan-service";
  // The supervisor of the installation this process runs from, as read() takes it: its
  // path as the installation's manifest lists it; only the program's name where this
  // process lies in no installation (a build tree).
  static std::string supervisorOfThisInstallation() noexcept;
  // The wait a supervisor at `pid` writes now: its own start read from the kernel.
  static RestartWait by(std::int32_t pid, wire::RestartNotice notice, double restartAt);

  static constexpr std::string_view fileSuffix = ".restart-wait.json";
  static constexpr std::size_t maxFileBytes = 4096;
  // Past restartAt the daemon is starting (a boot takes seconds): "restarting now" for
  // this long, then the file is stale.
  static constexpr double startGrace = 60;
  // A clock that moved a little between the writer and the reader.
  static constexpr double clockSlack = 5;

  // <runtimeFolder>/Quorvan/<gatewayID>.restart-wait.json
  static std::string path(std::string_view runtimeFolder);
  // The same in the per-user temporary folder in force; empty when it cannot be had.
  static std::string defaultPath() noexcept;

  // The wait the file at `at` holds at wall-clock time `now`, when it can be believed;
  // `program` is the file name the writer's executable must have or, holding a '/', the
  // whole path it must run from.
  static std::optional<RestartWait> read(const std::string& at, double now,
                                         std::string_view program = supervisorProgram) noexcept;
  // Removes the file when the process at `supervisor` wrote it (the daemon's own
  // supervisor, once the daemon it started serves); leaves any other wait alone.
  static void clearFor(const std::string& at, std::int32_t supervisor) noexcept;
  // The bytes' record when they decode with every field in bounds; none otherwise.
  static std::optional<RestartWait> decode(std::string_view bytes) noexcept;
  std::string encode() const;
  // Replaces the file (owner-only, missing folders made 0700); false when it could not.
  bool write(const std::string& to) const noexcept;
  static void remove(const std::string& at) noexcept;

  // Whole seconds from `now` to the restart, rounded up; 0 once it is due.
  std::int64_t secondsLeft(double now) const;
  // Whether a record is believable at `now`, the writer aside (see read()).
  bool currentAt(double now) const;
};

}  // namespace quorvan::kit
