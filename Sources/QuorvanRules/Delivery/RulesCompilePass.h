// RulesCompilePass: turns the user's rule, rules-module and mod memories into the files
// agents read under ~/.quorvan: one file per rules module under the rules root, the
// mods' files under the mods root, and one rules card (and a pointer card where the
// scope's inline rules all live in "inline" module files) per scope under the cards root.
//
// A pass compares before it writes: a compile with nothing changed performs reads only,
// and a module file that differs only in its rev stamp is left alone. A pass that
// changed nothing is remembered with what it read; while the memories read the same and
// every store vouches that its folder has not moved since (see `passGeneration`), the
// next pass answers that pass's report again without compiling or comparing. Compiles run on the
// pass's own worker thread, one at a time: `sweepAtBoot` queues one at once,
// `scheduleRecompile` after a quiet `debounce` but never later than `maxWait` after the
// first change of a burst. `run` is the synchronous compile (tests, benchmarks). Nothing
// is returned as an error: failures are traced on the channels "rules" and "mods", and a
// file that cannot be replaced stays as it was. `close` (and the destructor) drains and
// joins the worker. `card`/`pointer` read the cards from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanRules/Delivery/CompiledFileStore.h"
#include "QuorvanRules/Delivery/Mods/ModsCompiler.h"
#include "QuorvanRules/Delivery/RulesCompiler.h"
#include "QuorvanRules/Delivery/RulesSources.h"

namespace quorvan::rules {

struct ModInstallation {
  InstalledMod mod;
  std::int64_t rev = 0;
  friend bool operator==(const ModInstallation&, const ModInstallation&) = default;
};

class RulesCompilePass {
 public:
  static constexpr std::string_view cardFileName = "card.md";
  static constexpr std::string_view pointerFileName = "pointer.md";

  struct ModsLane {
    std::shared_ptr<ModsSource> source;
    std::shared_ptr<CompiledFileStore> files;
    std::string root;
    // Told the outcome of every successful mods compile, on the pass's thread.
    std::function<void(const std::vector<ModInstallation>&, const std::vector<RejectedMod>&)> onCompiled;
    // Which agents' tools can run mods now; until the runtime measures it, a seam.
    std::function<ModHarnessAvailability()> harnessAvailability;
  };

  struct Report {
    std::int64_t files = 0, written = 0, unchanged = 0, pruned = 0, bumped = 0, cards = 0;
    std::vector<RulesFault> faults;
    std::int64_t mods = 0, modFilesWritten = 0, modFilesPruned = 0;
    std::vector<RejectedMod> rejectedMods;
    friend bool operator==(const Report&, const Report&) = default;
  };

  struct Options {
    std::shared_ptr<RulesSource> source;
    std::shared_ptr<CompiledFileStore> rulesFiles;
    std::shared_ptr<CompiledFileStore> cardFiles;
    std::string rulesRoot;
    double debounce = 2;
    double maxWait = 10;
    std::optional<ModsLane> modsLane;
    std::shared_ptr<RulesRevSeam> revSeam;          // absent: revs are never raised
    std::shared_ptr<RulesFileBirthSeam> birthSeam;  // absent: no "inline" module is born
    std::function<engine::Instant()> clock;         // absent: the wall clock
    // The mods root of older builds, as printed ("~" the home): when it is still on disk
    // the first compile says so once; the folder itself is never touched. Empty: no notice.
    std::string formerModsRoot;
  };

  explicit RulesCompilePass(Options options);
  ~RulesCompilePass();
  RulesCompilePass(const RulesCompilePass&) = delete;
  RulesCompilePass& operator=(const RulesCompilePass&) = delete;

  void sweepAtBoot();
  void scheduleRecompile();
  std::optional<Report> run();
  // Drains nothing further: a compile in progress finishes, pending ones are dropped.
  void close();

  std::optional<std::string> card(const std::string& scope) const;
  std::optional<std::string> pointer(const std::string& scope) const;

  // Number of compiles finished on the worker (tests wait on it).
  std::int64_t compilesDone() const;
  bool waitForCompiles(std::int64_t count, std::chrono::milliseconds timeout) const;

  static std::string line(const Report& report);

 private:
  struct ModsOutcome {
    std::vector<ModInstallation> installations;
    std::vector<RejectedMod> rejected;
    std::int64_t written = 0, pruned = 0;
  };
  // `notes` none: the mod read failed (said so), and the lane keeps every file standing.
  ModsOutcome runModsLane(const std::optional<std::vector<engine::Note>>& notes,
                          const ModHarnessAvailability& availability);
  // Writes, removals, rev raises and births the pass attempted, failed ones included.
  std::int64_t attempts_ = 0;
  // The last pass that attempted nothing, what it read, and what its stores said.
  struct Quiet {
    std::vector<engine::Note> rules, mods;
    ModHarnessAvailability availability;
    std::vector<std::uint64_t> generations;
    Report report;
    ModsOutcome outcome;
  };
  std::optional<Quiet> quiet_;
  // Each rules-module file's text (without its rev stamp) as this pass last knew it on
  // disk, so that a module whose file went missing still has its rev raised when its
  // text changed meanwhile.
  std::map<std::string, std::string> knownBodies_;
  void noticeFormerModsRoot();
  std::int64_t writeCards(const CompiledRules& compiled, const std::set<std::string>& unwritable,
                          const std::map<std::string, std::int64_t>& raised,
                          const std::vector<ModInstallation>& mods);
  std::optional<std::pair<std::vector<std::string>, std::string>> nearestCard(const std::string& scope) const;
  void worker();

  Options o_;
  std::mutex passLock_;  // one compile at a time; guards attempts_, quiet_ and knownBodies_
  mutable std::mutex lock_;  // guards the fields below
  mutable std::condition_variable wake_;
  bool bootRequested_ = false;
  bool stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::optional<std::chrono::steady_clock::time_point> stormStartedAt_;
  std::int64_t done_ = 0;
  std::atomic<bool> formerRootNoticed_{false};
  std::thread thread_;
};

}  // namespace quorvan::rules
