// MigratorExit: what a run of quorvan-migrator's status means to the migration dance
// (answered by an exit code, crashed, killed by our own watchdog, never started), and
// the sentences the dance puts in its lines and postponement records. PlanReceipt: the
// one plan line (--json) read for the only thing that decides the next move, how many
// steps are pending. Pure values and functions.
//
// A run's status: the exit code; the signal number (or 128 + it) when a signal ended
// it; -1 when the process could not be started; -2 when this app's own watchdog ended
// it because its budget ran out (a kill by anyone else keeps the signal's status).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvan::update {

namespace MigratorExit {
const std::set<std::int32_t>& ownExits();
const std::set<std::int32_t>& crashSignals();
// SIGKILL from outside this app: the system (out of memory) or a person.
const std::set<std::int32_t>& killedFromOutside();
// The statuses with which the migrator itself ended a run: its own exits and crashes.
const std::set<std::int32_t>& answered();
inline constexpr std::int32_t neverRan = -1;
inline constexpr std::int32_t budgetRanOut = -2;

// The budgets of the three runs, in seconds.
inline constexpr int planBudget = 300;
inline constexpr int applyBudget = 5400;
inline constexpr int floorBudget = 900;

std::string planPhrase(std::int32_t status);
struct ExitLines {
  std::string relayed;
  std::string systemOnly;
};
ExitLines planExitLines(const std::string& version, std::int32_t status, const std::vector<std::string>& output);
struct Red {
  std::string because;
  bool retriable = false;
};
Red applyRed(std::int32_t status, std::int64_t steps);
Red floorRed(std::int32_t status);
}  // namespace MigratorExit

namespace PlanOutcome {
struct NoPlan {
  std::string text;
  std::int32_t exit = 0;
  bool operator==(const NoPlan&) const = default;
};
struct Pending {
  std::int64_t steps = 0;
  bool operator==(const Pending&) const = default;
};
struct NothingPending {
  bool operator==(const NothingPending&) const = default;
};
using Any = std::variant<NoPlan, Pending, NothingPending>;
inline constexpr const char* outputInLog = "its output is in the menu app's log";
inline constexpr const char* didNotDecode = "the last line of its --json plan did not decode";
}  // namespace PlanOutcome

struct ApplyOutcome {
  std::int32_t status = 0;
  std::vector<std::string> lines;
  std::string logPath;
  bool green() const { return status == 0; }
  bool operator==(const ApplyOutcome&) const = default;
};

struct PlanReceipt {
  enum class Disposition { applied, adopt, pending };
  struct Step {
    std::string id;
    Disposition disposition = Disposition::pending;
  };
  std::vector<Step> steps;
  // The store is owed a rewrite whole (it cannot give free pages back): an apply is due
  // even with no step pending, and counts as one pending.
  bool rewriteOwed = false;

  // The receipt a plan line holds; nothing when any part of it does not decode.
  static std::optional<PlanReceipt> read(const std::string& line);
  std::int64_t pendingSteps() const;

  // A plan run's outcome from its status and output lines: the last line that begins
  // with "{" is the plan, and only that one is tried.
  static PlanOutcome::Any outcome(std::int32_t status, const std::vector<std::string>& output);
};

}  // namespace quorvan::update
