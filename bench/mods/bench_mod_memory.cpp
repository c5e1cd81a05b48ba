// The daemon's footprint over many mod runs: the mods runtime as the daemon wires it
// (the scheduler, the live child runner, the compiled-files store that writes each
// run's receipt, and the run ledger in a real encrypted store) runs a stand-in agent
// QUORVAN_BENCH_MOD_RUNS times (default 1,000), each printing
// QUORVAN_BENCH_MOD_OUTPUT_BYTES of output (default 500,000) before its result line.
// Prints this process's resident memory after the first 10 runs (the baseline of the
// same run) and every 100 runs after, then the goal: the last within 20 MB of the
// baseline.
//
//   build/release/bench/quorvan_bench_mod_memory
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "QuorvanDaemon/Mods/StoreModRunLog.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanRules/Delivery/CompiledFileStore.h"
#include "QuorvanRules/Runtime/HarnessRouting.h"
#include "QuorvanRules/Runtime/ModScheduler.h"
#include "QuorvanRules/Runtime/ModSpawn.h"

namespace {

using namespace quorvan;

long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1L, std::atol(v)) : fallback;
}

double residentMB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
  const long runs = envNumber("QUORVAN_BENCH_MOD_RUNS", 1000);
  const long outputBytes = envNumber("QUORVAN_BENCH_MOD_OUTPUT_BYTES", 500000);
  const auto dir = std::filesystem::temp_directory_path() / ("quorvan-bench-mod-memory-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "bin");
  {
    // Output an agent's stream carries (its events), then the result line it reports in.
    std::ofstream agent(dir / "bin" / "claude");
    agent << "#!/bin/sh\nhead -c " << outputBytes
          << " /dev/zero | tr '\\0' 'x'\necho\necho '{\"result\":\"tidied the task list\",\"num_turns\":3}'\n";
  }
  ::chmod((dir / "bin" / "claude").c_str(), 0755);

  auto store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                           std::string("bench passphrase"));
  auto registry = std::make_shared<rules::ModRegistry>();
  rules::ModBehavior behavior;
  behavior.name = "tidy";
  behavior.trigger = std::get<rules::ModTrigger>(rules::ModTrigger::parse("cron * * * * *"));
  behavior.tools = {"search"};
  registry->compiled({rules::ModInstallation{rules::InstalledMod("tasks", "/", "d", {behavior}, "h", rules::ModRouting{}, ""), 1}},
                     {});
  rules::ModScheduler::Options o;
  o.registry = registry;
  o.runner = std::make_shared<rules::LiveModRunner>(0.01, 1, 60);
  o.runLog = std::make_shared<daemon::StoreModRunLog>(store->data());
  o.modFiles = std::make_shared<rules::DiskCompiledFileStore>((dir / "mods").string(), dir.string());
  o.modsRootPath = (dir / "mods").string();
  o.mcpServerBinary = "/opt/quorvan/bin/quorvan-mcp";
  o.zoneId = "UTC";
  o.cage = std::make_shared<rules::ModRunCage>();
  o.harnessRouting = std::make_shared<rules::LiveHarnessRouting>((dir / "harness").string(), dir.string(), [] {
    return std::vector<std::pair<std::string, bool>>{{"claude-code", true}};
  });
  const std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
  o.environment = [path] { return rules::ModSpawn::Env{{"PATH", path}, {"HOME", "/tmp"}}; };
  rules::ModScheduler scheduler(std::move(o));
  scheduler.arm();

  std::printf("Mod runs through the daemon's mods runtime: %ld runs, %ld bytes of output each\n", runs, outputBytes);
  std::printf("%8s %14s\n", "runs", "resident MB");
  const auto t0 = std::chrono::steady_clock::now();
  double baseline = 0, last = 0;
  for (long i = 1; i <= runs; ++i) {
    scheduler.fire({"tasks", "tidy"}, "bench", rules::ModFiredBy::trigger);
    if (!scheduler.waitIdle(120)) {
      std::printf("run %ld did not finish\n", i);
      return 1;
    }
    if (i == std::min(10L, runs)) {
      baseline = residentMB();
      std::printf("%8ld %14.1f   (baseline)\n", i, baseline);
    } else if (i % 100 == 0 || i == runs) {
      last = residentMB();
      std::printf("%8ld %14.1f\n", i, last);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bool met = last - baseline <= 20;
  std::printf("\nSummary: resident %.1f MB after %ld runs against %.1f MB after the first 10 (+%.1f MB, goal <= 20 MB), "
              "%.1f s: %s\n",
              last, runs, baseline, last - baseline, seconds, met ? "met" : "MISSED");
  scheduler.close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return met ? 0 : 1;
}
