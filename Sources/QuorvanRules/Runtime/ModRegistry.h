// The mods runtime's bookkeeping: the run ledger's contract (ModRunLog, one row per run
// attempt, append only) with its in-memory twin, the outcome vocabulary, and ModRegistry,
// the daemon's one in-memory record of the installed mods, their wake lanes and the last
// run of each lane. The registry is fed by the mods compile and the scheduler and read by
// the gateway; one lock guards it, and `listing` asks for lane states only after
// releasing it (the scheduler's lock is never taken inside the registry's).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanRules/Delivery/RulesCompilePass.h"

namespace quorvan::rules {

struct ModRunRow {
  std::string mod, behavior, scope, trigger;
  engine::Instant startedAt, endedAt;
  std::optional<std::int64_t> exit, turns;
  std::string outcome;
  std::optional<std::string> outputPath, report;
  std::optional<std::int64_t> mutations;
  std::optional<std::string> firedBy;
  // What happened, in words: why it failed, was skipped or was refused (the agent's own
  // report, when it gave one, is `report`).
  std::optional<std::string> detail;
  // The run's number in the ledger: set by a read, ignored by `recordRun` (the ledger
  // numbers each run it banks).
  std::optional<std::int64_t> id;
  friend bool operator==(const ModRunRow&, const ModRunRow&) = default;
};

// One run's report read whole, as the ledger banked it: the report (`kept`), a run that
// holds none (`none`: it gave none, or it went with the older reports), a number the
// ledger holds no run under (`unknownRun`), or a stored report that cannot be read as
// words (`unreadable`, with why in `text`; the row is named in health).
struct BankedReport {
  enum class Status { kept, none, unknownRun, unreadable };
  Status status = Status::unknownRun;
  std::string text;
  friend bool operator==(const BankedReport&, const BankedReport&) = default;
};

class ModRunLog {
 public:
  virtual ~ModRunLog() = default;
  virtual void recordRun(const ModRunRow& row) = 0;
  // The newest runs, each report cut to a preview.
  virtual std::vector<ModRunRow> recentRuns(const std::optional<std::string>& mod, std::int64_t limit) = 0;
  // One run's report whole, at most what the ledger keeps of a report; never throws for
  // a row it cannot read (that is `unreadable`), only for a ledger it cannot reach.
  virtual BankedReport fullReport(std::int64_t run) = 0;
  virtual std::map<ModLaneID, engine::Instant> lastSuccessByLane() = 0;
  virtual std::map<ModLaneID, engine::Instant> lastRunByLane() = 0;
};

class InMemoryModRunLog final : public ModRunLog {
 public:
  struct WriteFailed : Error {
    WriteFailed() : Error("WriteFailed") {}
  };
  explicit InMemoryModRunLog(std::vector<ModRunRow> rows = {}, bool failing = false);
  void recordRun(const ModRunRow& row) override;
  std::vector<ModRunRow> recentRuns(const std::optional<std::string>& mod, std::int64_t limit) override;
  BankedReport fullReport(std::int64_t run) override;
  std::map<ModLaneID, engine::Instant> lastSuccessByLane() override;
  std::map<ModLaneID, engine::Instant> lastRunByLane() override;
  std::vector<ModRunRow> all() const;

 private:
  mutable std::mutex lock_;  // guards rows_ and nextId_
  std::vector<ModRunRow> rows_;
  std::int64_t nextId_ = 1;  // numbers runs as the ledger does, from 1
  const bool failing_;
};

enum class ModRunOutcome {
  ok,
  failed,
  maxTurns,
  circuitBroken,
  timedOut,
  binaryNotFound,
  refusedTools,
  authFailure,
  skippedNoHarness,
  skippedNoHarnessConsent
};

namespace ModRunOutcomes {
const std::vector<ModRunOutcome>& allCases();
std::string_view rawValue(ModRunOutcome o);
std::optional<ModRunOutcome> fromRaw(std::string_view raw);
}  // namespace ModRunOutcomes

enum class ModLaneState { idle, queued, running, parked, holding };
namespace ModLaneStates {
std::string_view rawValue(ModLaneState s);
std::optional<ModLaneState> fromRaw(std::string_view raw);
}  // namespace ModLaneStates

struct ModLastRun {
  engine::Instant at;
  ModRunOutcome outcome = ModRunOutcome::ok;
  std::string detail;
  std::optional<std::string> receipt;
  friend bool operator==(const ModLastRun&, const ModLastRun&) = default;
};

struct ModLane {
  ModInstallation installation;
  ModBehavior behavior;
  ModLaneID id() const { return ModLaneID{installation.mod.slug, behavior.name}; }
  const InstalledMod& mod() const { return installation.mod; }
};

class ModRegistry {
 public:
  using LaneStateFn = std::function<ModLaneState(const ModLaneID&)>;

  void compiled(const std::vector<ModInstallation>& mods, const std::vector<RejectedMod>& rejected);
  void recordRun(const ModLaneID& lane, const ModLastRun& run);
  void seedLastSuccess(const std::map<ModLaneID, engine::Instant>& m);
  void seedLastRun(const std::map<ModLaneID, engine::Instant>& m);
  std::vector<ModInstallation> mods() const;
  std::vector<RejectedMod> rejected() const;
  std::optional<ModLastRun> lastRun(const ModLaneID& lane) const;
  std::optional<engine::Instant> lastSuccessfulRun(const ModLaneID& lane) const;
  std::optional<engine::Instant> lastRunOfAnyOutcome(const ModLaneID& lane) const;
  std::optional<ModInstallation> mod(const std::string& slug) const;
  std::optional<ModLane> lane(const ModLaneID& id) const;
  std::vector<ModLane> triggered() const;
  std::string listing(const LaneStateFn& laneState) const;
  // Whether a compile has been handed over since the daemon started.
  bool everCompiled() const;

 private:
  mutable std::mutex lock_;  // guards everything below
  std::vector<ModInstallation> installed_;
  std::vector<RejectedMod> rejections_;
  std::map<ModLaneID, ModLastRun> lastRuns_;
  std::map<ModLaneID, engine::Instant> lastSuccess_;
  std::map<ModLaneID, engine::Instant> lastAny_;
  bool compiled_ = false;
};

// The mod's compiled files without their first component: "data.md", then one per behavior.
std::vector<std::string> compiledFileNames(const InstalledMod& mod);

// The shortest decimal that reads back as the same double, with at least one digit after the point.
std::string shortestSeconds(double seconds);

}  // namespace quorvan::rules
