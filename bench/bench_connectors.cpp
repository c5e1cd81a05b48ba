// The Claude Code connector over a 5 MB ~/.claude.json (the agent keeps every
// project's history in it): one scan plus one install, as the settings app's
// "connect" runs them, with the scanner alone and a plain DOM parse of the same
// bytes as baselines. Goal: scan + install within 50 ms. Launch-time convergence over
// four wired agents with lived-in settings files. Goal: within 100 ms, writing nothing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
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

// What the kernel does to a file some seconds after its program wrote it: its bytes go
// to disk, and flushing it later costs nothing.
void settle(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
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

// Arg 1: as shipped, with every fsync, over a ~/.claude.json at rest (the agent wrote
// it a while ago, so its bytes are on disk). Arg 2: the same over a file the agent has
// just written, whose bytes the backup must first flush. Arg 0: arg 1 without flushing
// anything; the difference to arg 1 is what durability costs on this machine.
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
    if (state.range(0) != 2) {
      settle(h.dir / "home/.claude.json");
      settle(h.dir / "home/.claude/settings.json");
    }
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
BENCHMARK(BM_ClaudeCodeScanAndInstall5MB)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the floor of one durable rewrite of the same file on this disk, in the same
// run: read it whole, write a temporary beside it, flush it, rename it over the file and
// flush the folder. The install makes one such write of ~/.claude.json (its backup is a
// second name of the old file, not a second write).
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

// Baseline: every flush the install makes, in the same order, with no reading,
// scanning, planning or checking: for each of the two files a second name for the old
// file, its data and its folder flushed, then the new bytes written to a temporary
// file, flushed, renamed over the file and the folder flushed; then the same for the
// small receipt. The floor of a durable install with backups on this disk.
void syncPath(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
}

void durableReplace(const fs::path& file, const std::string& bytes) {
  const fs::path temporary = file.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary.c_str(), file.c_str());
  syncPath(file.parent_path(), O_RDONLY | O_DIRECTORY);
}

void BM_RawDurableInstallSteps5MB(benchmark::State& state) {
  Home h;
  const fs::path claude = h.dir / "home/.claude.json", settings = h.dir / "home/.claude/settings.json";
  fs::create_directories(h.dir / "data");
  const std::string settingsBytes = "{\n  \"model\": \"opus\"\n}\n";
  const std::string claudeAfter = big() + " ", settingsAfter = settingsBytes + " ";
  for (auto _ : state) {
    state.PauseTiming();
    write(claude, big());
    write(settings, settingsBytes);
    settle(claude);
    settle(settings);
    for (const auto& f : {claude, settings}) fs::remove(f.string() + ".backup");
    state.ResumeTiming();
    for (const auto& f : {settings, claude}) {
      fs::create_hard_link(f, f.string() + ".backup");
      syncPath(f.string() + ".backup", O_RDONLY);
      syncPath(f.parent_path(), O_RDONLY | O_DIRECTORY);
    }
    durableReplace(settings, settingsAfter);
    durableReplace(claude, claudeAfter);
    durableReplace(h.dir / "data/receipt.json", "{\"created\":[]}\n");
  }
}
BENCHMARK(BM_RawDurableInstallSteps5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Launch-time convergence over all four agents, each wired by this build, in a home
// that has been lived in: a 5 MB ~/.claude.json, and settings files holding the user's
// own models, permissions, hooks and MCP servers beside ours. The pass runs at every
// start and should find nothing to repair. Goal: within 100 ms, and no file written:
// "writes" counts files anywhere under the test's folder that appeared, went, or
// changed inode, size or modification time; any write fails the run. Baseline in the
// same run: one scan of each connector.
struct WiredHome : Home {
  Connectors::Places places;
  std::string failure;  // set when an agent could not be wired
  WiredHome() {
    for (const char* d : {"home/.codex", "home/.cursor", "home/.config/opencode", "root/share/quorvan"})
      fs::create_directories(dir / d);
    write(dir / "root/share/quorvan/install.json", "{}\n");
    write(dir / "home/.claude.json", big());
    write(dir / "home/.claude/settings.json", R"J({
  "model": "opus",
  "permissions": {
    "allow": ["Bash(npm run test:*)", "Bash(git diff:*)", "Read(~/src/**)"],
    "deny": ["Read(./.env)"]
  },
  "hooks": {
    "PostToolUse": [
      {"matcher": "Edit|Write", "hooks": [{"type": "command", "command": "npx prettier --write \"$CLAUDE_FILE_PATHS\""}]}
    ]
  },
  "statusLine": {"type": "command", "command": "~/.claude/statusline.sh"}
}
)J");
    write(dir / "home/.codex/config.toml", R"J(# my Codex settings
model = "gpt-5-codex"
model_reasoning_effort = "high"
approval_policy = "on-request"

[profiles.fast]
model = "gpt-5-mini"

[mcp_servers.github]
command = "npx"
args = ["-y", "@modelcontextprotocol/server-github"]
env = { GITHUB_TOKEN = "placeholder" }

[projects."/home/ann/src/app"]
trust_level = "trusted"
)J");
    write(dir / "home/.cursor/mcp.json", R"J({
  "mcpServers": {
    "github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"]},
    "postgres": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-postgres", "postgresql://localhost/dev"]}
  }
}
)J");
    write(dir / "home/.cursor/hooks.json", R"J({
  "version": 1,
  "hooks": {
    "afterFileEdit": [{"command": "./hooks/format.sh"}]
  }
}
)J");
    write(dir / "home/.config/opencode/opencode.json", R"J({
  // my OpenCode settings
  "$schema": "https://opencode.ai/config.json",
  "theme": "tokyonight",
  "model": "anthropic/claude-sonnet-4-5",
  "mcp": {
    "github": {"type": "local", "command": ["npx", "-y", "@modelcontextprotocol/server-github"], "enabled": true}
  }
}
)J");
    places = Connectors::Places{(dir / "home").string(), (dir / "home/.config").string(),
                                (dir / "home/.local/share").string(), (dir / "root").string(), {}};
    for (const auto& c : Connectors::all(places)) {
      const auto out = c->install();
      if (out.result != ConnectorOutcome::Result::changed || c->scan().state != ConnectorState::connected)
        failure = c->identity().name + " was not wired";
    }
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) settle(e.path());
  }
  std::vector<std::string> snapshot() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      out.push_back(e.path().string() + "\n" + std::to_string(st.st_ino) + "\n" + std::to_string(st.st_size) + "\n" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

void BM_ConvergeAllFourNothingToRepair(benchmark::State& state) {
  WiredHome home;
  if (!home.failure.empty()) {
    state.SkipWithError(home.failure.c_str());
    return;
  }
  const auto before = home.snapshot();
  std::size_t steps = 0;
  for (auto _ : state) {
    const auto out = Converge::run(home.places, Profile::production, [] { return false; });
    steps = out.size();
    benchmark::DoNotOptimize(out);
  }
  const auto after = home.snapshot();
  std::vector<std::string> differ;
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(differ));
  std::set<std::string> written;  // a changed file differs in two lines, one before and one after
  for (const auto& d : differ) written.insert(d.substr(0, d.find('\n')));
  state.counters["writes"] = static_cast<double>(written.size());
  state.counters["steps"] = static_cast<double>(steps);
  if (!written.empty()) state.SkipWithError(("convergence wrote " + *written.begin()).c_str());
}
BENCHMARK(BM_ConvergeAllFourNothingToRepair)->Unit(benchmark::kMillisecond);

void BM_ScanAllFour(benchmark::State& state) {
  WiredHome home;
  for (auto _ : state)
    for (const auto& c : Connectors::all(home.places)) benchmark::DoNotOptimize(c->scan());
}
BENCHMARK(BM_ScanAllFour)->Unit(benchmark::kMillisecond);

}  // namespace
