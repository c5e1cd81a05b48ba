#include "QuorvanDaemon/BootBanner.h"

#include <sys/stat.h>

namespace quorvan::daemon {

std::string BootBanner::line(const BootOutcome& outcome, std::string_view marker) {
  const std::string m(marker);
  struct Visitor {
    const std::string& m;
    std::string operator()(const BootOutcome::Serving& s) const {
      return "quorvan: boot → SERVING · " + m + " · both grants · store open" +
             (s.fresh ? " · NEW EMPTY STORE CREATED" : "");
    }
    std::string operator()(const BootOutcome::Gated& g) const {
      return "quorvan: boot → GATED · " + m + " · " + g.reason + " · up, but NO capture until granted";
    }
    std::string operator()(const BootOutcome::HardStop& h) const {
      return "quorvan: boot → HARD-STOP · " + m + " · " + h.reason + " · store untouched (never wiped)";
    }
    std::string operator()(const BootOutcome::LockedKey& l) const {
      return "quorvan: boot → LOCKED-KEY · " + m + " · " + l.reason + " · up, but NO capture until unlocked";
    }
    std::string operator()(const BootOutcome::BootFailed&) const {
      return "quorvan: boot → FAILED · " + m + " · will restart (non-zero) or give up (windowed)";
    }
    std::string operator()(const BootOutcome::NotThisInstance&) const {
      return "quorvan: boot → LOCKED · " + m + " · another instance holds the lock; exiting";
    }
  };
  return std::visit(Visitor{m}, outcome.value);
}

std::string BootBanner::failed(const BootOutcome::BootFailed& outcome, const Boot::Failure& failure,
                               std::string_view marker) {
  const std::string cause = failure.cause.empty() ? std::string("no cause was given") : failure.cause;
  std::string out = "quorvan: boot → FAILED · " + std::string(marker) + " · " + cause + " · ";
  if (outcome.disposition == ExitDisposition::giveUp)
    return out + "GIVING UP: the boot failed 5 times within 5 minutes; start Quorvan again once this is mended";
  if (failure.passing) return out + "it passes by itself: restarting, not counted toward giving up";
  return out + "restarting (5 such failures within 5 minutes give up)";
}

std::string BootBanner::gaveUp(const Boot::Failure& failure, const std::string& log) {
  const std::string cause = failure.cause.empty() ? std::string("no cause was given") : failure.cause;
  return "it gave up starting after failing 5 times within 5 minutes, last because " + cause +
         "; mend that, then start Quorvan again (its log: " + log + ")";
}

std::string BootBanner::quitHeld(const std::string& sentinel, std::string_view marker) {
  return "quorvan: boot → QUIT HELD · " + std::string(marker) +
         " · the user quit Quorvan; staying down until they come back.\nquorvan:   sentinel: " + sentinel +
         "\nquorvan:   to resume: open Quorvan (or click the menu bar icon).\nquorvan:   NOTE: `systemctl --user "
         "start` alone will NOT resume — it relaunches straight back into this gate.";
}

std::string BootBanner::migrationHold(const std::string& hold, std::int32_t pid, std::string_view marker) {
  return "quorvan: boot → MIGRATION DUE · " + std::string(marker) +
         " · this store is about to be migrated; waiting, with the store closed, until that is over.\nquorvan:   hold: " +
         hold + "\nquorvan:   held by: pid " + std::to_string(pid) +
         ", alive\nquorvan:   the boot goes on by itself once the hold is lowered or its holder is gone.";
}

std::string BootBanner::migrationUnderway(const std::string& latch, std::int32_t pid, std::string_view marker) {
  return "quorvan: boot → MIGRATION · " + std::string(marker) +
         " · a Quorvan migration is writing this store; standing aside.\nquorvan:   latch: " + latch +
         "\nquorvan:   held by: pid " + std::to_string(pid) +
         ", alive\nquorvan:   nothing was opened and nothing was captured. The promoter starts this daemon again "
         "when\nquorvan:   the migration finishes; until then every launch costs one short-lived process.";
}

std::string BootBanner::staleMigrationLatch(const std::string& latch, std::int32_t pid, const std::string& why,
                                            std::string_view marker) {
  return "quorvan: boot → STALE MIGRATION LATCH · " + std::string(marker) +
         " · REFUSING TO OPEN THIS STORE.\nquorvan:   latch: " + latch + "\nquorvan:   it names pid " +
         std::to_string(pid) + " as the Migrator writing this store, and " + why +
         ".\nquorvan:   A MIGRATOR DIED PART-WAY, OR IT DIED BEFORE IT STARTED — this daemon cannot tell "
         "which,\nquorvan:   and only the pre-migration backup can. It has NOT removed the latch and has NOT "
         "opened\nquorvan:   the store; nothing is captured while this stands.\nquorvan:   to resolve: check the "
         "promoter's dance log for this store. If the migration did not\nquorvan:   finish, restore the "
         "pre-migration backup WITH the binary that made it (there is no\nquorvan:   step-level undo). Then delete "
         "the latch file above, by hand, and the daemon boots.";
}

std::string BootBanner::unreadableMigrationLatch(const std::string& latch, const std::string& why,
                                                 std::string_view marker) {
  return "quorvan: boot → UNREADABLE MIGRATION LATCH · " + std::string(marker) +
         " · REFUSING TO OPEN THIS STORE.\nquorvan:   latch: " + latch + "\nquorvan:   " + why +
         "\nquorvan:   The file's existence is the warning; this daemon cannot read it well enough to decide "
         "it\nquorvan:   is safe to ignore, so it does not. Nothing was opened. Read the file, satisfy "
         "yourself\nquorvan:   the migration finished, then delete it by hand.";
}

std::string BootBanner::foreignTeam(const std::string& named, const std::optional<std::string>& own,
                                    std::string_view marker) {
  return "quorvan: boot → REFUSED · " + std::string(marker) + " · QUORVAN_TEAM_ID names team " + named +
         ", but this daemon's running image is signed by " + (own ? "team " + *own : std::string("no team")) +
         ", so it will not start (m:1745).";
}

std::string BootBanner::openFiles(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& result) {
  if (!result)
    return "quorvan: open files → REFUSED · the kernel would not raise the soft limit · a long meeting can still "
           "run out of file handles";
  if (result->first < result->second)
    return "quorvan: open files → soft limit " + std::to_string(result->first) + " → " + std::to_string(result->second);
  return "quorvan: open files → soft limit already " + std::to_string(result->first) + " · nothing to raise";
}

std::string UpdateLog::line(std::string_view message) {
  std::string out(prefix);
  std::size_t bytes = 0;
  std::size_t i = 0;
  while (i < message.size()) {
    const unsigned char lead = static_cast<unsigned char>(message[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (i + length > message.size()) length = message.size() - i;
    std::string scalar(message.substr(i, length));
    // Decode enough to recognise the control scalars.
    std::uint32_t cp = lead;
    if (length == 2) cp = ((lead & 0x1fu) << 6) | (static_cast<unsigned char>(scalar[1]) & 0x3fu);
    if (length == 3)
      cp = ((lead & 0x0fu) << 12) | ((static_cast<unsigned char>(scalar[1]) & 0x3fu) << 6) |
           (static_cast<unsigned char>(scalar[2]) & 0x3fu);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) scalar = " ";
    if (bytes + scalar.size() > maximumLineBytes) {
      out += "…";
      break;
    }
    out += scalar;
    bytes += scalar.size();
    i += length;
  }
  return out;
}

MigrationLatchGate::Verdict MigrationLatchGate::verdict(const store::MigrationLatch::Reading& reading,
                                                        const std::string& latch, std::string_view marker) {
  using L = store::MigrationLatch;
  if (auto* held = std::get_if<L::Held>(&reading))
    return Stop{StopReason::migrationUnderway, BootBanner::migrationUnderway(latch, held->holder.pid, marker)};
  if (auto* stale = std::get_if<L::Stale>(&reading))
    return Stop{StopReason::staleMigrationLatch,
                BootBanner::staleMigrationLatch(latch, stale->holder.pid, stale->why, marker)};
  if (auto* unreadable = std::get_if<L::Unreadable>(&reading))
    return Stop{StopReason::staleMigrationLatch, BootBanner::unreadableMigrationLatch(latch, unreadable->why, marker)};
  return Go{};
}

bool QuitSentinel::isSet() const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace quorvan::daemon
