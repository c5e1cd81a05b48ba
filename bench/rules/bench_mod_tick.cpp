// The mod scheduler's tick with 100 armed lanes (50 mods of two cron behaviors each, none
// due), the work the daemon does every 60 s while mods sit idle; goal 1 ms. Also a tick
// whose every lane is due once an hour apart (the clock moves on by 61 minutes per call)
// dispatching to a runner that starts nothing, with the wake gate read each time.
// Baseline measured in the same run: the registry's lane walk alone (the copy of the
// lanes that every tick starts with).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "QuorvanRules/Runtime/ModScheduler.h"

namespace {

using namespace quorvan;
using namespace quorvan::rules;

std::shared_ptr<ModRegistry> registry(const std::string& cron) {
  std::vector<ModInstallation> mods;
  for (int m = 0; m < 50; ++m) {
    std::vector<ModBehavior> behaviors;
    for (const char* name : {"digest", "sweep"}) {
      ModBehavior b;
      b.name = name;
      b.trigger = std::get<ModTrigger>(ModTrigger::parse("cron " + cron));
      b.tools = {"search", "memory_add"};
      behaviors.push_back(b);
    }
    mods.push_back(ModInstallation{
        InstalledMod("mod" + std::to_string(m), "/", "data", behaviors, "hint", ModRouting{}, ""), 1});
  }
  auto r = std::make_shared<ModRegistry>();
  r->compiled(mods, {});
  return r;
}

std::unique_ptr<ModScheduler> scheduler(std::shared_ptr<ModRegistry> reg, std::shared_ptr<std::atomic<double>> clock) {
  ModScheduler::Options o;
  o.registry = std::move(reg);
  o.runner = std::make_shared<FixtureModRunner>();
  o.runLog = std::make_shared<InMemoryModRunLog>();
  o.modFiles = std::make_shared<MemoryCompiledFileStore>();
  o.modsRootPath = "/tmp/mods";
  o.mcpServerBinary = "/opt/q/quorvan-mcp";
  o.zoneId = "UTC";
  o.clock = [clock] { return engine::Instant(clock->load()); };
  o.harnessRouting = std::make_shared<FixedHarnessRouting>(std::make_unique<ClaudeHarnessPlan>());
  o.resolveCommand = [](const HarnessPlan&) { return std::optional<std::string>("/usr/bin/claude"); };
  return std::make_unique<ModScheduler>(std::move(o));
}

void BM_TickIdle100Lanes(benchmark::State& state) {
  auto clock = std::make_shared<std::atomic<double>>(1736841600.0);  // 2025-01-14 08:00 UTC
  auto s = scheduler(registry("0 9 1 1 *"), clock);
  s->arm();
  for (auto _ : state) s->tick();
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TickIdle100Lanes)->Unit(benchmark::kMicrosecond);

void BM_Baseline_LaneWalk100(benchmark::State& state) {
  auto r = registry("0 9 1 1 *");
  for (auto _ : state) benchmark::DoNotOptimize(r->triggered());
}
BENCHMARK(BM_Baseline_LaneWalk100)->Unit(benchmark::kMicrosecond);

void BM_TickAllDue100Lanes(benchmark::State& state) {
  auto clock = std::make_shared<std::atomic<double>>(1736841600.0);
  auto s = scheduler(registry("0 * * * *"), clock);
  s->arm();
  for (auto _ : state) {
    clock->store(clock->load() + 61 * 60);
    s->tick();
    state.PauseTiming();
    s->waitIdle(60);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TickAllDue100Lanes)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
