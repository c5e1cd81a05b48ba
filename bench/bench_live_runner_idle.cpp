// The whole idle runner, assembled from the Linux sensors over a real encrypted store,
// with 200 Claude Code transcripts and 200 Codex rollouts that nobody writes, running
// for 60 s with the daemon's periods (beat 2 s, distillation 30 s, reel 2 s, sweep and
// transcripts 60 s). The counter idle_core_pct is the process's CPU time over 60 s of
// steady running, as a share of one core. Goal: under 0.2 % of one core with nothing happening.
#include <benchmark/benchmark.h>

#include "IdleAgentFiles.h"
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platforms/Linux/LiveAssemblyLinux/LiveAssemblyLinux.h"
#include "QuorvanEngineLive/AgentFiles.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/WallClock.h"

namespace {

namespace fs = std::filesystem;

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_LiveRunnerIdle(benchmark::State& state) {
  using namespace quorvan;
  const fs::path home = fs::temp_directory_path() / ("quorvan-bench-runner-" + std::to_string(::getpid()));
  auto folders = engine::UserFolders::underHome(home.string());
  fs::create_directories(folders.tmpDir);
  engine::UserFolders::setCurrent(folders);
  const auto agents = live::AgentFiles::current();
  quorvan::bench::writeIdleAgentFiles(agents, 200);
  const double seconds = state.range(0);
  for (auto _ : state) {
    auto store = std::make_shared<store::EncryptedDataStore>((home / "data.db").string(), (home / "frames").string(),
                                                             std::string("00112233445566778899aabbccddeeff"));
    live::LiveRunnerInputs in;
    in.data = store;
    in.rules = std::make_shared<engine::SwappableRules>();
    in.words = std::make_shared<engine::SwappableWords>();
    in.pause = std::make_shared<engine::CaptureSwitch>(false, engine::WallClock::now().seconds);
    in.frameKeep = std::make_shared<engine::FrameKeep>(false);
    in.reelKeep = std::make_shared<engine::ReelKeep>(true);
    auto runner = platform::assembleLiveRunner(std::move(in));
    runner->start(2, 30, 2);
    // Past the start-up jobs, the text recogniser's model load, the store's first reader
    // connections (each derives its key once) and the first sweep and transcript ticks:
    // what follows is the steady idle cost, with one sweep and one transcript tick in it.
    std::this_thread::sleep_for(std::chrono::seconds(65));
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = processCpuSeconds() - before;
    runner->stop();
    state.counters["idle_core_pct"] = cpu / seconds * 100.0;
    state.SetIterationTime(seconds);
  }
  engine::UserFolders::setCurrent(std::nullopt);
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_LiveRunnerIdle)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
