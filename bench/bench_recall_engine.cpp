// Keyword recall and word priming over the shared recall corpus (RecallCorpus.h).
// Counters are the engine's own time per query (KeywordEngine::rank, three tier reads
// and the chapter lookup, through the store's reader pool) and per prime
// (PrimeWordLane::cards), as p50/p95/p99 in microseconds, for rare-word, common-word
// and mixed queries; KeywordRankDefaultCache is the baseline of KeywordRank, through a
// reader with the engine's default page cache, and KeywordRank's walk_p50_us /
// walk_p95_us the floor beside it: FTS5 walking the query's matched rows in the three
// tiers without scoring them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "RecallCorpus.h"

namespace {

using namespace quorvan;
using namespace quorvan::bench;

void report(benchmark::State& state, const std::vector<double>& micros) {
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p95_us"] = percentile(micros, 0.95);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["moments"] = static_cast<double>(corpus().moments);
}

// The reader's page cache for one benchmark: the store's own setting when `kib` is
// absent, else `kib` (a single-threaded benchmark reads through one pooled reader).
void readerCache(Corpus& c, std::optional<int> kib) {
  const int size = kib.value_or(store::EncryptedQueue::truthReaderCacheKiB);
  c.store->db().read([&](sql::Connection& db) { db.execute("PRAGMA cache_size = -" + std::to_string(size)); });
}

// The floor of any exact ranking of a query: FTS5 only walking the rows its words
// match in the three tiers (no scoring, no sizes read), on the same reader.
double walkMicros(Corpus& c, const std::string& q) {
  const auto match = engine::Match::words(q);
  const auto start = std::chrono::steady_clock::now();
  c.store->db().read([&](sql::Connection& db) {
    for (const char* t : {"slice_fts", "title_fts", "note_fts"}) {
      benchmark::DoNotOptimize(db.scalar<std::int64_t>(
          std::string("SELECT count(*) FROM ") + t + " WHERE " + t + " MATCH ?", {match.string}));
    }
  });
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void keywordRank(benchmark::State& state, std::optional<int> cacheKiB, bool withWalk = false) {
  Corpus& c = corpus();
  readerCache(c, cacheKiB);
  const auto engine = engine::KeywordEngine::standard(c.notes.get());
  std::mt19937_64 rng(7);
  std::vector<double> micros, walks;
  std::vector<std::string> asked;
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    const auto start = std::chrono::steady_clock::now();
    auto hits = engine.rank(q, *c.store, engine::TimeWindow::unbounded(), false, false);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(hits);
    asked.push_back(q);
  }
  report(state, micros);
  if (withWalk) {
    // After the rankings, so that the walks' page reads do not warm or cool their cache.
    for (const auto& q : asked) walks.push_back(walkMicros(c, q));
    state.counters["walk_p50_us"] = percentile(walks, 0.50);
    state.counters["walk_p95_us"] = percentile(walks, 0.95);
  }
  readerCache(c, std::nullopt);
}

// Baseline: the same queries through a reader with the engine's default 2 MiB page
// cache, as the store's readers had before they kept a larger one.
void BM_KeywordRankDefaultCache(benchmark::State& state) { keywordRank(state, 2000); }
BENCHMARK(BM_KeywordRankDefaultCache)
    ->ArgName("rare0_common1_mixed2")
    ->DenseRange(0, 2)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

void BM_KeywordRank(benchmark::State& state) { keywordRank(state, std::nullopt, true); }
BENCHMARK(BM_KeywordRank)->ArgName("rare0_common1_mixed2")->DenseRange(0, 2)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_WordPrime(benchmark::State& state) {
  Corpus& c = corpus();
  const engine::Tuning tuning;
  std::mt19937_64 rng(11);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    const auto start = std::chrono::steady_clock::now();
    auto cards = engine::PrimeWordLane::cards(q, {}, *c.store, c.notes.get(), tuning, std::nullopt,
                                              std::string("bench-session"), engine::Instant(1e12));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(cards);
  }
  report(state, micros);
}
BENCHMARK(BM_WordPrime)->ArgName("rare0_common1_mixed2")->DenseRange(0, 2)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The slice tier's document counts of two words, as the query builder's flood check
// asks them: the vocabulary reads each word's whole doclist.
void BM_TermDocuments(benchmark::State& state) {
  Corpus& c = corpus();
  std::mt19937_64 rng(13);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    const auto words = engine::KeywordCorpus::tokenize(q);
    const auto start = std::chrono::steady_clock::now();
    auto counts = c.store->recallTermDocuments(engine::RecallTier::slice, words);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(counts);
  }
  report(state, micros);
}
BENCHMARK(BM_TermDocuments)->ArgName("rare0_common1_mixed2")->DenseRange(0, 2)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
