// Cost of the shared JSON coding on a typical record list.
#include <benchmark/benchmark.h>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/Rule.h"

namespace {

using namespace quorvan;

std::vector<wire::Rule> sampleRules(int n) {
  std::vector<wire::Rule> rules;
  for (int i = 0; i < n; ++i)
    rules.push_back({std::to_string(i), wire::RuleKind::site, "example" + std::to_string(i) + ".com",
                     wire::RuleTier::never, wire::RuleOrigin::user, i % 2 == 0});
  return rules;
}

void BM_EncodeRules(benchmark::State& state) {
  auto rules = sampleRules(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::encodeText(rules));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeRules)->Arg(100)->Arg(1000);

void BM_DecodeRules(benchmark::State& state) {
  auto text = json::encodeText(sampleRules(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(json::decodeText<std::vector<wire::Rule>>(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeRules)->Arg(100)->Arg(1000);

}  // namespace
