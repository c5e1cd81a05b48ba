// Keyword recall and word priming over the shared recall corpus (RecallCorpus.h).
// Counters are the engine's own time per query (KeywordEngine::rank, three tier reads
// and the chapter lookup, through the store's reader pool) and per prime
// (PrimeWordLane::cards), as p50/p95/p99 in microseconds, for rare-word, common-word
// and mixed queries; KeywordRankDefaultCache is the baseline of KeywordRank, through a
// reader with the engine's default page cache, and KeywordRank's walk_p50_us /
// walk_p95_us the floor beside it: FTS5 walking the query's matched rows in the three
// tiers without scoring them; pages_p50 / pages_p95 the pages each query read into the
// reader's page cache (decrypted afresh: after a write, every page it touches).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <cmath>
#include <optional>
#include <random>
#include <fstream>
#include <string>
#include <thread>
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

// The pages the pooled reader has read into its cache so far (a single-threaded
// benchmark reads through one reader).
double pagesRead(Corpus& c) {
  int now = 0, highest = 0;
  c.store->db().read([&](sql::Connection& db) { sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &highest, 0); });
  return now;
}

void keywordRank(benchmark::State& state, std::optional<int> cacheKiB, bool withWalk = false,
                 bool writing = false) {
  Corpus& c = corpus();
  readerCache(c, cacheKiB);
  const auto engine = engine::KeywordEngine::standard(c.notes.get());
  std::mt19937_64 rng(7);
  std::vector<double> micros, walks, pages;
  std::vector<std::string> asked;
  CorpusWrites writes;
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    state.PauseTiming();
    if (writing) writes.once(c);
    const double pagesBefore = pagesRead(c);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto hits = engine.rank(q, *c.store, engine::TimeWindow::unbounded(), false, false);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    pages.push_back(pagesRead(c) - pagesBefore);
    state.ResumeTiming();
    if (!writing && withWalk) {
      std::string ids;
      for (const auto& h : hits) ids += (h.ref.kind == engine::HitRef::Kind::note ? " m:" : " ") + std::to_string(h.ref.id);
      recordAnswer("rank " + q + " →" + ids);
    }
    benchmark::DoNotOptimize(hits);
    asked.push_back(q);
  }
  writes.undo(c);
  report(state, micros);
  state.counters["pages_p50"] = percentile(pages, 0.50);
  state.counters["pages_p95"] = percentile(pages, 0.95);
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

// KeywordRank as a running daemon meets it: a moment and a note are written before
// each query (outside the timing), so every tier's index has changed since the last.
void BM_KeywordRankWhileWriting(benchmark::State& state) { keywordRank(state, std::nullopt, true, true); }
BENCHMARK(BM_KeywordRankWhileWriting)
    ->ArgName("rare0_common1_mixed2")
    ->DenseRange(0, 2)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

// Each tier's read of a query as the keyword ranking asks it (RecallIndex::matches with
// the store's kept counts), in microseconds: `slice_*`, `title_*`, `note_*`; beside each,
// `*_walk_*`: FTS5 walking, unscored, the rows that read chose to score (its bounded
// expression and first row), on the same reader: the floor of scoring those rows. With
// `writing` 1, a moment and a note are written before each query, as in
// KeywordRankWhileWriting.
void BM_TierReads(benchmark::State& state) {
  Corpus& c = corpus();
  std::mt19937_64 rng(7);
  std::map<std::string, std::vector<double>> times;
  CorpusWrites writes;
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    if (state.range(1) != 0) writes.once(c);
    // The match as the ranking builds it, its flood check asked of the store.
    const auto match = engine::Match::words(q, [&](const std::vector<std::string>& terms) {
      return c.store->recallTermDocumentsUpTo(engine::RecallTier::slice, terms, engine::Match::floodCeiling + 1);
    });
    for (auto tier : {engine::RecallTier::slice, engine::RecallTier::title, engine::RecallTier::note}) {
      const std::string name = store::RecallIndex::table(tier).substr(0, store::RecallIndex::table(tier).find('_'));
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(c.store->recallMatches(tier, match, 100, engine::TimeWindow::unbounded()));
      times[name].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      c.store->db().read([&](sql::Connection& db) {
        const auto bounded = store::RecallIndex::boundScoring(db, tier, match);
        const std::string t = store::RecallIndex::table(tier);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(db.scalar<std::int64_t>(
            "SELECT count(*) FROM " + t + " WHERE " + t + " MATCH ? AND rowid >= ?",
            {bounded.expression, bounded.lowestRowID.value_or(store::RecallIndex::anyRow)}));
        times[name + "_walk"].push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      });
    }
  }
  writes.undo(c);
  for (const auto& [name, v] : times) {
    state.counters[name + "_p50_us"] = percentile(v, 0.50);
    state.counters[name + "_p95_us"] = percentile(v, 0.95);
  }
}
BENCHMARK(BM_TierReads)
    ->ArgNames({"rare0_common1_mixed2", "writing"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

// The resident memory a store costs the process reading it, as the store grows: a
// store opened afresh and read by four threads at once, each with searches of every
// shape as the daemon's clients ask them, from before the open to after the reads
// (the store still open, as a daemon's stays), taken once the pool has been quiet for
// as long as its readers keep their pages past its budget and one more search has
// ended, as a daemon is between a user's bursts. On the corpus, and on a new store,
// in the same run:
//   corpus_growth_MB, new_store_growth_KB   each one's growth
//   per_1000_moments_KB                      the corpus's growth over the new store's,
//                                            per thousand of its moments
//   burst_growth_MB                          the corpus's growth just after the reads
long residentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct Growth {
  double burstKB = 0;  // just after the four threads' reads
  double quietKB = 0;  // after the quiet spell and one more search
};

Growth readGrowthKB(const std::string& truth, const std::string& frames) {
  ::malloc_trim(0);
  const long before = residentKB();
  auto opened = std::make_shared<store::EncryptedDataStore>(truth, frames, std::string("bench"));
  auto notes = std::make_shared<store::EncryptedNotesStore>(opened->data());
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      const auto engine = engine::KeywordEngine::standard(notes.get());
      std::mt19937_64 rng(100 + t);
      for (int i = 0; i < 150; ++i)
        benchmark::DoNotOptimize(engine.rank(queryOf(i % 3, rng), *opened, engine::TimeWindow::unbounded(), false, false));
    });
  for (auto& r : readers) r.join();
  Growth out;
  out.burstKB = static_cast<double>(residentKB() - before);
  std::this_thread::sleep_for(std::chrono::duration<double>(store::EncryptedQueue::truthReaderIdleReleaseSeconds + 1));
  {
    const auto engine = engine::KeywordEngine::standard(notes.get());
    std::mt19937_64 rng(99);
    benchmark::DoNotOptimize(engine.rank(queryOf(0, rng), *opened, engine::TimeWindow::unbounded(), false, false));
  }
  out.quietKB = static_cast<double>(residentKB() - before);
  return out;
}

void BM_StoreResidentAtScale(benchmark::State& state) {
  Corpus& c = corpus();
  Growth corpus;
  double freshKB = 0;
  for (auto _ : state) {
    corpus = readGrowthKB((c.dir / "truth.db").string(), (c.dir / "frames").string());
    const auto fresh = std::filesystem::temp_directory_path() / ("quorvan-bench-fresh-" + std::to_string(::getpid()));
    std::filesystem::remove_all(fresh);
    std::filesystem::create_directories(fresh);
    freshKB = readGrowthKB((fresh / "truth.db").string(), (fresh / "frames").string()).quietKB;
    std::filesystem::remove_all(fresh);
  }
  state.counters["corpus_growth_MB"] = corpus.quietKB / 1024;
  state.counters["burst_growth_MB"] = corpus.burstKB / 1024;
  state.counters["new_store_growth_KB"] = freshKB;
  state.counters["per_1000_moments_KB"] = (corpus.quietKB - freshKB) / (static_cast<double>(c.moments) / 1000);
  state.counters["moments"] = static_cast<double>(c.moments);
}
BENCHMARK(BM_StoreResidentAtScale)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The combined search's vocabulary check (KeywordEngine::contentWords) as a running
// daemon asks it: a write before each query (outside the timing) leaves no count
// remembered. Beside it, raw FTS5 counting the same words on the same reader, in the
// same run: `vocab_*` the vocabulary's full counts, `walk_*` the matched rows walked
// up to the first count that makes a stop word.
void BM_ContentWordsWhileWriting(benchmark::State& state) {
  Corpus& c = corpus();
  std::mt19937_64 rng(13);
  std::vector<double> micros, vocab, walk;
  CorpusWrites writes;
  auto engine = engine::KeywordEngine::standard(c.notes.get());
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    const auto words = engine::KeywordCorpus::tokenize(q);
    state.PauseTiming();
    writes.once(c);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto content = engine.contentWords(q, *c.store);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(content);
    c.store->db().read([&](sql::Connection& db) {
      const auto n = db.scalar<std::int64_t>("SELECT count(*) FROM slice_fts").value_or(0);
      std::int64_t stop = 0, above = n;  // the first count whose idf is no longer above the check's
      while (stop < above) {
        const auto mid = stop + (above - stop) / 2;
        const double idf = std::log(static_cast<double>(n - mid) + 0.5) - std::log(static_cast<double>(mid) + 0.5);
        if (idf > engine.coverageStopIDF) stop = mid + 1; else above = mid;
      }
      auto raw = [&](std::vector<double>& into, const std::string& sql, auto args) {
        const auto from = std::chrono::steady_clock::now();
        for (const auto& w : words) benchmark::DoNotOptimize(db.scalar<std::int64_t>(sql, args(w)));
        into.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from).count());
      };
      raw(vocab, "SELECT doc FROM slice_fts_vocab WHERE term = ?", [](const std::string& w) { return sql::Arguments{w}; });
      raw(walk, "SELECT count(*) FROM (SELECT 1 FROM slice_fts WHERE slice_fts MATCH ? LIMIT ?)",
          [&](const std::string& w) { return sql::Arguments{"\"" + w + "\"", stop}; });
    });
  }
  writes.undo(c);
  report(state, micros);
  state.counters["vocab_p50_us"] = percentile(vocab, 0.50);
  state.counters["vocab_p95_us"] = percentile(vocab, 0.95);
  state.counters["walk_p50_us"] = percentile(walk, 0.50);
  state.counters["walk_p95_us"] = percentile(walk, 0.95);
}
BENCHMARK(BM_ContentWordsWhileWriting)
    ->ArgName("rare0_common1_mixed2")
    ->DenseRange(0, 2)
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TermDocuments)->ArgName("rare0_common1_mixed2")->DenseRange(0, 2)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
