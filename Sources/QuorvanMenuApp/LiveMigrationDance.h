// LiveMigrationDance: the migration dance's side effects on this machine. It runs the
// build's quorvan-migrator (proven first against the build's signed manifest), under a
// watchdog per run (300 s plan, 5400 s apply, 900 s floor) that kills it with SIGKILL;
// stops and starts the daemon through its service (where none runs, ends it, and its
// own supervisor restarts it), always behind a hold that a daemon started meanwhile
// waits on, lowered to start it; asks the daemon for the store key
// on a connection of its own, bounded by a deadline, and hands each pipe's read end to
// one migrator run as its standard input (the app never reads the key); reads the
// latch and the logs of killed runs; puts a vouched backup back.
//
// Every call blocks: the dance runs on a worker. DescriptorLease: the key's pipe ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanUpdate/MeetingGuard.h"
#include "QuorvanUpdate/MigrationDance.h"

namespace quorvan::menu {

class DescriptorLease final : public update::KeyLease {
 public:
  explicit DescriptorLease(std::vector<int> fds) : fds_(std::move(fds)) {}
  ~DescriptorLease() override { closeUnspent(); }
  std::size_t unspent() const override;
  std::optional<int> spend() override;
  void closeUnspent() override;

 private:
  mutable std::mutex lock_;  // guards fds_
  std::vector<int> fds_;
};

class LiveMigrationDance final : public update::MigrationDanceRunning {
 public:
  // How many times the service manager is asked to stop the daemon before it is ended
  // by hand.
  static constexpr int stopAttempts = 3;
  struct Seams {
    std::string buildRoot;  // the running build: bin/, libexec/quorvan/, share/quorvan/
    std::string support;    // the store's folder, where the daemon holds daemon.lock
    std::shared_ptr<update::MeetingReporting> meeting;
    std::function<void(const std::string&)> say;
    // Whether the daemon of this build answers within the budget.
    std::function<bool(std::chrono::seconds)> serves;
    // Whether that daemon serves reads from its store within the budget: none when it
    // does, else what it said instead (update::StoreServing).
    std::function<std::optional<std::string>(std::chrono::seconds)> servesStore;
    std::function<bool()> stopService;
    std::function<bool()> startService;
    std::string socketPath;  // the gateway's socket
    // Where the key legs come from instead of the daemon (tests of a real run).
    std::function<std::shared_ptr<update::KeyLease>(int legs)> keys;
    std::chrono::milliseconds keyDeadline{30000};
    std::chrono::seconds stopProbes{30};
  };
  struct Run {
    std::int32_t code = -1;
    std::vector<std::string> lines;
  };

  explicit LiveMigrationDance(Seams seams) : seams_(std::move(seams)) {}
  // A hold this dance raised goes with it: a daemon left waiting boots on its own.
  ~LiveMigrationDance() override { lowerHold(); }

  update::InstalledMigrator::Located installedMigrator() override;
  update::StandingLatch standingLatch(const std::string& store) override;
  std::optional<std::vector<std::string>> killedApplyLog(const std::string& store, std::int32_t pid) override;
  bool daemonServes(std::chrono::seconds within) override { return seams_.serves(within); }
  // Without a way to ask, a store is never taken as served.
  std::optional<std::string> storeNotServed(std::chrono::seconds within) override {
    if (!seams_.servesStore) return std::string("no read of the store could be asked of the daemon");
    return seams_.servesStore(within);
  }
  std::shared_ptr<update::KeyLease> takeKeys(int legs) override;
  update::PlanOutcome::Any plan(const std::string& version, const std::string& migrator, const std::string& store,
                                const std::shared_ptr<update::KeyLease>& key) override;
  bool meetingIsLive() override { return seams_.meeting->meetingReading() == update::MeetingReading::live; }
  bool stopDaemon() override;
  update::ApplyOutcome apply(const std::string& migrator, const std::string& store, const std::string& backupDir,
                             const std::string& log, const std::shared_ptr<update::KeyLease>& key) override;
  std::int32_t floor(const std::string& migrator, const std::string& store,
                     const std::shared_ptr<update::KeyLease>& key) override;
  void lowerLatch(const std::string& store) override;
  update::StoreRestore::Outcome restore(const std::string& store, const update::VouchedBackup& backup) override {
    return update::StoreRestore::put(backup, store);
  }
  bool startDaemon() override;
  bool exists(const std::string& path) override;
  void say(const std::string& line) override {
    if (seams_.say) seams_.say(line);
  }
  void report(const std::string& log, const std::string& line) override;

  std::optional<std::int64_t> lastPlanMs() const { return lastPlanMs_; }

  // One child under a budget: output and errors into `tees` (or a private temporary
  // file), `stdinFd` (or the null device) as its input, SIGKILL when the budget runs
  // out. The status is the exit code, the signal number, -1 when it never started, or
  // MigratorExit::budgetRanOut when this watchdog's own kill ended it.
  static Run shell(const std::string& path, const std::vector<std::string>& arguments, std::chrono::seconds budget,
                   std::optional<int> stdinFd = std::nullopt, const std::optional<std::string>& tees = std::nullopt);
  // The key legs a daemon's reply carries, under a deadline for the whole exchange.
  // `why` receives the reason when there are none (never the key).
  static std::shared_ptr<update::KeyLease> takeKeysFrom(const std::string& socketPath, int legs,
                                                        std::chrono::milliseconds deadline, std::string* why = nullptr);

 private:
  Run spawn(const std::string& migrator, std::vector<std::string> arguments, const std::shared_ptr<update::KeyLease>& key,
            std::chrono::seconds budget, const std::optional<std::string>& tees = std::nullopt);

  std::string holdPath() const;
  // Writes the hold beside the store, naming this process; false (said) when it cannot.
  bool raiseHold();
  void lowerHold();

  Seams seams_;
  std::optional<std::int64_t> lastPlanMs_;
  bool holdRaised_ = false;  // this dance wrote the hold beside the store
  std::optional<std::string> applyLog_;  // the report of this dance's last apply
};

}  // namespace quorvan::menu
