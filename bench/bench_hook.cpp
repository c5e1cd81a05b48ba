// The agent hook as the agent sees it: prompt in, context out, one whole quorvan-hook
// process with its two MCP children per run. QUORVAN_BENCH_MCP names the server to use
// (a real quorvan-mcp with a running daemon and fixture store); without it a small
// fixture server answers, which measures the hook's own cost. Goal: p95 under 80 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "QuorvanHook/MCP/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

std::string writeExecutable(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

void BM_HookPromptToContext(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("quorvan-bench-hook-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string mcp;
  if (const char* given = std::getenv("QUORVAN_BENCH_MCP")) {
    mcp = given;
  } else {
    mcp = writeExecutable(
        dir / "fixture-mcp",
        "input=$(cat)\ncase \"$input\" in\n"
        R"(  *rules_get*) echo '{"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<user-rules>\n- be brief\n</user-rules>"}],"_meta":{"quorvan/replyKind":"rules"}}}';;)"
        "\n"
        R"(  *) echo '{"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<quorvan-memory>\nHEAD\n\ncard\n</quorvan-memory>"}],"_meta":{"quorvan/replyKind":"cards","quorvan/cardCount":1,"quorvan/cardSpans":[4]}}}';;)"
        "\nesac");
  }
  const auto run = writeExecutable(dir / "run-hook", "exec env QUORVAN_HOOK_LOG='' QUORVAN_MCP_BIN='" + mcp + "' '" +
                                                         QUORVAN_HOOK_BINARY + "' --harness codex");
  const std::string event = R"({"prompt":"what did I decide about the release?","cwd":"/tmp","session_id":"bench"})";
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = quorvan::hook::ChildProcess::run("hook", run, event, 5);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(outcome);
  }
  std::sort(millis.begin(), millis.end());
  if (!millis.empty()) {
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_HookPromptToContext)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
