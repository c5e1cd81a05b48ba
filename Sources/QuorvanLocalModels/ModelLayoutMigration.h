// ModelLayoutMigration: moves an older installation's model files into the one
// "models" folder: the speaker models out of the old "Models" folder (parked first
// under another name, since on a case-insensitive volume "Models" and "models" are one
// folder), the speech cache, and the host's runtime and store out of the old "ollama"
// folder. It repoints the host's unit and the setup's receipts, checks that the host
// comes back on the new store, and puts the runtime back when it does not. Every
// effect goes through Seams, so the logic runs unchanged against made-up layouts.
// Deletes only inside the product's own folder. Runs on one thread per call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanKit/LocalModelsProgress.h"

namespace quorvan::localmodels {

namespace OldModelsLayout {
inline constexpr const char* oldRuntimeDirName = "ollama";
inline constexpr const char* oldRuntimeStoreName = "models";
inline constexpr const char* oldVoicesDirName = "Models";
inline constexpr const char* parkedVoicesDirName = "Models.m1575-moving";
std::string instanceRoot(const std::string& support);
std::string runtime(const std::string& support);
std::string voices(const std::string& support);
std::string parkedVoices(const std::string& support);
}  // namespace OldModelsLayout

class ModelLayoutMigration {
 public:
  using Receipts = kit::LocalModelsProgress::Receipts;
  struct Seams {
    std::function<std::string()> support;
    std::function<bool(const std::string&)> exists;
    std::function<std::vector<std::string>(const std::string&)> children;
    std::function<void(const std::string&)> makeDirectory;                  // throws
    std::function<void(const std::string&, const std::string&)> move;      // throws; fails onto an existing item
    std::function<void(const std::string&, const std::string&)> copyTree;  // throws
    std::function<void(const std::string&)> removeIfEmpty;
    std::function<void(const std::string&)> removeTree;  // throws
    std::function<bool(const std::string&)> verifyBinary;
    std::function<std::optional<std::string>()> plistText;  // the host's unit text
    std::function<void(const std::string& binary, const std::optional<std::string>& modelsDir)> writePlist;  // throws
    std::function<std::optional<Receipts>()> receipts;
    std::function<void(const Receipts&)> writeReceipts;
    std::function<std::optional<std::vector<std::string>>()> tags;
    std::function<bool(const std::string&)> ping;
    std::function<std::optional<int>()> readPid;
    std::function<void()> reload;  // throws
    std::function<void(double)> pause;
    std::function<void(const std::string&)> log;
    // The speech package's own cache folder (none: there is none on this system).
    std::optional<std::string> speechPackageCache;
  };
  enum class Decision { migrate, fresh, nothing };
  struct Outcome {
    enum class Kind { moveFailed, runtimePending, migrated, notNeeded, rolledBack };
    Kind kind = Kind::notNeeded;
    std::string why;                 // moveFailed
    std::vector<std::string> moved;  // runtimePending, migrated
    bool operator==(const Outcome&) const = default;
  };

  explicit ModelLayoutMigration(Seams seams) : seams_(std::move(seams)) {}

  static Decision decide(const std::string& support, const std::function<bool(const std::string&)>& exists,
                         const std::function<std::vector<std::string>(const std::string&)>& names,
                         const std::optional<std::string>& asrCacheDir);
  static bool isDue(const std::string& support, const std::optional<Receipts>& receipts);
  Outcome run();

 private:
  struct RollbackPlan {
    std::string binary;
    std::optional<std::string> modelsDir;
    std::string naming, runtime, store, oldRuntimeDir;
    bool storeWasThere = false;
    bool putTheRuntimeBack = false;
  };
  enum class RuntimeRule { unchanged, onlyIfSet, always };
  bool removeOurs(const std::string& path, const std::string& support);
  Outcome rollBack(const RollbackPlan& plan);
  bool waitForTheNewHost(std::optional<int> oldPid);
  void repoint(RuntimeRule rule, const std::optional<std::string>& newAsr, const std::string& support);
  Outcome failed(const std::string& why);

  Seams seams_;
};

}  // namespace quorvan::localmodels
