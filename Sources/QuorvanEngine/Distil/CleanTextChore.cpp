#include "QuorvanEngine/Distil/CleanTextChore.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {
// A moment whose clean text is not stored is never cut for search nor titled.
constexpr std::string_view cleanTextLane = "cleaning screen text";
}  // namespace

CleanTextChore::CleanTextChore(DataStore& data, std::int64_t perRun, std::int64_t sweepPerRun, LineLedger& ledger)
    : data_(data), ledger_(ledger), perRun_(perRun), sweepPerRun_(sweepPerRun) {}

const FurnitureStatsResult& CleanTextChore::furnitureOf(FurnitureCache& cache, const std::string& app) {
  auto it = cache.find(app);
  if (it != cache.end()) return it->second;
  const auto texts = readOrEmpty(idle_, [&] { return data_.recentAppTexts(app, FurnitureStats::furnitureCorpusCap); });
  return cache.emplace(app, FurnitureStats::stats(texts)).first->second;
}

void CleanTextChore::run() {
  if (idle_.skip(data_)) return;
  FurnitureCache cache;
  freshPhase(cache);
  upgradeSweep(cache);
  idle_.finish(data_);
}

void CleanTextChore::freshPhase(FurnitureCache& cache) {
  std::vector<Moment> moments;
  try {
    moments = data_.uncleanedMoments(perRun_);
  } catch (const std::exception&) {
    idle_.busy();
    return;
  }
  // The ledger must see each lane's moments in time order.
  std::sort(moments.begin(), moments.end(), [](const Moment& a, const Moment& b) {
    if (a.at.seconds != b.at.seconds) return a.at.seconds < b.at.seconds;
    return a.id < b.id;
  });
  for (const auto& m : moments) {
    const auto raw = readOrEmpty(idle_, [&] { return data_.text(m.id); });
    if (!raw) continue;
    const auto& [furniture, states] = furnitureOf(cache, m.app);
    StrippedText stripped{*raw, 0};
    if (states >= FurnitureStats::appMaturityMin) stripped = FurnitureStats::stripCounting(*raw, furniture);
    const auto fresh = ledger_.subtract(m.id, LineLane(m), stripped.text);
    idle_.busy();
    try {
      // A plain name: clang before 16 cannot capture a binding.
      const bool verbatim = states < FurnitureStats::appMaturityMin;
      StoreLanes::tried(cleanTextLane, [&] { data_.putCleanText(m.id, fresh.text, verbatim, stripped.removed); });
    } catch (const std::exception& e) {
      const std::string what = e.what();
      Trace::log("distil", [&] {
        return "PERSIST FAILED \xE2\x80\x94 clean text for moment " + std::to_string(m.id) + ": " + what;
      });
    }
  }
}

void CleanTextChore::upgradeSweep(FurnitureCache& cache) {
  const auto apps = readOrEmpty(idle_, [&] { return data_.verbatimApps(); });
  std::int64_t budget = sweepPerRun_;
  for (const auto& app : apps) {
    if (budget <= 0) return;
    const auto& [furniture, states] = furnitureOf(cache, app);
    if (states < FurnitureStats::appMaturityMin) continue;
    auto ids = readOrEmpty(idle_, [&] { return data_.verbatimMoments(app, budget); });
    std::sort(ids.begin(), ids.end());
    std::int64_t recleaned = 0;
    for (const auto id : ids) {
      const auto raw = readOrEmpty(idle_, [&] { return data_.text(id); });
      if (!raw) continue;
      --budget;
      const auto stripped = FurnitureStats::stripCounting(*raw, furniture);
      std::string text = stripped.text;
      if (const auto m = readOrEmpty(idle_, [&] { return data_.moment(id); })) {
        text = ledger_.subtract(id, LineLane(*m), text).text;
      }
      idle_.busy();
      try {
        StoreLanes::tried(cleanTextLane, [&] { data_.putRecleanedText(id, text, stripped.removed); });
        ++recleaned;
      } catch (const std::exception& e) {
        const std::string what = e.what();
        Trace::log("distil", [&] {
          return "PERSIST FAILED \xE2\x80\x94 upgrade re-clean for moment " + std::to_string(id) + ": " + what;
        });
      }
    }
    if (recleaned > 0) {
      Trace::log("distil", [&] {
        return "upgrade sweep: re-cleaned " + std::to_string(recleaned) + " verbatim moment(s) for matured app " + app;
      });
    }
  }
}

}  // namespace quorvan::engine
