// ModelMigration: moves an earlier setup, whose host ran on its default store with the
// earlier naming model, over to the product's own store. It pulls the current model
// into the host as it runs now and proves it answers (nothing moves before that),
// moves it into our store, repoints the unit, restarts the host and waits until the
// model answers there; only then does it delete the earlier model, and only when the
// setup had installed it. When the new host does not come back the unit is put back.
// Every effect goes through Seams. Runs on one thread per call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanKit/LocalModelsProgress.h"

namespace quorvan::localmodels {

class ModelMigration {
 public:
  using Receipts = kit::LocalModelsProgress::Receipts;
  static constexpr const char* oldModel = "gemma3:4b";
  static constexpr int newHostPolls = 60;
  static constexpr double newHostPause = 0.5;

  struct Seams {
    std::function<std::optional<std::string>()> plistText;  // the host's unit text
    std::function<std::string()> ourModelsDir;
    std::function<std::string()> hostFolder;  // the folder holding the host's current "models"
    std::function<std::optional<Receipts>()> receipts;
    std::function<std::optional<std::vector<std::string>>()> tags;
    std::function<bool(const std::string&)> pull;
    std::function<bool(const std::string&)> ping;
    std::function<std::optional<int>()> readPid;
    std::function<void(const std::optional<std::string>& modelsDir)> writePlist;  // throws
    std::function<void()> reload;                                                  // throws
    std::function<void(double)> pause;
    std::function<void(const std::string&)> log;
  };
  enum class Decision { migrate, fresh, nothing };
  struct Outcome {
    enum class Kind { migrated, notNeeded, pullFailed, pingFailed, rolledBack, moveFailed };
    Kind kind = Kind::notNeeded;
    std::int64_t freed = 0;
    bool operator==(const Outcome&) const = default;
  };

  explicit ModelMigration(Seams seams) : seams_(std::move(seams)) {}
  static Decision decide(const std::optional<std::string>& plistText);
  static bool mayDeleteOldModel(const std::optional<Receipts>& receipts);
  Outcome run();

 private:
  Outcome putBack();
  Seams seams_;
};

}  // namespace quorvan::localmodels
