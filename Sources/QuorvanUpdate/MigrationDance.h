// MigrationDance: how the installed build's migrations reach the user's store, always
// ending in a known state. It plans without stopping anything, takes the store key from
// the daemon, stops the daemon, lets quorvan-migrator apply the pending steps after its
// verified backup, runs the standing floor, and then starts the daemon over the
// migrated store, or puts the vouched backup back and starts it, or leaves it down
// (with the migration latch standing, so nothing starts it) rather than over a store
// that may be half-written. At launch it first recovers an apply that was killed under
// its latch.
//
// The decisions only: every side effect goes through MigrationDanceRunning, whose live
// form runs the real programs (LiveMigrationDance) and whose scripted forms drive every
// branch in tests. The runner's calls block; the dance runs on a worker, never on the
// UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanUpdate/MigratorExit.h"
#include "QuorvanUpdate/PostponedUpdate.h"
#include "QuorvanUpdate/StoreRestore.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::update {

// Whether a daemon serves reads from its store, asked by the app that just migrated it.
// A daemon that names its build is up, yet it may refuse the store (it reads it as
// waiting for a migration, or could not open it and serves an empty stand-in), fail on
// every read of it, or serve moments while the user's memories or search cannot be
// read: only the reads the user will make, each answered from the store, say it serves.
struct StoreServing {
  // One read of the check: what it stands for (said when it is not answered) and the
  // request. Each is one the user makes after an update: a moment looked up by an id no
  // store hands out, the memories of one type, a search, a page of the search index (the
  // Memories window's), and the Mods board. An empty store answers each ("no moment 0",
  // no cards, an empty page): none is an answer.
  struct Probe {
    std::string what;
    wire::ReadRequest request;
  };
  static const std::vector<Probe>& probes();
  // The moment read, kept for callers that ask only it.
  static wire::ReadRequest probe();
  // None when `reply` to the moment read came from the store; else what it said.
  static std::optional<std::string> refusal(const wire::GatewayResponse& reply);
  // None when `reply` to probes()[index] answers it from the store; else what it said.
  static std::optional<std::string> refusal(std::size_t index, const wire::GatewayResponse& reply);
  // Asks every 2 s until `within` has passed (at least once): the daemon must name
  // `build`, then answer every probe from its store. None once it does; else the last
  // thing it said instead, naming the read it did not answer. While every other read is
  // answered and the search index is still building, it asks for `indexWarmFactor`
  // times as long.
  static constexpr int indexWarmFactor = 6;
  static std::optional<std::string> notServedBy(wire::QuorvanClient& client, const std::string& build,
                                                std::chrono::seconds within);
};

// The state of a store's migration latch.
struct StandingLatch {
  struct HeldByLiveMigrator {
    std::int32_t pid = 0;
    bool operator==(const HeldByLiveMigrator&) const = default;
  };
  struct Stale {
    std::optional<std::int32_t> pid;
    bool operator==(const Stale&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<HeldByLiveMigrator, Stale, None> value = None{};
  bool operator==(const StandingLatch&) const = default;

  // The latch file's text, against the start time (microseconds since 1970) of the
  // live process with a pid, when there is one. Never None.
  static StandingLatch judge(const std::string& text,
                             const std::function<std::optional<std::int64_t>(std::int32_t)>& startTimeOfPid);
  // Whether an apply log's latch line names this pid (and not a longer one).
  static bool logNamesPid(const std::vector<std::string>& lines, std::int32_t pid);
};

// Whether the migrator beside this build may run.
namespace InstalledMigrator {
struct Refusal {
  enum class Kind { noMigrator, notInManifest, noManifest };
  Kind kind = Kind::noMigrator;
  std::string detail;
  std::string description() const;
  bool operator==(const Refusal&) const = default;
};
struct Located {
  std::optional<std::string> migrator;  // the path of a migrator that passed every test
  std::vector<Refusal> refusals;        // otherwise why none may run
  bool operator==(const Located&) const = default;
};
}  // namespace InstalledMigrator

// The store key's pipe legs: one read end per migrator run that reads the key.
class KeyLease {
 public:
  virtual ~KeyLease() = default;
  virtual std::size_t unspent() const = 0;
  virtual std::optional<int> spend() = 0;
  virtual void closeUnspent() = 0;
};

class MigrationDanceRunning {
 public:
  virtual ~MigrationDanceRunning() = default;
  virtual InstalledMigrator::Located installedMigrator() = 0;
  virtual StandingLatch standingLatch(const std::string& store) = 0;
  virtual std::optional<std::vector<std::string>> killedApplyLog(const std::string& store, std::int32_t pid) = 0;
  // Whether the daemon of this build answers at all (it may still refuse its store).
  virtual bool daemonServes(std::chrono::seconds within) = 0;
  // Whether the daemon that answers serves reads from the store it opened: none when it
  // does; otherwise what it said instead (it refused the store, could not read it, or
  // stopped answering), for the report.
  virtual std::optional<std::string> storeNotServed(std::chrono::seconds within) = 0;
  virtual std::shared_ptr<KeyLease> takeKeys(int legs) = 0;
  virtual PlanOutcome::Any plan(const std::string& version, const std::string& migrator, const std::string& store,
                                const std::shared_ptr<KeyLease>& key) = 0;
  virtual bool meetingIsLive() = 0;
  virtual bool stopDaemon() = 0;
  virtual ApplyOutcome apply(const std::string& migrator, const std::string& store, const std::string& backupDir,
                             const std::string& log, const std::shared_ptr<KeyLease>& key) = 0;
  virtual std::int32_t floor(const std::string& migrator, const std::string& store,
                             const std::shared_ptr<KeyLease>& key) = 0;
  virtual void lowerLatch(const std::string& store) = 0;
  virtual StoreRestore::Outcome restore(const std::string& store, const VouchedBackup& backup) = 0;
  virtual bool startDaemon() = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual void say(const std::string& line) = 0;
  // Adds `line` to the migration report at `log` (what "Show the Migration Report"
  // opens), so the report holds why a green-looking run was undone.
  virtual void report(const std::string& log, const std::string& line) {
    (void)log;
    (void)line;
  }
};

// The last answer of the daemon seen by a dance; the host may read it from elsewhere.
class DoorWitness {
 public:
  bool answer() const {
    std::lock_guard<std::mutex> hold(lock_);
    return answer_;
  }
  void set(bool a) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = a;
  }

 private:
  mutable std::mutex lock_;  // guards answer_
  bool answer_ = false;
};

class MigrationDance {
 public:
  using Verdict = MigrationVerdict::Any;
  static constexpr const char* latchSuffix = ".migration-in-progress";
  // Beside the store, naming the app that ended the daemon to migrate it: the daemon
  // its supervisor starts again waits while it names a live process.
  static constexpr const char* holdSuffix = ".migration-hold";
  static constexpr std::chrono::seconds servingBudget{60};
  // How long a daemon that answers has to serve a read from its store.
  static constexpr std::chrono::seconds storeBudget{30};
  static constexpr const char* notNow = "Quorvan couldn't update its data just now. It will try again the next time it opens.";

  struct Narration {
    std::string version;
    std::string lead;
    std::string migratorAdjective;
  };
  struct Recovery {
    std::optional<Verdict> settled;       // the recovery decided; the launch dance stops
    std::optional<std::string> restoreLine;  // a killed apply was undone
  };
  struct LaunchResult {
    Verdict verdict;
    std::optional<std::int64_t> pending;
    bool serving = false;
    std::optional<std::string> restoreLine;
    // When the apply found this computer's clock behind the store: the menu's words for it.
    std::optional<std::string> clockBehind = std::nullopt;
  };

  MigrationDance(std::shared_ptr<MigrationDanceRunning> running, std::string store, std::string backupDir,
                 std::string logPath, std::function<std::string()> now);

  LaunchResult migrateInstalled(const std::string& build);
  Recovery recoverKilledApply(const Narration& n);
  Verdict planThenApply(const Narration& n, const std::string& migrator, std::optional<std::int64_t>& pending);

  static Narration launchNarration(const std::string& build);
  static std::string launchLine(const std::string& build, std::optional<std::int64_t> pending,
                                std::optional<std::int64_t> planMs, const Verdict& verdict);
  static std::string launchLine(const std::string& build, std::optional<std::int64_t> pending,
                                std::optional<std::int64_t> planMs, const std::string& outcome);
  static std::string answer(const Verdict& verdict, std::optional<std::int64_t> pending);
  static bool owed(const Verdict& verdict) { return !std::holds_alternative<MigrationVerdict::Green>(verdict); }
  static std::string unproven(const std::vector<InstalledMigrator::Refusal>& refusals);
  // The menu's words for the migrator's CLOCK line among an apply's lines (this
  // computer's clock behind the store by so many days), or none when it said none.
  static std::optional<std::string> clockBehind(const std::vector<std::string>& lines);

  const DoorWitness& witness() const { return *witness_; }

 private:
  Verdict applyThenEnd(const Narration& n, const std::string& migrator, std::int64_t steps);
  Verdict undo(const Narration& n, const std::optional<VouchedBackup>& backup, const std::string& log,
               const std::string& because, bool retriable);
  Verdict nothingWasWritten(const Narration& n, const std::string& because);
  Verdict retry(const Narration& n, const std::string& because, bool say = true);
  Verdict postponeForGood(const Narration& n, const std::string& because, std::optional<std::string> backup,
                  std::optional<std::string> log);
  bool started();
  std::string state() const;

  std::shared_ptr<MigrationDanceRunning> running_;
  std::string store_, backupDir_, logPath_;
  std::function<std::string()> now_;
  std::shared_ptr<DoorWitness> witness_;
  std::optional<std::string> clockBehind_;  // of this dance's apply
};

}  // namespace quorvan::update
