// The Claude Code connector over a 5 MB ~/.claude.json (the agent keeps every
// project's history in it): one scan plus one install, as the settings app's
// "connect" runs them, with the scanner alone and a plain DOM parse of the same
// bytes as baselines. Goal: scan + install within 50 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "QuorvanConnectors/ClaudeCode/ClaudeCodeConnector.h"
#include "QuorvanConnectors/ConfigFile/JSONText.h"
#include "QuorvanConnectors/Converge.h"
#include "QuorvanFoundations/FileSeam.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvan::connectors;

std::string bigClaudeJson() {
  std::string out = "{\n  \"numStartups\": 42,\n  \"projects\": {\n";
  int i = 0;
  while (out.size() < 5u * 1024 * 1024) {
    if (i) out += ",\n";
    out += "    \"/home/ann/src/app-" + std::to_string(i) +
           "\": {\n      \"allowedTools\": [],\n      \"history\": [\n        {\n          \"display\": \"fix the "
           "build in the parser and keep the tests green \\u00e9, then write the notes " +
           std::to_string(i) + "\",\n          \"pastedContents\": {}\n        }\n      ],\n      \"lastCost\": 0.25\n    }";
    ++i;
  }
  out += "\n  },\n  \"mcpServers\": {\n    \"github\": {\"type\": \"stdio\", \"command\": \"npx\", \"args\": [], "
         "\"env\": {}}\n  }\n}\n";
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Home {
  fs::path dir;
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "quorvan-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "home/.claude");
    fs::create_directories(dir / "root/bin");
    write(dir / "root/bin/quorvan-hook", "");
    write(dir / "root/bin/quorvan-mcp", "");
  }
  ~Home() { fs::remove_all(dir); }
};

const std::string& big() {
  static const std::string bytes = bigClaudeJson();
  return bytes;
}

// Every call as the live seam makes it, except that nothing is flushed to disk: the
// difference to the real run is what durability costs on this machine.
class NoFlushSeam final : public quorvan::engine::FileSeam {
 public:
  int sync(int) override { return 0; }
};

void BM_ClaudeCodeScanAndInstall5MB(benchmark::State& state) {
  NoFlushSeam noFlush;
  std::optional<quorvan::engine::FileSeam::Override> seam;
  if (state.range(0) == 0) seam.emplace(noFlush);
  Home h;
  const ClaudeCodeConnector connector(
      ClaudeCodePaths::under((h.dir / "home").string(), (h.dir / "data").string(), (h.dir / "root").string()));
  for (auto _ : state) {
    state.PauseTiming();
    write(h.dir / "home/.claude.json", big());
    write(h.dir / "home/.claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");
    for (const auto& e : fs::directory_iterator(h.dir / "home"))
      if (e.path().filename().string().find("quorvan-backup") != std::string::npos) fs::remove(e.path());
    fs::remove_all(h.dir / "data");
    state.ResumeTiming();
    benchmark::DoNotOptimize(connector.scan());
    const auto out = connector.install();
    if (out.result != ConnectorOutcome::Result::changed) state.SkipWithError("install did not change the files");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big().size()));
}
// Arg 1: as shipped, with every fsync; arg 0: the same without flushing.
BENCHMARK(BM_ClaudeCodeScanAndInstall5MB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the floor of one durable rewrite of the same file on this disk, in the same
// run: read it whole, write a temporary beside it, flush it, rename it over the file and
// flush the folder. The install makes two such writes (the backup copy and the file).
void BM_RawDurableRewrite5MB(benchmark::State& state) {
  Home h;
  const fs::path file = h.dir / "home/.claude.json";
  const fs::path temporary = h.dir / "home/.claude.json.tmp";
  write(file, big());
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), file.c_str());
    int folder = ::open((h.dir / "home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folder);
    ::close(folder);
  }
}
BENCHMARK(BM_RawDurableRewrite5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClaudeCodeScanOnly5MB(benchmark::State& state) {
  Home h;
  write(h.dir / "home/.claude.json", big());
  write(h.dir / "home/.claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");
  const ClaudeCodeConnector connector(
      ClaudeCodePaths::under((h.dir / "home").string(), (h.dir / "data").string(), (h.dir / "root").string()));
  for (auto _ : state) benchmark::DoNotOptimize(connector.scan());
}
BENCHMARK(BM_ClaudeCodeScanOnly5MB)->Unit(benchmark::kMillisecond);

void BM_JSONTextScan5MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(JSONText::scan(big()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big().size()));
}
BENCHMARK(BM_JSONTextScan5MB)->Unit(benchmark::kMillisecond);

// Baseline: what decoding the same bytes into a DOM costs.
void BM_NlohmannParse5MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(big()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big().size()));
}
BENCHMARK(BM_NlohmannParse5MB)->Unit(benchmark::kMillisecond);

// Launch-time convergence over all four agents, each wired by this build, with a 5 MB
// ~/.claude.json: the pass that runs at every start and should find nothing to repair.
// Goal: within 100 ms, and no file written ("writes" counts files whose bytes changed).
// Baseline in the same run: one scan of each connector.
struct WiredHome : Home {
  Connectors::Places places;
  WiredHome() {
    for (const char* d : {"home/.codex", "home/.cursor", "home/.config/opencode", "root/share/quorvan"})
      fs::create_directories(dir / d);
    write(dir / "root/share/quorvan/install.json", "{}\n");
    write(dir / "home/.claude.json", big());
    places = Connectors::Places{(dir / "home").string(), (dir / "home/.config").string(),
                                (dir / "home/.local/share").string(), (dir / "root").string(), {}};
    for (const auto& c : Connectors::all(places)) c->install();
  }
  std::vector<std::string> snapshot() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir / "home"))
      if (e.is_regular_file()) out.push_back(e.path().string() + "\n" + std::to_string(e.file_size()) + "\n" +
                                             std::to_string(e.last_write_time().time_since_epoch().count()));
    return out;
  }
};

void BM_ConvergeAllFourNothingToRepair(benchmark::State& state) {
  WiredHome home;
  const auto before = home.snapshot();
  std::size_t steps = 0;
  for (auto _ : state) {
    const auto out = Converge::run(home.places, Profile::production, [] { return false; });
    steps = out.size();
    benchmark::DoNotOptimize(out);
  }
  const auto after = home.snapshot();
  std::size_t writes = 0;
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) writes += before[i] != after[i];
  writes += before.size() > after.size() ? before.size() - after.size() : after.size() - before.size();
  state.counters["writes"] = static_cast<double>(writes);
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_ConvergeAllFourNothingToRepair)->Unit(benchmark::kMillisecond);

void BM_ScanAllFour(benchmark::State& state) {
  WiredHome home;
  for (auto _ : state)
    for (const auto& c : Connectors::all(home.places)) benchmark::DoNotOptimize(c->scan());
}
BENCHMARK(BM_ScanAllFour)->Unit(benchmark::kMillisecond);

}  // namespace
