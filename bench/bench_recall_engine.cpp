// Keyword recall and word priming over a realistic store: moments with titles and
// slices and notes whose words follow a Zipf law over a 50,000-word vocabulary, on a
// real encrypted store file.
//
// Scale: QUORVAN_BENCH_MOMENTS (default 100000) moments and QUORVAN_BENCH_NOTES
// (default 10000) notes; the headline run is 1000000 and 100000. Counters are the
// engine's own time per query (KeywordEngine::rank, three tier reads and the chapter
// lookup, through the store's reader pool) and per prime (PrimeWordLane::cards), as
// p50/p95/p99 in microseconds, for rare-word, common-word and mixed queries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"
#include "QuorvanEngineStore/RecallIndex.h"

namespace {

using namespace quorvan;

constexpr int kVocabulary = 50000;

std::int64_t fromEnv(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// Pronounceable distinct words: syllables from the word's rank.
std::string word(int rank) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "do", "gu",
                                    "be", "fi", "ho", "ja", "ku", "le", "mo", "ni", "po", "qu", "ri", "su"};
  std::string w;
  int i = rank;
  do {
    w += syllables[i % 24];
    i /= 24;
  } while (i > 0);
  return w;
}

struct Zipf {
  std::vector<double> cdf;
  Zipf() {
    cdf.resize(kVocabulary);
    double sum = 0;
    for (int r = 0; r < kVocabulary; ++r) cdf[r] = (sum += 1.0 / std::pow(r + 1, 1.07));
    for (auto& c : cdf) c /= sum;
  }
  int pick(std::mt19937_64& rng) const {
    std::uniform_real_distribution<double> u(0, 1);
    return static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
  }
  std::string text(std::mt19937_64& rng, int lo, int hi) const {
    std::uniform_int_distribution<int> len(lo, hi);
    std::string t;
    for (int i = len(rng); i > 0; --i) t += word(pick(rng)) + ' ';
    return t;
  }
};

struct Corpus {
  std::filesystem::path dir;
  std::unique_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<store::EncryptedNotesStore> notes;
  std::int64_t moments = 0;
};

Corpus& corpus() {
  static Corpus c = [] {
    Corpus out;
    out.moments = fromEnv("QUORVAN_BENCH_MOMENTS", 100000);
    const auto notes = fromEnv("QUORVAN_BENCH_NOTES", 10000);
    out.dir = std::filesystem::temp_directory_path() / ("quorvan-bench-engine-" + std::to_string(::getpid()));
    std::filesystem::remove_all(out.dir);
    std::filesystem::create_directories(out.dir);
    out.store = std::make_unique<store::EncryptedDataStore>((out.dir / "truth.db").string(),
                                                            (out.dir / "frames").string(), std::string("bench"));
    out.notes = std::make_shared<store::EncryptedNotesStore>(out.store->data());
    const Zipf zipf;
    std::mt19937_64 rng(42);
    const std::int64_t batch = 20000;
    for (std::int64_t start = 1; start <= out.moments; start += batch) {
      out.store->db().write([&](sql::Connection& db) {
        for (std::int64_t id = start; id < start + batch && id <= out.moments; ++id) {
          const std::string title = zipf.text(rng, 3, 8);
          db.execute(
              "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, "
              "focus_state) VALUES (?, ?, '{}', 'app', 'app', ?, 'raw', 'full', 0, 'focused')",
              {id, static_cast<double>(id * 30), title});
          db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {id, store::RecallIndex::body(title)});
          const int slices = 1 + static_cast<int>(rng() % 3);
          for (int s = 0; s < slices; ++s) {
            db.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)",
                       {store::RecallIndex::sliceRowID(id, s), store::RecallIndex::body(zipf.text(rng, 20, 60))});
          }
        }
      });
    }
    for (std::int64_t start = 0; start < notes; start += batch) {
      out.store->db().write([&](sql::Connection& db) {
        for (std::int64_t i = start; i < start + batch && i < notes; ++i) {
          db.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, '', 'bench', ?, 'note', '/')",
                     {zipf.text(rng, 15, 80), static_cast<double>(i)});
          store::RecallIndex::writeNote(db, db.lastInsertRowid());
        }
      });
    }
    return out;
  }();
  // The scratch store goes when the program ends.
  static const struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{c.dir};
  return c;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// 0: rare words (ranks past 5,000), 1: the commonest words (top 20), 2: one of each.
std::string queryOf(int shape, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> common(0, 19), rare(5000, kVocabulary - 1);
  switch (shape) {
    case 0: return word(rare(rng)) + " " + word(rare(rng));
    case 1: return word(common(rng)) + " " + word(common(rng));
    default: return word(common(rng)) + " " + word(rare(rng));
  }
}

void report(benchmark::State& state, const std::vector<double>& micros) {
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p95_us"] = percentile(micros, 0.95);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["moments"] = static_cast<double>(corpus().moments);
}

void BM_KeywordRank(benchmark::State& state) {
  Corpus& c = corpus();
  const auto engine = engine::KeywordEngine::standard(c.notes.get());
  std::mt19937_64 rng(7);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    const auto start = std::chrono::steady_clock::now();
    auto hits = engine.rank(q, *c.store, engine::TimeWindow::unbounded(), false, false);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(hits);
  }
  report(state, micros);
}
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
