// LocalModelSetup: the menu-bar app's one setup pass for the local models and the
// state it shows: five rows (runtime, host, model, asr, vad), the receipts of what it
// installed (read by the undo after a cancel), and snapshots handed to the progress
// sink (the app writes them to "local-models-progress.json"): at once on every row
// change, at most once a second for byte progress, with a bounded history of volume.
//
// The pass never reports a failure: a step that cannot finish leaves its row skipped
// and says why in the setup log, and the component is fetched at its first use
// instead. Its steps run strictly in order on one owned thread; every worker is a
// replaceable seam (the live ones are the workers of this module) and every worker
// is bounded and looks at the cancel token. cancel() returns once the pass has ended
// and written its last snapshot. LocalModelLaunch is the once-per-launch claim.
//
// Thread-safety: every method may be called from any thread; one lock guards the
// rows, receipts and samples, and the sink runs under it (it must not call back).
// Replace seams before start().
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanKit/LocalModelsProgress.h"
#include "QuorvanLocalModels/ModelLayoutMigration.h"
#include "QuorvanLocalModels/ModelMigration.h"
#include "QuorvanLocalModels/ModelPrefetch.h"
#include "QuorvanLocalModels/RowState.h"
#include "QuorvanLocalModels/SetupTypes.h"

namespace quorvan::localmodels {

class LocalModelLaunch {
 public:
  // Whether the caller may start a pass now: (steps not done, or a migration due) and
  // no claim succeeded before in this process.
  bool claim(bool stepsDone, bool migrationDue);
  bool hasStarted() const;
  static bool shouldStart(bool stepsDone, bool alreadyStarted, bool migrationDue);

 private:
  mutable std::mutex lock_;  // guards started_
  bool started_ = false;
};

class LocalModelSetup {
 public:
  using Progress = kit::LocalModelsProgress;
  using Receipts = kit::LocalModelsProgress::Receipts;
  using Inventory = kit::LocalModelsProgress::OllamaInventory;
  using Sink = std::function<void(const Progress&)>;
  using OnTransfer = std::function<void(const Transfer&)>;

  // The speech model on this system is the pocketsphinx package's.
  static constexpr std::int64_t asrExpectedBytes = PrefetchProgress::expectedBytes;
  static constexpr const char* asrLabel = "pocketsphinx-en-us";
  static constexpr std::size_t maxSamples = 120;

  struct Row {
    std::string id;
    std::string label;
    RowState state;
    bool download = false;
    std::optional<std::int64_t> bytes;
    std::optional<std::int64_t> totalBytes;
    bool expected = false;
    bool present = false;
    bool operator==(const Row&) const = default;
  };

  struct TrioWorkers {
    std::function<ModelMigration::Outcome(ModelMigration::Seams)> migrate;
    std::function<ModelLayoutMigration::Outcome(ModelLayoutMigration::Seams)> migrateLayout;
    std::function<std::optional<std::string>()> findRuntime;
    std::function<std::string(const OnTransfer&)> fetchRuntime;  // throws
    std::function<bool()> hostAnswers;
    std::function<void(const std::string& binary)> superviseHost;  // throws
    std::function<bool()> waitForHost;
    std::function<bool()> probeModel;
    std::function<void(const OnTransfer&)> pullModel;  // throws
    std::function<Inventory()> inventory;
    std::function<std::optional<Receipts>()> snapshotReceipts;
  };

  // `clock`: seconds since 1970 (the throttle, the samples and the stamps).
  explicit LocalModelSetup(SetupEnv env, std::function<double()> clock = {});
  ~LocalModelSetup();
  LocalModelSetup(const LocalModelSetup&) = delete;
  LocalModelSetup& operator=(const LocalModelSetup&) = delete;

  std::vector<Row> rows() const;
  bool running() const;
  bool finished() const;
  bool migrating() const;
  Receipts installed() const;
  void setProgressSink(Sink sink);

  void set(const std::string& id, const RowState& state);
  void markPresent(const std::string& id);
  void transfer(const std::string& id, const Transfer& t);
  Progress snapshot(double now) const;

  // Starts a pass on the setup's thread unless one runs.
  void start();
  // Stops the pass (its download, tool or wait ends early) and returns after it ended.
  void cancel();
  // Waits for the pass to end (tests, and the app before it undoes).
  void wait();

  SetupEnv& env() { return env_; }

  // The seams; live versions by default.
  TrioWorkers workers;
  std::function<std::optional<std::string>()> prefetchHelper;
  std::function<std::optional<int>(const std::string& helper, const std::function<void(const std::string&)>& onLine)>
      prefetchRunner;
  std::function<std::string(const std::string& helper)> dirazSeeder;

  // The live migration seams for the prior receipts.
  ModelLayoutMigration::Seams liveLayoutSeams(const std::optional<Receipts>& snapshot);
  ModelMigration::Seams liveMigrationSeams(const std::optional<Receipts>& snapshot);

 private:
  void run();
  void runPrefetch(const std::optional<std::string>& helper);
  void quietSkip(const std::string& id, const std::string& why);
  void publish(bool force);
  void publishLocked(bool force);
  Row* find(const std::string& id);
  RowState stateOf(const std::string& id) const;
  void mergeReceipts(const Receipts& r);
  bool cancelled() const { return env_.cancel.cancelled(); }

  SetupEnv env_;
  std::function<double()> clock_;
  mutable std::mutex lock_;  // guards everything below
  std::vector<Row> rows_;
  bool running_ = false;
  bool finished_ = false;
  bool migrating_ = false;
  Receipts installed_;
  Sink sink_;
  double lastPublish_ = -1e300;
  std::vector<Progress::Sample> samples_;
  std::thread thread_;  // the pass; touched by start/cancel/wait only
  std::mutex threadLock_;  // guards thread_
};

}  // namespace quorvan::localmodels
