// The distillation pass on the in-memory store: one pass over a day of 20,000 moments
// (first fold after start) and the steady 30-second pass that finds 15 new moments.
// The goal for the steady pass is under 5 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Distil/DistilDriver.h"

namespace {

using namespace quorvan;
using engine::Instant;

constexpr double kStart = 1'800'000'000;
constexpr double kStep = 4;

void addMoment(engine::DataStore& store, std::int64_t id) {
  engine::Moment m;
  m.id = id;
  m.at = Instant(kStart + static_cast<double>(id) * kStep);
  const char* apps[] = {"Editor", "Browser", "Terminal", "Mail"};
  m.app = apps[(id / 50) % 4];
  m.window = engine::WindowID{std::string("org.example.") + m.app, id % 3};
  m.title = "window " + std::to_string(id % 97);
  m.dwellAttended = 4;
  std::vector<std::string> refs{"project:github.com/acme/p" + std::to_string((id / 400) % 12)};
  if (id % 7 == 0) refs.push_back("ticket:acme.atlassian.net:APP-" + std::to_string(id % 40));
  std::vector<engine::MomentSighting> seen;
  if (id % 101 == 0) seen.push_back({"Person " + std::to_string(id % 9), std::nullopt, "from"});
  store.append(m, std::nullopt, refs, seen);
}

void BM_DistilFirstPassOverADay(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_shared<engine::InMemoryDataStore>();
    for (std::int64_t id = 1; id <= n; ++id) addMoment(*store, id);
    engine::DistilDriver driver(store, nullptr, nullptr, nullptr, std::nullopt);
    state.ResumeTiming();
    driver.pass(Instant(kStart + static_cast<double>(n) * kStep + 1));
  }
}
BENCHMARK(BM_DistilFirstPassOverADay)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DistilSteadyPass(benchmark::State& state) {
  auto store = std::make_shared<engine::InMemoryDataStore>();
  std::int64_t next = 1;
  for (; next <= 20000; ++next) addMoment(*store, next);
  engine::DistilDriver driver(store, nullptr, nullptr, nullptr, std::nullopt);
  driver.pass(Instant(kStart + static_cast<double>(next) * kStep));
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 15; ++k) addMoment(*store, next++);
    state.ResumeTiming();
    driver.pass(Instant(kStart + static_cast<double>(next) * kStep));
  }
}
BENCHMARK(BM_DistilSteadyPass)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
