// One idle run of every housekeeping chore over a month-sized store: 30 days of 1000
// moments, every one already cleaned, cut and titled, 600 titled chapters, no meeting
// owed, and the picture chores with nothing to remove. Each repetition runs the whole
// row of chores once, so the reported time is the cost of a beat with nothing to do.
// The in-memory store and the encrypted store (in memory too, so that making the month
// does not wait on the disk) are measured; on the encrypted store both with no write
// since the last run and with one unrelated write before each run.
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
#include "QuorvanEngineStore/EncryptedDataStore.h"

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

constexpr int kDays = 30;
constexpr int kPerDay = 1000;
constexpr double kStart = 1780000000.0;

template <class Store>
void fillMonth(Store& store) {
  std::int64_t id = 0;
  std::vector<DistChapter> chapters;
  for (int day = 0; day < kDays; ++day) {
    for (int i = 0; i < kPerDay; ++i) {
      Moment m;
      m.id = ++id;
      m.at = Instant(kStart + day * 86400.0 + i * 60.0);
      m.app = i % 3 ? "Editor" : "Terminal";
      m.window = WindowID{"com.example." + m.app, i % 7};
      m.title = "window " + std::to_string(i % 40);
      m.dwellAttended = 50;
      store.append(m, "line one\nline two of moment " + std::to_string(id), {}, {});
      store.putCleanText(id, "line two of moment " + std::to_string(id), false, 1);
      store.putMomentSlices(id, {{0, 1, 1}});
      store.putMinedTitle("m:" + std::to_string(id), id, std::string("Work on item ") + std::to_string(id));
      if (i % 50 == 49) {
        DistChapter c;
        c.id = "ch:" + std::to_string(chapters.size() + 1);
        for (auto k = id - 49; k <= id; ++k) c.momentIDs.push_back(k);
        c.start = Instant(kStart + day * 86400.0 + (i - 49) * 60.0);
        c.end = m.at;
        c.sealed = true;
        chapters.push_back(c);
      }
    }
  }
  store.reconcileChapters(chapters);
  for (const auto& c : chapters) {
    auto members = store.chapterMemberNames(c.id);
    store.titleChapter(c.id, "Work on " + c.id, ChapterTitleChore::memberNameKey(members));
  }
}

// The daemon's row of chores over one store, in the live runner's order.
struct ChoreRow {
  LineLedger ledger;
  SilentChapterModel chapterModel;
  SilentMomentModel momentModel;
  SilentMeetingModel meetingModel;
  FrameKeep frameKeep{false};
  ReelKeep reelKeep{true};
  MeetingTitleWorklist worklist;
  std::function<MeetingQuiet()> quiet = [] { return MeetingQuiet::quiet(); };
  std::function<bool()> ready = [] { return true; };
  CleanTextChore clean;
  ChapterTitleChore chapters;
  MinedTitleChore moments;
  MeetingTitleChore meetings;
  SliceCutChore slices;
  ReelMoveChore reelMove;
  FramePurgeChore framePurge;
  ReelPurgeChore reelPurge;

  template <class Store>
  ChoreRow(Store& store, FramePurges& frames, ReelMoves& moves, ReelPurges& purges)
      : clean(store, 64, 32, ledger),
        chapters(store, chapterModel, DelegateList::seed(), 3, 5, 10, ready),
        moments(store, momentModel, DelegateList::seed(), 6, 5, ready),
        meetings(store, store, meetingModel, quiet, [] { return Instant(kStart + 40 * 86400.0); }, 2, 3, worklist,
                 ready),
        slices(store, nullptr, 8),
        reelMove(moves, quiet),
        framePurge(frames, frameKeep, quiet, nullptr, nullptr),
        reelPurge(purges, reelKeep, quiet, nullptr) {}

  // -1 runs the whole row; 0 to 7 run one chore alone, in the row's order.
  void run(std::int64_t only) {
    if (only < 0 || only == 0) clean.run();
    if (only < 0 || only == 1) chapters.run();
    if (only < 0 || only == 2) moments.run();
    if (only < 0 || only == 3) meetings.run();
    if (only < 0 || only == 4) slices.run();
    if (only < 0 || only == 5) reelMove.run();
    if (only < 0 || only == 6) framePurge.run();
    if (only < 0 || only == 7) reelPurge.run();
  }
};

void BM_IdleChoreRun(benchmark::State& state) {
  static auto store = [] {
    auto s = std::make_unique<InMemoryDataStore>();
    fillMonth(*s);
    return s;
  }();
  NoFrames frames;
  NoReels reels;
  ChoreRow row(*store, frames, reels, reels);
  for (auto _ : state) row.run(state.range(0));
}
BENCHMARK(BM_IdleChoreRun)->DenseRange(-1, 7)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Argument 0: no write between runs; 1: one unrelated write (a setting) before each
// run, outside the timing, so every selection has to look again.
void BM_IdleChoreRunEncrypted(benchmark::State& state) {
  static auto store = [] {
    auto s = std::make_unique<quorvan::store::EncryptedDataStore>(std::nullopt, std::nullopt,
                                                                  std::string("bench passphrase"));
    fillMonth(*s);
    return s;
  }();
  ChoreRow row(*store, *store, *store, *store);
  row.run(-1);  // the meeting worklist is seeded once per daemon
  std::int64_t n = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      state.PauseTiming();
      store->putSetting("bench_beat", std::to_string(++n));
      state.ResumeTiming();
    }
    row.run(state.range(1));
  }
}
BENCHMARK(BM_IdleChoreRunEncrypted)
    ->ArgsProduct({{0, 1}, {-1, 0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
