// The rules compile pass over 1,000 rules (in 100 modules over 50 scopes, a quarter of
// them inline) and 50 mods of three files each, on real folders in a temporary home:
//   first pass      every file written (a fresh ~/.quorvan)
//   unchanged pass  the same notes again over untouched folders: the memories read and
//                   compared with the last quiet pass's, the folders' watches asked
//   one edit        one rule changed: its module raised and rewritten, its cards rewritten
// Baselines measured in the same run: the two compilers alone on the same notes (no
// disk), reading every compiled file once, and the unchanged pass with watched stores
// that do not vouch for their folders (mode 3: every file compiled and compared from
// the cached texts, as passes did before they remembered a quiet pass), with the stores
// walking their folders at every pass instead of watching them (mode 1), or with their
// pass views switched off altogether (mode 0: every read and listing to the disk).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "QuorvanRules/Delivery/RulesCompilePass.h"

namespace {

using namespace quorvan;
using namespace quorvan::rules;
namespace fs = std::filesystem;

engine::FilterValue str(std::string v) { return engine::FilterValue::string(std::move(v)); }

std::vector<engine::Note> workload() {
  std::vector<engine::Note> notes;
  std::int64_t id = 1;
  auto add = [&](std::string kind, std::string path, std::string text, engine::NoteFilters f) {
    engine::Note n;
    n.id = id++;
    n.kind = std::move(kind);
    n.path = std::move(path);
    n.text = std::move(text);
    n.filters = std::move(f);
    notes.push_back(std::move(n));
  };
  std::vector<std::string> scopes;
  for (int a = 0; a < 10; ++a) {
    scopes.push_back("/area" + std::to_string(a));
    for (int b = 0; b < 4; ++b) scopes.push_back("/area" + std::to_string(a) + "/proj" + std::to_string(b));
  }
  for (int m = 0; m < 100; ++m) {
    const auto& scope = scopes[m % scopes.size()];
    add("rules-file", scope, "read this when working on part " + std::to_string(m) + " of the code",
        {{"name", str("module-" + std::to_string(m))}, {"rev", engine::FilterValue::number(1)}});
  }
  for (int r = 0; r < 1000; ++r) {
    const int m = r % 100;
    const auto& scope = scopes[m % scopes.size()];
    engine::NoteFilters f;
    if ((r / 100) % 4 != 0) f["rules-file"] = str("module-" + std::to_string(m));
    add("rule", scope, "rule " + std::to_string(r) + ": keep functions short, name things for what they are, test the edges", f);
  }
  for (int m = 0; m < 50; ++m) {
    const std::string slug = "mod-" + std::to_string(m);
    const std::string scope = m % 5 == 0 ? "/" : scopes[m % scopes.size()];
    add("mod", scope, "hint: when the user asks about " + slug + "\n\nWhat this mod knows.",
        {{"mod", str(slug)}, {"file", str("data")}});
    add("mod", scope, "trigger: in-conversation\n\nAnswer from the data.",
        {{"mod", str(slug)}, {"file", str("behavior")}, {"name", str("chat")}});
    add("mod", scope, "trigger: cron 0 18 * * 1-5\ntools: memory_search, memory_add\n\nWrite the evening note.",
        {{"mod", str(slug)}, {"file", str("behavior")}, {"name", str("evening")}});
  }
  return notes;
}

// A disk store that ignores the pass brackets: every read and listing goes to the disk.
class EveryReadToDisk final : public CompiledFileStore {
 public:
  explicit EveryReadToDisk(std::shared_ptr<DiskCompiledFileStore> disk) : disk_(std::move(disk)) {}
  std::optional<std::string> read(const std::string& path) const override { return disk_->read(path); }
  void write(const std::string& path, const std::string& text) override { disk_->write(path, text); }
  std::vector<std::string> list() const override { return disk_->list(); }
  void remove(const std::string& path) override { disk_->remove(path); }

 private:
  std::shared_ptr<DiskCompiledFileStore> disk_;
};

// A watched disk store that never vouches for its folder: the pass compiles and compares.
class NeverVouches final : public CompiledFileStore {
 public:
  explicit NeverVouches(std::shared_ptr<DiskCompiledFileStore> disk) : disk_(std::move(disk)) {}
  std::optional<std::string> read(const std::string& path) const override { return disk_->read(path); }
  void write(const std::string& path, const std::string& text) override { disk_->write(path, text); }
  std::vector<std::string> list() const override { return disk_->list(); }
  void remove(const std::string& path) override { disk_->remove(path); }
  void beginPass() override { disk_->beginPass(); }
  void endPass() override { disk_->endPass(); }

 private:
  std::shared_ptr<DiskCompiledFileStore> disk_;
};

struct Home {
  fs::path dir;
  std::shared_ptr<FixtureRulesSource> source = std::make_shared<FixtureRulesSource>(workload());
  std::unique_ptr<RulesCompilePass> pass;
  // 2: watched folders (as the daemon runs); 3: watched, never vouching; 1: one walk per
  // pass; 0: every read to disk.
  explicit Home(int mode = 2) {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("quorvan-bench-rules-" + std::to_string(rd()));
    fs::create_directories(dir);
    const auto dot = (dir / ".quorvan").string();
    RulesCompilePass::Options o;
    o.source = source;
    auto store = [&](const std::string& sub) -> std::shared_ptr<CompiledFileStore> {
      auto disk = std::make_shared<DiskCompiledFileStore>(dot + "/" + sub, dir.string(), mode >= 2);
      if (mode == 3) return std::make_shared<NeverVouches>(disk);
      if (mode != 0) return disk;
      return std::make_shared<EveryReadToDisk>(disk);
    };
    o.rulesFiles = store("rules");
    o.cardFiles = store("cards");
    o.rulesRoot = dot + "/rules";
    o.revSeam = std::make_shared<FixtureRulesRevSeam>(true);
    o.modsLane = RulesCompilePass::ModsLane{source, store("mods"), dot + "/mods", nullptr,
                                            [] { return ModHarnessAvailability{}; }};
    pass = std::make_unique<RulesCompilePass>(std::move(o));
  }
  ~Home() {
    pass.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_FirstPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<Home>();
    state.ResumeTiming();
    auto r = home->pass->run();
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    const bool expected = r && r->files == 100 && r->mods == 50;
    home.reset();
    state.ResumeTiming();
    if (!expected) {
      state.SkipWithError("unexpected compile");
      break;
    }
  }
}
BENCHMARK(BM_FirstPass)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UnchangedPass(benchmark::State& state) {
  Home home(static_cast<int>(state.range(0)));
  home.pass->run();
  // Files written a moment ago are read once more: settle before timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  home.pass->run();
  for (auto _ : state) {
    auto r = home.pass->run();
    benchmark::DoNotOptimize(r);
    if (r->written != 0 || r->modFilesWritten != 0) {
      state.SkipWithError("an unchanged pass wrote");
      break;
    }
  }
}
// Mode 2: watched folders (as the daemon runs); 3: the baseline compiling and comparing
// everything over watched folders; 1: walking every folder once per pass; 0: every read
// to the disk.
BENCHMARK(BM_UnchangedPass)->ArgName("mode")->Arg(2)->Arg(3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_OneEdit(benchmark::State& state) {
  Home home;
  auto notes = workload();
  home.pass->run();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    notes[150].text = "rule edited " + std::to_string(++round);
    home.source->set(notes);
    state.ResumeTiming();
    auto r = home.pass->run();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OneEdit)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_BaselineCompilersOnly(benchmark::State& state) {
  auto notes = workload();
  for (auto _ : state) {
    auto rules = RulesCompiler::compile(notes);
    auto mods = ModsCompiler::compile(notes, {});
    benchmark::DoNotOptimize(rules);
    benchmark::DoNotOptimize(mods);
  }
}
BENCHMARK(BM_BaselineCompilersOnly)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_BaselineReadEveryFile(benchmark::State& state) {
  Home home;
  home.pass->run();
  std::vector<std::unique_ptr<DiskCompiledFileStore>> stores;
  for (auto sub : {"rules", "cards", "mods"})
    stores.push_back(std::make_unique<DiskCompiledFileStore>((home.dir / ".quorvan" / sub).string(), home.dir.string()));
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (auto& s : stores)
      for (const auto& p : s->list()) bytes += s->read(p)->size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BaselineReadEveryFile)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
