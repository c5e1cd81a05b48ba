// Recall-index query latency (p50/p95 of keyword queries over the note tier) at 10k and
// 100k notes, and note-write throughput, on real encrypted store files.
//
// Counters: p50_us / p95_us are per-query latencies of RecallIndex::matches (limit 20)
// run through the store's reader pool on a bare match expression, words_p50_us /
// words_p95_us on the same words as the keyword engine passes them, beside two baselines on the same queries:
// every_row_p95_us, FTS5's bm25 scoring every matched row before the best 20 are
// kept, and walk_only_p95_us, FTS5 only walking the matched rows (the floor of any
// scoring that visits them); writes/s is EncryptedNotesStore::write, one
// committed transaction per note (synchronous = FULL, so it includes the fsync).
#include <benchmark/benchmark.h>

#include "Percentiles.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <cmath>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"
#include "QuorvanEngineStore/RecallIndex.h"

namespace {

using quorvan::bench::percentile;

using namespace quorvan;

constexpr int kVocabulary = 20000;

std::string word(int i) {
  // Letters only, so each word is exactly one token.
  std::string w;
  do {
    w += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i > 0);
  return w + "x";
}

// Zipf-like word choice: a few common words, a long tail.
int pickWord(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  return static_cast<int>(std::pow(u(rng), 3.0) * (kVocabulary - 1));
}

std::string noteText(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> len(15, 60);
  std::string text;
  for (int i = len(rng); i > 0; --i) text += word(pickWord(rng)) + (i % 11 == 0 ? ". " : " ");
  return text;
}

struct Corpus {
  std::filesystem::path dir;
  std::unique_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<store::EncryptedNotesStore> notes;
};

// Every scratch folder made, removed when the program ends (tens of MB each). Declared
// before the corpora, so it outlives their stores and goes after they close.
struct Scratches {
  std::vector<std::filesystem::path> dirs;
  ~Scratches() {
    for (const auto& dir : dirs) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

Scratches& scratches() {
  static Scratches made;
  return made;
}

std::filesystem::path scratch(const std::string& name) {
  auto& made = scratches();
  auto dir = std::filesystem::temp_directory_path() / ("quorvan-bench-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  made.dirs.push_back(dir);
  return dir;
}

Corpus& corpus(int n) {
  scratches();  // made first, so it goes last
  static std::map<int, Corpus> built;
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  Corpus c;
  c.dir = scratch("recall-" + std::to_string(n));
  c.store = std::make_unique<store::EncryptedDataStore>((c.dir / "truth.db").string(), (c.dir / "frames").string(),
                                                        std::string("bench passphrase"));
  c.notes = std::make_shared<store::EncryptedNotesStore>(c.store->data());
  std::mt19937_64 rng(42);
  c.store->db().write([&](sql::Connection& db) {
    for (int i = 0; i < n; ++i) {
      db.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, 'bench', 'bench', ?, 'note', '/')",
                 {noteText(rng), static_cast<double>(i)});
      store::RecallIndex::writeNote(db, db.lastInsertRowid());
    }
  });
  return built.emplace(n, std::move(c)).first->second;
}

// One or two terms, OR-ed, as the keyword engine would pass them.
void BM_RecallIndexQuery(benchmark::State& state) {
  Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::mt19937_64 rng(7);
  std::vector<double> micros, withWords, everyRow, rowsOnly;
  for (auto _ : state) {
    std::string text = word(pickWord(rng));
    if (rng() % 2) text += " " + word(pickWord(rng));
    // The same words twice: as a bare expression (the scoring counts each word's
    // documents itself) and as the keyword engine builds it (the words known, so
    // common ones are narrowed and counts are reused).
    const auto words = engine::Match::words(text);
    const std::string q = words.string;
    const engine::Match match{q, q, {}};
    auto start = std::chrono::steady_clock::now();
    auto hits = c.store->db().read(
        [&](sql::Connection& db) { return store::RecallIndex::matches(db, engine::RecallTier::note, match, 20, {}); });
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(hits);
    start = std::chrono::steady_clock::now();
    hits = c.store->db().read(
        [&](sql::Connection& db) { return store::RecallIndex::matches(db, engine::RecallTier::note, words, 20, {}); });
    withWords.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(hits);
    // Baselines on the same reader: FTS5 scoring every matched row and keeping the
    // best 20, and FTS5 only walking the matched rows (no scoring at all).
    start = std::chrono::steady_clock::now();
    auto best = c.store->db().read([&](sql::Connection& db) {
      return db.column<std::int64_t>(
          "SELECT rowid FROM note_fts WHERE note_fts MATCH ? ORDER BY bm25(note_fts), rowid LIMIT 20", {q});
    });
    everyRow.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(best);
    start = std::chrono::steady_clock::now();
    auto walked = c.store->db().read([&](sql::Connection& db) {
      return db.scalar<std::int64_t>("SELECT count(*) FROM note_fts WHERE note_fts MATCH ?", {q});
    });
    rowsOnly.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(walked);
  }
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p95_us"] = percentile(micros, 0.95);
  state.counters["words_p50_us"] = percentile(withWords, 0.50);
  state.counters["words_p95_us"] = percentile(withWords, 0.95);
  state.counters["every_row_p95_us"] = percentile(everyRow, 0.95);
  state.counters["walk_only_p95_us"] = percentile(rowsOnly, 0.95);
  state.counters["notes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RecallIndexQuery)->Arg(10000)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Best first at a million notes: "report" is in 3,000 notes and its bm25-best is the
// oldest; "weekly" in 40,000; "common" in every note; "zyzzyva" in two. For each query,
// the bounded read (RecallIndex::matches) and, as the baseline, FTS5 ranking every
// matched row; `best_agrees` is 1 when both put the same note first.
struct BestFirstCorpus {
  std::filesystem::path dir;
  std::unique_ptr<store::EncryptedDataStore> store;
};

BestFirstCorpus& bestFirstCorpus(int n) {
  scratches();  // made first, so it goes last
  static std::map<int, BestFirstCorpus> built;
  if (auto it = built.find(n); it != built.end()) return it->second;
  BestFirstCorpus c;
  c.dir = scratch("best-first-" + std::to_string(n));
  c.store = std::make_unique<store::EncryptedDataStore>((c.dir / "truth.db").string(), (c.dir / "frames").string(),
                                                        std::string("bench passphrase"));
  std::mt19937_64 rng(11);
  c.store->db().write([&](sql::Connection& db) {
    for (int i = 0; i < n; ++i) {
      std::string text = i == 2 ? "report report report common" : noteText(rng) + " common";
      if (i == 5) text = "zyzzyva report report common";
      if (i == 7) text = "weekly report weekly report common";
      if (i > 10 && i % (n / 3000) == 0) text += " report";
      if (i > 10 && i % (n / 40000) == 1) text += " weekly";
      if (i == n - 3) text += " zyzzyva";
      db.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, 'bench', 'bench', ?, 'note', '/')",
                 {text, static_cast<double>(i)});
      store::RecallIndex::writeNote(db, db.lastInsertRowid());
    }
  });
  return built.emplace(n, std::move(c)).first->second;
}

void BM_RecallBestFirst(benchmark::State& state) {
  static const std::vector<std::string> queries{"report", "zyzzyva report", "weekly report", "common"};
  const auto& query = queries[static_cast<std::size_t>(state.range(1))];
  BestFirstCorpus& c = bestFirstCorpus(static_cast<int>(state.range(0)));
  const auto match = engine::Match::words(query);
  std::vector<double> bounded, unbounded;
  bool agrees = true;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto hits = c.store->db().read(
        [&](sql::Connection& db) { return store::RecallIndex::matches(db, engine::RecallTier::note, match, 20, {}); });
    bounded.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    auto best = c.store->db().read([&](sql::Connection& db) {
      return db.scalar<std::int64_t>(
          "SELECT rowid FROM note_fts WHERE note_fts MATCH ? ORDER BY bm25(note_fts), rowid LIMIT 1", {match.string});
    });
    unbounded.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    agrees = agrees && !hits.empty() && best && hits.front().owner == *best;
  }
  state.SetLabel(query);
  state.counters["bounded_p50_ms"] = percentile(bounded, 0.50);
  state.counters["unbounded_p50_ms"] = percentile(unbounded, 0.50);
  state.counters["best_agrees"] = agrees ? 1 : 0;
}
BENCHMARK(BM_RecallBestFirst)
    ->ArgsProduct({{1000000}, {0, 1, 2, 3}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_NoteWrite(benchmark::State& state) {
  Corpus& c = corpus(10000);
  std::mt19937_64 rng(9);
  std::vector<std::string> texts;
  for (int i = 0; i < 512; ++i) texts.push_back(noteText(rng));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.notes->write(texts[i++ % texts.size()], "bench", "bench", engine::Instant(1e9)));
  }
  state.counters["writes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NoteWrite)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
