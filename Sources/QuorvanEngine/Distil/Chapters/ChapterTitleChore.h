// ChapterTitleChore: gives sealed chapters their titles from the local model, a few model
// calls per run, newest chapters first, and now and then re-titles a titled chapter whose
// members have been renamed since. A chapter waits while the moment title chore still
// owes its members names. Failures are traced and the chapter stays owed; a chapter that
// keeps getting no usable answer is left alone until the daemon restarts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Capture/DelegateList.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanEngine/Distil/Chapters/ChapterTitler.h"
#include "QuorvanEngine/Distil/IdleStamp.h"

namespace quorvan::engine {

class ChapterTitleChore final {
 public:
  static constexpr std::int64_t evidenceCap = 15;
  static constexpr std::int64_t driftSweepEveryNTicks = 10;
  static constexpr std::int64_t heldFloorSeconds = 45;

  // "<amount><unit> · <name>" per named member, most attended first, at most `cap` lines.
  static std::vector<std::string> evidenceLines(const std::vector<MemberName>& members, std::int64_t cap);
  static bool isBlind(std::string_view name, std::string_view app);
  static std::string memberNameKey(const std::vector<MemberName>& members);

  ChapterTitleChore(DataStore& data, const ChapterTitleModel& model, DelegateList delegates, std::int64_t perRun,
                    std::int64_t maxAttempts, std::int64_t sweepEvery, std::function<bool()> modelReady);

  // One titling run; passed over while the store has not changed since a run (a sweep,
  // on sweep ticks) that asked the model nothing and wrote nothing. Never throws.
  void run();

 private:
  void reduce(bool sweeps, IdleStamp& idle);

  DataStore& data_;
  const ChapterTitleModel& model_;
  DelegateList delegates_;
  std::int64_t perRun_;
  std::int64_t maxAttempts_;
  std::int64_t sweepEvery_;
  std::map<std::string, std::int64_t> attempts_;  // failed answers per chapter; memory only
  std::int64_t tick_ = 0;                         // runs made while the model was ready
  std::function<bool()> modelReady_;
  IdleStamp idle_;
  IdleStamp sweepIdle_;
};

}  // namespace quorvan::engine
