// The daemon's start-up lines on standard output (its log), printed whether or not
// diagnostic logging is on, and the one-line form of a client's update message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/Lifecycle.h"
#include "QuorvanEngineStore/MigrationLatch.h"

namespace quorvan::daemon {

struct BootBanner {
  static std::string line(const BootOutcome& outcome, std::string_view marker);
  // A failed boot's line with its cause and what comes of it: a restart, not counted
  // when the cause passes by itself; or giving up after the same lasting cause repeated.
  static std::string failed(const BootOutcome::BootFailed& outcome, const Boot::Failure& failure,
                            std::string_view marker);
  // The stop record's words for a boot that gave up: which cause, and what to do.
  static std::string gaveUp(const Boot::Failure& failure, const std::string& log);
  static std::string quitHeld(const std::string& sentinel, std::string_view marker);
  static std::string migrationUnderway(const std::string& latch, std::int32_t pid, std::string_view marker);
  static std::string migrationHold(const std::string& hold, std::int32_t pid, std::string_view marker);
  static std::string staleMigrationLatch(const std::string& latch, std::int32_t pid, const std::string& why,
                                         std::string_view marker);
  static std::string unreadableMigrationLatch(const std::string& latch, const std::string& why,
                                              std::string_view marker);
  static std::string foreignTeam(const std::string& named, const std::optional<std::string>& own,
                                 std::string_view marker);
  static std::string openFiles(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& result);
};

struct UpdateLog {
  static constexpr std::string_view prefix = "quorvan: update: ";
  static constexpr std::size_t maximumLineBytes = 500;
  // Control characters become spaces; the body is cut at 500 UTF-8 bytes with "…".
  static std::string line(std::string_view message);
};

// Refuses to boot while a migration latch lies beside the store. Never removes the latch.
struct MigrationLatchGate {
  struct Stop {
    StopReason reason;
    std::string banner;
    bool operator==(const Stop&) const = default;
  };
  struct Go {
    bool operator==(const Go&) const = default;
  };
  using Verdict = std::variant<Stop, Go>;
  static Verdict verdict(const store::MigrationLatch::Reading& reading, const std::string& latch,
                         std::string_view marker);
};

// The user's quit: while the file "quit-requested" exists in the support folder the daemon
// stays down.
struct QuitSentinel {
  std::string path;
  static QuitSentinel inSupport(const std::string& root) { return {root + "/quit-requested"}; }
  bool isSet() const;
};

}  // namespace quorvan::daemon
