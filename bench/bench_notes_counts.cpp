// The notes store's per-kind counts (the cards' kind list and its key census) and its
// per-path counts (the scopes list) at 12,000 memories, on a real encrypted store file.
//
// Counters: us is one call's time. BM_KindCounts is EncryptedNotesStore::kindCounts,
// over the whole store and over one scope; beside it in the same run the baseline
// BM_KindCountsEveryNote counts as the store did before, one row read and its filters
// decoded per note. BM_PathCounts is EncryptedNotesStore::pathCounts, beside the
// baseline BM_PathCountsGrouped, the one query grouping the table by path it made before.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"

namespace {

using namespace quorvan;

constexpr int kMemories = 12000;

struct Filled {
  std::filesystem::path dir;
  std::unique_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<store::EncryptedNotesStore> notes;
  ~Filled() {
    notes.reset();
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Memories as an agent files them: most of kind "note", some rules and tickets, spread
// over 40 scopes, a third with a filter or two.
Filled& filled() {
  static Filled made;
  if (!made.store) {
    made.dir = std::filesystem::temp_directory_path() / ("quorvan-bench-notes-" + std::to_string(::getpid()));
    std::filesystem::remove_all(made.dir);
    std::filesystem::create_directories(made.dir);
    made.store = std::make_unique<store::EncryptedDataStore>((made.dir / "truth.db").string(),
                                                             (made.dir / "frames").string(), std::string("bench passphrase"));
    made.notes = made.store->notesStore();
    const char* kinds[] = {"note", "note", "note", "note", "note", "rule", "ticket", "decision"};
    made.store->db().write([&](sql::Connection& db) {
      for (int i = 0; i < kMemories; ++i) {
        std::optional<std::string> filters;
        if (i % 3 == 0) filters = "{\"area\":\"a" + std::to_string(i % 7) + "\"}";
        if (i % 9 == 0) filters = "{\"area\":\"a" + std::to_string(i % 7) + "\",\"status\":\"open\"}";
        db.execute(
            "INSERT INTO note (text, why, writer, created_at, kind, path, filters) VALUES (?, 'bench', 'bench', ?, ?, ?, ?)",
            {"Memory " + std::to_string(i) + ": the review keeps the budget line and the release notes in step",
             static_cast<double>(i), std::string(kinds[i % 8]),
             "/code/project" + std::to_string(i % 40 / 8) + (i % 8 == 0 ? "" : "/part" + std::to_string(i % 5)),
             filters ? sql::Value(*filters) : sql::Value()});
      }
    });
  }
  return made;
}

std::optional<std::string> scopeOf(int which) {
  if (which == 0) return std::nullopt;
  return std::string("/code/project2");
}

void BM_KindCounts(benchmark::State& state) {
  auto& f = filled();
  const auto scope = scopeOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.notes->kindCounts(scope));
}
BENCHMARK(BM_KindCounts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The count as it was made before: every note's row read and its filters decoded.
void BM_KindCountsEveryNote(benchmark::State& state) {
  auto& f = filled();
  const auto scope = scopeOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::map<std::string, std::int64_t> counts;
    std::map<std::string, std::vector<engine::NoteFilters>> maps;
    f.store->db().read([&](sql::Connection& c) {
      for (const auto& r : c.query("SELECT kind, path, filters, id FROM note")) {
        if (!engine::KindFilter::inScope(r.get<std::string>("path"), scope)) continue;
        const auto kind = r.get<std::string>("kind");
        ++counts[kind];
        maps[kind].push_back(engine::FiltersJSON::decode(r.get<std::optional<std::string>>("filters")));
      }
    });
    std::vector<engine::KindCount> out;
    for (const auto& [kind, count] : engine::KindFilter::orderKindCounts(counts))
      out.push_back({kind, count, engine::FilterCensus::order(maps[kind])});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_KindCountsEveryNote)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PathCounts(benchmark::State& state) {
  auto& f = filled();
  for (auto _ : state) benchmark::DoNotOptimize(f.notes->pathCounts());
}
BENCHMARK(BM_PathCounts)->Unit(benchmark::kMicrosecond);

// The paths counted as they were before: one query grouping the table by path.
void BM_PathCountsGrouped(benchmark::State& state) {
  auto& f = filled();
  for (auto _ : state) {
    std::vector<engine::PathCount> out;
    f.store->db().read([&](sql::Connection& c) {
      for (const auto& r : c.query("SELECT path, SUM(CASE WHEN kind = 'rule' THEN 0 ELSE 1 END) AS notes, "
                                   "SUM(CASE WHEN kind = 'rule' THEN 1 ELSE 0 END) AS behaviours FROM note GROUP BY path"))
        out.push_back({r.get<std::string>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2)});
    });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PathCountsGrouped)->Unit(benchmark::kMicrosecond);

}  // namespace
