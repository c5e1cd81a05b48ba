// StopRecord: the daemon's word that it stopped on purpose, and why, so that the windows
// tell a clean stop (which no supervisor undoes: the daemon stays down until it is
// started again) from a crash (which its supervisor restarts). One small JSON file beside
// the gateway's socket (<runtime>/Quorvan/<gatewayID>.stopped.json), written by the daemon
// as it stops cleanly (a stop signal, the user's Quit) and removed by the next daemon
// once it is up. The runtime folder ends with the login session, and so does the record.
//
// Reading never throws and believes only a file that can be true: a regular file of this
// user's, no access for anyone else, small, its fields in bounds, and its daemon gone (a
// record beside a daemon that still runs is one a crash between writing it and exiting
// left, or a stop that did not happen). Values and stateless functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::kit {

struct StopRecord {
  std::int32_t daemon = 0;  // the stopped daemon's process id
  double at = 0;            // when it stopped, wall-clock seconds since 1970
  std::string cause;        // the daemon log's words for it ("SIGTERM from pid 4711 (kill)")
  bool operator==(const StopRecord&) const = default;

  static constexpr std::string_view fileSuffix = ".stopped.json";
  static constexpr std::size_t maxFileBytes = 4096;
  static constexpr std::size_t maxCauseBytes = 400;

  static std::string path(std::string_view runtimeFolder);
  // The same in the per-user temporary folder in force; empty when it cannot be had.
  static std::string defaultPath() noexcept;

  static std::optional<StopRecord> read(const std::string& at) noexcept;
  static std::optional<StopRecord> decode(std::string_view bytes) noexcept;
  std::string encode() const;
  // Replaces the file (owner-only); false when it could not.
  bool write(const std::string& to) const noexcept;
  static void remove(const std::string& at) noexcept;

  // What a window says while the daemon is down after this stop: that it was stopped on
  // purpose (when, and why) and stays stopped until it is started again.
  std::string sentence() const;
};

// StartFailure: the daemon's word of a start that failed for a cause that lasts (its data
// folder is a file), so that while its supervisor waits to start it again the menu says
// what is wrong and where the log is, not only that it keeps failing. Beside the socket
// as the others (<gatewayID>.start-failure.json); written by the failing daemon, removed
// by the next one that comes up. Read as StopRecord is; believed while recent.
struct StartFailure {
  double at = 0;     // wall-clock seconds since 1970
  std::string cause;  // "the data folder /home/u/.local/share/Quorvan is a file, not a folder"
  std::string log;    // where the daemon's log is
  // The store a daemon served when its data folder went ("<device>:<inode>" of its
  // database), so that the next one can tell that store back from a new one; may be empty.
  std::string store = {};
  // A daemon that waits on for a cause that passes by itself (its data folder's disk not
  // mounted yet, or read-only): it runs, serves no store, and nothing may be made in
  // its data folder meanwhile. Its process id, to tell a wait that still runs.
  bool waiting = false;
  std::int32_t daemon = 0;
  bool operator==(const StartFailure&) const = default;

  static constexpr std::string_view fileSuffix = ".start-failure.json";
  static constexpr std::size_t maxFieldBytes = 400;
  // A failure older than this says nothing of the restarts now.
  static constexpr double freshFor = 900;

  static std::string path(std::string_view runtimeFolder);
  static std::string defaultPath() noexcept;
  static std::optional<StartFailure> read(const std::string& at, double now) noexcept;
  bool write(const std::string& to) const noexcept;
  static void remove(const std::string& at) noexcept;
  // "Its last start failed: <cause>. Its log: <log>."
  std::string sentence() const;
  // The record of a daemon waiting now for its data folder (written by that daemon, which
  // still runs); none otherwise. The windows make nothing in the data folder while there
  // is one, nor offer the setup.
  static std::optional<StartFailure> waitingNow(const std::string& at, double now) noexcept;
  static std::optional<StartFailure> waitingNow() noexcept;
};

}  // namespace quorvan::kit
