// CleanTextChore: writes each screen moment's clean text beside its raw OCR text, with
// the app's chrome (furniture) stripped and the lines an earlier moment of the same
// window lane already showed removed. An app whose recent texts show too few distinct
// states gets verbatim clean texts; once it matures, a sweep cleans those again.
// Progress lives in the store, so a run that is cut short loses nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Distil/IdleStamp.h"
#include "QuorvanEngine/Distil/LineLedger.h"
#include "QuorvanEngine/Distil/Slices/MomentSlicer.h"
#include "QuorvanEngine/Distil/FurnitureStats.h"

namespace quorvan::engine {

class CleanTextChore final {
 public:
  static constexpr std::int64_t defaultPerRun = 64;
  static constexpr std::int64_t defaultSweepPerRun = 32;

  // The ledger is owned by the chore's caller for the daemon's life and used only here.
  CleanTextChore(DataStore& data, std::int64_t perRun, std::int64_t sweepPerRun, LineLedger& ledger);

  // One run: fresh moments first, then the upgrade sweep; passed over while the store
  // has not changed since a run that found nothing to do. Never throws.
  void run();

 private:
  using FurnitureCache = std::map<std::string, FurnitureStatsResult>;
  const FurnitureStatsResult& furnitureOf(FurnitureCache& cache, const std::string& app);
  void freshPhase(FurnitureCache& cache);
  void upgradeSweep(FurnitureCache& cache);

  DataStore& data_;
  LineLedger& ledger_;
  std::int64_t perRun_;
  std::int64_t sweepPerRun_;
  IdleStamp idle_;
};

}  // namespace quorvan::engine
