// SliceCutChore: cuts each moment's clean text into slices (runs of consecutive lines)
// that keyword search ranks; writing the slices also writes the moment's recall index
// entry. A moment without clean text waits for the clean-text chore; a moment whose
// clean text changes loses its slices and is cut again. Progress lives in the store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Distil/IdleStamp.h"
#include "QuorvanEngine/Distil/LineLedger.h"
#include "QuorvanEngine/Distil/Slices/MomentSlicer.h"
#include "QuorvanFoundations/WorkPacer.h"

namespace quorvan::engine {

class SliceCutChore final {
 public:
  static constexpr std::int64_t defaultPerRun = 8;

  // `cutModel` may be null: every moment is then one whole slice.
  SliceCutChore(DataStore& data, MomentCutModel* cutModel, std::int64_t perRun);

  // The part of each run's budget kept for the oldest owed moments (2 of the default 8);
  // the rest goes to the newest, which a search is about to look for.
  static std::int64_t backlogShare(std::int64_t perRun);
  // How far back, in owed moments, a run looks for the oldest it owes.
  static constexpr std::int64_t backlogWindow = 4096;

  // One run; passed over while the store has not changed since a run that found
  // nothing to cut. Never throws.
  void run();

  // Runs by time instead of by count, at the pace `pacer` grants: a run goes on
  // cutting, perRun at a time with the same share for the oldest, until the time it was
  // granted has passed (read before every moment, so one batch never outlasts it by
  // more than a moment and its write) or a batch comes up short, and charges the pacer
  // with what it took, the writes included. A large backlog (a migrated store) is then
  // worked at the share of the machine the pacer allows, not a fixed few moments a run.
  // A run the pacer grants nothing cuts nothing and leaves more owed, for the caller to
  // come back when the pacer says. No pacer keeps one batch a run.
  void paceBy(std::shared_ptr<WorkPacer> pacer);
  // True when the last run stopped at its budget with full batches still coming: more
  // is owed, and a caller with time to give runs the chore again soon.
  bool owesMore() const { return owesMore_; }

 private:
  using Batch = DataStore::SliceBatch;
  void cut();
  // True when the moment's slices were cut and added to `batch`, to be written with it.
  bool cutOne(std::int64_t id, Batch& batch);
  // Writes a batch in one store write, naming each moment the store refused.
  void write(Batch& batch);

  DataStore& data_;
  MomentCutModel* cutModel_;
  std::int64_t perRun_;
  IdleStamp idle_;
  std::shared_ptr<WorkPacer> pacer_;
  double deadline_ = 0;  // pacer time at which the run in progress stops
  bool owesMore_ = false;
};

}  // namespace quorvan::engine
