// One idle run of every housekeeping chore over a month-sized in-memory store: 30 days
// of 600 moments, every one already cleaned, cut and titled, no chapter or meeting
// owed, and the picture chores with nothing to remove. Each repetition runs the whole
// row of chores once, so the reported time is the cost of a beat with nothing to do.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Distil/Chapters/ChapterTitleChore.h"
#include "QuorvanEngine/Distil/CleanTextChore.h"
#include "QuorvanEngine/Distil/FramePurgeChore.h"
#include "QuorvanEngine/Distil/Meeting/MeetingTitleChore.h"
#include "QuorvanEngine/Distil/MinedTitleChecks.h"
#include "QuorvanEngine/Distil/ReelChores.h"
#include "QuorvanEngine/Distil/Slices/SliceCutChore.h"

namespace {

using namespace quorvan::engine;

struct SilentChapterModel final : ChapterTitleModel {
  std::optional<std::string> title(const std::vector<std::string>&) const override { return std::nullopt; }
};
struct SilentMomentModel final : MomentTitleModel {
  MomentTitleReply title(const std::string&, const std::string&, const std::string&,
                         const std::optional<std::string>&) const override {
    return MomentTitleReply::transportNil();
  }
  AppSubjectVerdict appSubject(const std::string&, const std::string&) const override {
    return AppSubjectVerdict::transportNil();
  }
};
struct SilentMeetingModel final : MeetingTitleModel {
  MeetingTitleReply title(const std::string&, const std::string&) const override { return MeetingTitleReply::transportNil(); }
};
struct NoFrames final : FramePurges {
  std::vector<std::string> frameDayFiles() override { return {}; }
  FrameDayCensus frameDayCensus(const std::string&) override { return {}; }
  std::int64_t frameDayBytes(const std::string&) override { return 0; }
  std::int64_t clearFramePointers(const std::string&, std::int64_t) override { return 0; }
  void dropFrameDay(const std::string&) override {}
};
struct NoReels final : ReelMoves, ReelPurges {
  std::vector<std::string> reelDayFiles() override { return {}; }
  std::vector<std::string> reelMeetings(const std::string&) override { return {}; }
  ReelMoved moveReel(const std::string&, const std::string&, std::int64_t) override { return {}; }
  void releaseReel(const std::string&) override {}
  void releaseReelDay(const std::string&) override {}
  std::int64_t reelMeetingsListed() override { return 0; }
  std::int64_t reelBytes() override { return 0; }
  std::int64_t reelFileCount() override { return 0; }
  void dropAllReels() override {}
};

std::unique_ptr<InMemoryDataStore> monthStore() {
  auto store = std::make_unique<InMemoryDataStore>();
  std::int64_t id = 0;
  for (int day = 0; day < 30; ++day) {
    for (int i = 0; i < 600; ++i) {
      Moment m;
      m.id = ++id;
      m.at = Instant(1780000000.0 + day * 86400.0 + i * 90.0);
      m.app = i % 3 ? "Editor" : "Terminal";
      m.window = WindowID{"com.example." + m.app, i % 7};
      m.title = "window " + std::to_string(i % 40);
      store->append(m, "line one\nline two of moment " + std::to_string(id), {}, {});
      store->putCleanText(id, "line two of moment " + std::to_string(id), false, 1);
      store->putMomentSlices(id, {{0, 1, 1}});
      store->putMinedTitle("m:" + std::to_string(id), id, std::string("Work on item ") + std::to_string(id));
    }
  }
  return store;
}

void BM_IdleChoreRun(benchmark::State& state) {
  static auto store = monthStore();
  LineLedger ledger;
  SilentChapterModel chapterModel;
  SilentMomentModel momentModel;
  SilentMeetingModel meetingModel;
  NoFrames frames;
  NoReels reels;
  FrameKeep frameKeep(false);
  ReelKeep reelKeep(true);
  MeetingTitleWorklist worklist;
  auto quiet = [] { return MeetingQuiet::quiet(); };
  auto ready = [] { return true; };
  CleanTextChore clean(*store, 64, 32, ledger);
  ChapterTitleChore chapters(*store, chapterModel, DelegateList::seed(), 3, 5, 10, ready);
  MinedTitleChore moments(*store, momentModel, DelegateList::seed(), 6, 5, ready);
  MeetingTitleChore meetings(*store, *store, meetingModel, quiet, [] { return Instant(1790000000.0); }, 2, 3, worklist,
                             ready);
  SliceCutChore slices(*store, nullptr, 8);
  ReelMoveChore reelMove(reels, quiet);
  FramePurgeChore framePurge(frames, frameKeep, quiet, nullptr, nullptr);
  ReelPurgeChore reelPurge(reels, reelKeep, quiet, nullptr);
  // Argument -1 runs the whole row; 0 to 7 run one chore alone, in the row's order.
  const auto only = state.range(0);
  for (auto _ : state) {
    if (only < 0 || only == 0) clean.run();
    if (only < 0 || only == 1) chapters.run();
    if (only < 0 || only == 2) moments.run();
    if (only < 0 || only == 3) meetings.run();
    if (only < 0 || only == 4) slices.run();
    if (only < 0 || only == 5) reelMove.run();
    if (only < 0 || only == 6) framePurge.run();
    if (only < 0 || only == 7) reelPurge.run();
  }
}
BENCHMARK(BM_IdleChoreRun)->DenseRange(-1, 7)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
