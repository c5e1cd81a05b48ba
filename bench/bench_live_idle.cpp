// The live layer's idle cost: 200 Claude Code transcript files and 200 Codex rollouts
// that nobody writes, listed and stamped through the real file-system sources and the
// tailer, as the transcript timer does once every 60 s. The counter idle_core_pct is
// one poll's CPU time over the 60-s period, as a share of one core.
// Goal: under 0.2 % of one core with nothing happening.
#include <benchmark/benchmark.h>

#include "IdleAgentFiles.h"
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platforms/Linux/AgentTranscriptsLinux/LiveCodexTranscriptSource.h"
#include "Platforms/Linux/AgentTranscriptsLinux/LiveTranscriptSource.h"
#include "QuorvanEngine/Transcripts/CompositeTranscriptSource.h"
#include "QuorvanEngine/Transcripts/TranscriptTailer.h"
#include "QuorvanEngineLive/AgentFiles.h"
#include "QuorvanFoundations/WallClock.h"

namespace {

namespace fs = std::filesystem;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_LiveIdleTranscriptPoll(benchmark::State& state) {
  fs::path home = fs::temp_directory_path() / ("quorvan-bench-idle-" + std::to_string(::getpid()));
  auto agents = quorvan::live::AgentFiles::forHome(home.string());
  quorvan::bench::writeIdleAgentFiles(agents, 200);
  auto now = [] { return quorvan::engine::WallClock::now().seconds; };
  auto source = std::make_shared<quorvan::engine::CompositeTranscriptSource>(
      std::vector<std::shared_ptr<quorvan::engine::TranscriptSource>>{
          std::make_shared<quorvan::live::LiveTranscriptSource>(agents.claudeProjects(), 172800, now),
          std::make_shared<quorvan::live::LiveCodexTranscriptSource>(agents.codexSessions(), 172800, now)});
  quorvan::engine::TranscriptTailer tailer(source, quorvan::engine::TranscriptTailer::shippedReadLimit,
                                           quorvan::engine::TranscriptTailer::shippedRereadBytesPerPoll, std::nullopt,
                                           now);
  (void)tailer.poll();  // first sight: follow every file from its end
  double cpu = 0;
  std::int64_t polls = 0;
  for (auto _ : state) {
    double before = threadCpuSeconds();
    auto deltas = tailer.poll();
    cpu += threadCpuSeconds() - before;
    ++polls;
    benchmark::DoNotOptimize(deltas);
  }
  state.counters["idle_core_pct"] = polls ? (cpu / static_cast<double>(polls)) / 60.0 * 100.0 : 0;
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_LiveIdleTranscriptPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
