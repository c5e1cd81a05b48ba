// The browse index of recall on a real encrypted store file: a full build of the
// moment kind, a delta apply of 100 changed moments, and browse queries with 1, 3
// and 6 facets (words, type, scope, filter keys), as p50/p95/p99 in microseconds.
//
// Scale: QUORVAN_BENCH_BROWSE_ROWS (default 100000) rows per kind; the headline run
// is 1000000. Words follow a Zipf law over 50,000 words; every row carries one of 8
// types, one of 40 scopes and two filter keys, which narrow only over notes (see
// benchKind).
// Goals: a delta apply under 20 ms, a browse query p95 under 15 ms. Baselines in the
// same run: raw_p50_us, the same rows and postings written by plain statements (one
// per row), commit_p50_us, one row in one durable transaction (the disk's floor), and
// read_p95_us, the store's read of the query's lists and page alone. cpu_p95_us and
// read_cpu_p95_us are the same two on the thread's own CPU clock: on a shared machine
// the wall-clock tail is mostly time spent waiting for a core. The delta apply gives
// cpu_p50_us and raw_cpu_p50_us the same way (the disk's syncs are not on that clock).
// With QUORVAN_BENCH_BROWSE_QUERIES set, each query's words, times, lists read and
// total go to stderr, to see which queries make the tail.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"

namespace {

using namespace quorvan;
using namespace quorvan::recall;

std::int64_t rowsFromEnv() {
  const char* v = std::getenv("QUORVAN_BENCH_BROWSE_ROWS");
  return v && *v ? std::atoll(v) : 100000;
}

// QUORVAN_BENCH_BROWSE_KIND=memory runs the same rows as notes. Moments fold to one
// row a moment without type, scope or filters, so over them the 3 and 6 facet queries
// match nothing (and page through every hit looking for a fit); notes keep their
// facets, which then narrow for real.
TextKind benchKind() {
  const char* v = std::getenv("QUORVAN_BENCH_BROWSE_KIND");
  return v && std::string(v) == "memory" ? TextKind::memory : TextKind::moment;
}
TextKey benchKey(std::int64_t id) { return benchKind() == TextKind::memory ? TextKey::memory(id) : TextKey::moment(id); }

std::string word(int rank) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "do", "gu",
                                    "be", "fi", "ho", "ja", "ku", "le", "mo", "ni", "po", "qu", "ri", "su"};
  std::string w;
  do {
    w += syllables[rank % 24];
    rank /= 24;
  } while (rank > 0);
  return w;
}

struct Zipf {
  std::vector<double> cdf = std::vector<double>(50000);
  Zipf() {
    double sum = 0;
    for (std::size_t r = 0; r < cdf.size(); ++r) cdf[r] = (sum += 1.0 / std::pow(static_cast<double>(r + 1), 1.07));
    for (auto& c : cdf) c /= sum;
  }
  std::string text(std::mt19937_64& rng, int lo, int hi) const {
    std::uniform_int_distribution<int> len(lo, hi);
    std::uniform_real_distribution<double> u(0, 1);
    std::string t;
    for (int i = len(rng); i > 0; --i) {
      t += word(static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin())) + ' ';
    }
    return t;
  }
};

TextRow makeRow(std::int64_t id, std::mt19937_64& rng, const Zipf& zipf) {
  NoteFilters f{{"status", FilterValue::string(rng() % 3 ? "open" : "done")},
                {"rev", FilterValue::number(static_cast<double>(rng() % 20))}};
  return TextRow(std::to_string(id), benchKind(), "type" + std::to_string(rng() % 8),
                 "/area" + std::to_string(rng() % 5) + "/p" + std::to_string(rng() % 8), zipf.text(rng, 3, 8),
                 zipf.text(rng, 20, 60), engine::Instant(static_cast<double>(id * 30)), std::nullopt, std::move(f));
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<store::EncryptedDataStore> data;
  std::unique_ptr<EncryptedBrowseStore> store;
  std::map<TextKey, std::vector<TextRow>> rows;
  BrowseDirectory directory;
  double buildSeconds = 0;
  double directoryHeapMiB = 0;
  double buildPeakMiB = 0;
  std::int64_t next = 0;
  ~Fixture() {
    store.reset();
    data.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// The process's resident memory now, and its high-water mark, in KiB.
double residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6);
  }
  return 0;
}
double peakResidentKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss);
}

Fixture& fixture() {
  static const std::unique_ptr<Fixture> f = [] {
    auto owned = std::make_unique<Fixture>();
    Fixture& out = *owned;
    out.dir = std::filesystem::temp_directory_path() / ("quorvan-bench-browse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out.dir);
    out.data = std::make_unique<store::EncryptedDataStore>((out.dir / "truth.db").string(), std::nullopt,
                                                           std::string("bench"));
    out.store = std::make_unique<EncryptedBrowseStore>(*out.data);
    const Zipf zipf;
    std::mt19937_64 rng(42);
    const auto n = rowsFromEnv();
    for (std::int64_t id = 1; id <= n; ++id) out.rows[benchKey(id)] = {makeRow(id, rng, zipf)};
    out.next = n + 1;
    const auto heapBefore = static_cast<double>(mallinfo2().uordblks);
    const auto residentBefore = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    out.directory = BrowseIndex::build(MapTextRowSource(out.rows), benchKind(), *out.store, false);
    out.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.directoryHeapMiB = (static_cast<double>(mallinfo2().uordblks) - heapBefore) / (1024.0 * 1024.0);
    out.buildPeakMiB = (peakResidentKiB() - residentBefore) / 1024.0;
    return owned;
  }();
  return *f;
}

double threadMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double p95(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  return us.empty() ? 0 : us[std::min(us.size() - 1, us.size() * 95 / 100)];
}

void percentiles(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_BrowseFullBuild(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.directory.generation);
  state.counters["rows"] = static_cast<double>(f.directory.slots.size());
  state.counters["build_s"] = f.buildSeconds;
  // What the built directory keeps on the heap once the build's own lists are gone.
  state.counters["directory_heap_mib"] = f.directoryHeapMiB;
  // How far the build raised the process's resident high-water mark above where it was.
  state.counters["build_peak_mib"] = f.buildPeakMiB;
  // The tables' sizes (a scan of every page: only when asked for).
  if (std::getenv("QUORVAN_BENCH_BROWSE_SIZES")) {
    for (const auto& t : f.store->browseTableBytes()) {
      state.counters[t.table + "_mib"] = static_cast<double>(t.bytes) / (1024.0 * 1024.0);
      state.counters[t.table + "_rows"] = static_cast<double>(t.rows);
    }
  }
}
BENCHMARK(BM_BrowseFullBuild)->Iterations(1);

// 100 keys per apply: 50 changed moments and 50 new ones.
// `pairs` changed moments and as many new ones, as one pass would hand them.
void changeKeys(Fixture& f, std::mt19937_64& rng, const Zipf& zipf, int pairs,
                std::map<TextKey, std::vector<TextRow>>& changed, std::vector<TextKey>& keys) {
  for (int i = 0; i < pairs; ++i) {
    const auto id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(f.next - 1));
    keys.push_back(benchKey(id));
    changed[keys.back()] = {makeRow(id, rng, zipf)};
    keys.push_back(benchKey(f.next));
    changed[keys.back()] = {makeRow(f.next, rng, zipf)};
    ++f.next;
  }
}

void BM_BrowseDeltaApply100(benchmark::State& state) {
  auto& f = fixture();
  const Zipf zipf;
  std::mt19937_64 rng(7);
  std::vector<double> us, rawUs, commitUs, cpuUs, rawCpuUs;
  std::vector<char> raw;  // one entry per raw row written so far
  for (auto _ : state) {
    std::map<TextKey, std::vector<TextRow>> changed;
    std::vector<TextKey> keys;
    changeKeys(f, rng, zipf, 50, changed, keys);
    auto start = std::chrono::steady_clock::now();
    auto cpu = threadMicros();
    f.directory = BrowseIndex::apply(changed, keys, benchKind(), std::move(f.directory), *f.store);
    cpuUs.push_back(threadMicros() - cpu);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // The baseline: the same rows and postings written by plain statements in one
    // transaction of the same store, under a kind of their own (no directory, no
    // replaced rows to find).
    start = std::chrono::steady_clock::now();
    cpu = threadMicros();
    f.data->db().write([&](sql::Connection& db) {
      auto rid = static_cast<std::int64_t>(raw.size());
      for (const auto& [key, rows] : changed) {
        for (const auto& r : rows) {
          db.execute("INSERT OR REPLACE INTO browse_row (kind, rid, id, type, scope, title, text, at, parent, filters) "
                     "VALUES ('bench~raw', ?, ?, ?, ?, ?, ?, ?, NULL, NULL)",
                     {++rid, r.id, r.type, r.scope, r.title, r.text, r.at.seconds});
          std::set<std::string> seen(r.words.begin(), r.words.end());
          for (const auto& w : seen) {
            db.execute("INSERT OR REPLACE INTO browse_delta (kind, term, rid) VALUES ('bench~raw', ?, ?)", {w, rid});
          }
        }
      }
      raw.resize(static_cast<std::size_t>(rid));
    });
    rawCpuUs.push_back(threadMicros() - cpu);
    rawUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // The floor of any durable write on this disk: one row, one commit.
    start = std::chrono::steady_clock::now();
    f.data->db().write([&](sql::Connection& db) {
      db.execute("INSERT OR REPLACE INTO browse_gen (kind, gen) VALUES ('bench~floor', ?)",
                 {static_cast<std::int64_t>(us.size())});
    });
    commitUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  percentiles(state, us);
  std::sort(rawUs.begin(), rawUs.end());
  state.counters["raw_p50_us"] = rawUs[rawUs.size() / 2];
  std::sort(commitUs.begin(), commitUs.end());
  state.counters["commit_p50_us"] = commitUs[commitUs.size() / 2];
  std::sort(cpuUs.begin(), cpuUs.end());
  state.counters["cpu_p50_us"] = cpuUs[cpuUs.size() / 2];
  std::sort(rawCpuUs.begin(), rawCpuUs.end());
  state.counters["raw_cpu_p50_us"] = rawCpuUs[rawCpuUs.size() / 2];
}
BENCHMARK(BM_BrowseDeltaApply100)->Iterations(20)->Unit(benchmark::kMillisecond);

// One publishing pass over a large kind: the copy of the published directory that
// the pass makes, then the apply of 300 keys to it (150 changed moments, 150 new
// ones), the published one kept alive beside it as its readers keep it. copy_p50_us
// and apply_p50_us are the two steps, p50_us both; extra_heap_mib is what the new
// directory adds to the heap while the old one still lives (malloc's own count),
// old_resident_mib the old directory's residentBytes. The baseline, flat_copy_p50_us,
// copies the same slots, codes and keys as plain vectors and a map: what a pass cost
// while the directory held them so. Run it at QUORVAN_BENCH_BROWSE_ROWS=250000.
void BM_BrowsePassCopyApply300(benchmark::State& state) {
  auto& f = fixture();
  const Zipf zipf;
  std::mt19937_64 rng(13);
  std::vector<double> us, copyUs, applyUs, flatUs, heap;
  const std::vector<BrowseSlot> flatSlots(f.directory.slots.begin(), f.directory.slots.end());
  const std::vector<BrowseCodes> flatCodes(f.directory.codes.begin(), f.directory.codes.end());
  const std::map<TextKey, std::vector<std::int64_t>> flatKeys(f.directory.ridsOfKey.begin(),
                                                              f.directory.ridsOfKey.end());
  for (auto _ : state) {
    std::map<TextKey, std::vector<TextRow>> changed;
    std::vector<TextKey> keys;
    changeKeys(f, rng, zipf, 150, changed, keys);
    const auto heapBefore = static_cast<double>(mallinfo2().uordblks);
    auto start = std::chrono::steady_clock::now();
    BrowseDirectory current = f.directory;
    const auto copied = std::chrono::steady_clock::now();
    auto applied = BrowseIndex::apply(changed, keys, benchKind(), std::move(current), *f.store);
    const auto done = std::chrono::steady_clock::now();
    heap.push_back(static_cast<double>(mallinfo2().uordblks) - heapBefore);
    copyUs.push_back(std::chrono::duration<double, std::micro>(copied - start).count());
    applyUs.push_back(std::chrono::duration<double, std::micro>(done - copied).count());
    us.push_back(std::chrono::duration<double, std::micro>(done - start).count());
    state.counters["old_resident_mib"] = static_cast<double>(f.directory.residentBytes()) / (1024.0 * 1024.0);
    f.directory = std::move(applied);
    start = std::chrono::steady_clock::now();
    {
      auto slots = flatSlots;
      auto codes = flatCodes;
      auto keysCopy = flatKeys;
      benchmark::DoNotOptimize(slots.data());
      benchmark::DoNotOptimize(codes.data());
      benchmark::DoNotOptimize(keysCopy.size());
    }
    flatUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  percentiles(state, us);
  std::sort(copyUs.begin(), copyUs.end());
  std::sort(applyUs.begin(), applyUs.end());
  std::sort(flatUs.begin(), flatUs.end());
  std::sort(heap.begin(), heap.end());
  state.counters["copy_p50_us"] = copyUs[copyUs.size() / 2];
  state.counters["apply_p50_us"] = applyUs[applyUs.size() / 2];
  state.counters["flat_copy_p50_us"] = flatUs[flatUs.size() / 2];
  state.counters["extra_heap_mib"] = heap[heap.size() / 2] / (1024.0 * 1024.0);
  state.counters["rows"] = static_cast<double>(f.directory.slots.size());
}
BENCHMARK(BM_BrowsePassCopyApply300)->Iterations(20)->Unit(benchmark::kMillisecond);

// A store that keeps nothing: the directory's own share of a pass, without the disk.
class NoBrowseStore final : public BrowseStore {
 public:
  std::int64_t browseReplace(const std::string&, const std::vector<BrowseRowRecord>&,
                             const std::vector<BrowseTermBlob>&) override {
    return ++generation;
  }
  std::int64_t browseRepublish(const std::string&, const std::vector<BrowseRowRecord>&,
                               const std::vector<BrowseTermBlob>&) override {
    return ++generation;
  }
  void browseStageBegin(const std::string&) override {}
  void browseStage(const std::string&, std::span<const BrowseRowRecord>, std::span<const BrowseTermBlob>) override {}
  std::int64_t browsePromote(const std::string&) override { return ++generation; }
  void browseRetire(const std::string&) override {}
  std::int64_t browseAppend(const std::string&, const std::vector<BrowseRowRecord>&, const std::vector<BrowsePosting>&,
                            const std::vector<std::int64_t>&) override {
    return ++generation;
  }
  BrowseRange browseRange(const std::string&, const std::string&) override { return {}; }
  BrowseFetched browseFetch(const std::string&, const std::vector<std::int64_t>&) override { return {}; }
  BrowseCounted browseCounted(const std::string&, const std::vector<std::string>&, const Page&) override { return {}; }
  std::int64_t generation = 0;
};

// The same pass as BM_BrowsePassCopyApply300 with a store that keeps nothing: the
// directory's copy and apply alone, on the thread's CPU clock (cpu_p50_us) and the
// wall clock. Each pass starts again from the published directory, which stays as it is.
void BM_BrowsePassDirectory300(benchmark::State& state) {
  auto& f = fixture();
  const Zipf zipf;
  std::mt19937_64 rng(17);
  NoBrowseStore none;
  std::vector<double> us, cpuUs, heap;
  for (auto _ : state) {
    std::map<TextKey, std::vector<TextRow>> changed;
    std::vector<TextKey> keys;
    for (std::int64_t i = 0; i < 150; ++i) {
      const auto id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(f.next - 1));
      keys.push_back(benchKey(id));
      changed[keys.back()] = {makeRow(id, rng, zipf)};
      keys.push_back(benchKey(f.next + i));
      changed[keys.back()] = {makeRow(f.next + i, rng, zipf)};
    }
    const auto heapBefore = static_cast<double>(mallinfo2().uordblks);
    const auto start = std::chrono::steady_clock::now();
    const auto cpu = threadMicros();
    BrowseDirectory current = f.directory;
    auto applied = BrowseIndex::apply(changed, keys, benchKind(), std::move(current), none);
    cpuUs.push_back(threadMicros() - cpu);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    heap.push_back(static_cast<double>(mallinfo2().uordblks) - heapBefore);
    benchmark::DoNotOptimize(applied.generation);
  }
  percentiles(state, us);
  std::sort(cpuUs.begin(), cpuUs.end());
  std::sort(heap.begin(), heap.end());
  state.counters["cpu_p50_us"] = cpuUs[cpuUs.size() / 2];
  state.counters["extra_heap_mib"] = heap[heap.size() / 2] / (1024.0 * 1024.0);
}
BENCHMARK(BM_BrowsePassDirectory300)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BrowseQuery(benchmark::State& state) {
  auto& f = fixture();
  const int facets = static_cast<int>(state.range(0));
  std::mt19937_64 rng(11);
  const Zipf zipf;
  std::vector<double> us, readUs, cpuUs, readCpuUs;
  for (auto _ : state) {
    // A common word (rank 0..200) so the query has real work to do.
    const std::string w1 = word(static_cast<int>(rng() % 200));
    const std::string w2 = word(static_cast<int>(rng() % 2000));
    std::string term = w1;
    std::optional<std::string> type;
    std::vector<std::string> scopes;
    BrowseIndex::Picks picks;
    if (facets >= 3) {
      type = "type" + std::to_string(rng() % 8);
      scopes = {"/area" + std::to_string(rng() % 5)};
    }
    if (facets >= 6) {
      term += " " + w2;
      picks["status"] = {FilterValue::string("open")};
      picks["rev"] = {FilterValue::number(static_cast<double>(rng() % 20)), FilterValue::number(3)};
    }
    auto cpu = threadMicros();
    auto start = std::chrono::steady_clock::now();
    auto answer = BrowseIndex::query(term, benchKind(), f.directory, *f.store, type, scopes, picks, 50, 0,
                                     BrowseDrift::none, BrowseOrder::newest);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    cpuUs.push_back(threadMicros() - cpu);
    benchmark::DoNotOptimize(answer.total);
    if (std::getenv("QUORVAN_BENCH_BROWSE_QUERIES")) {
      std::fprintf(stderr, "query facets=%d term='%s' us=%.0f cpu_us=%.0f lists=%lld total=%lld\n", facets,
                   term.c_str(), us.back(), cpuUs.back(), static_cast<long long>(answer.termsRead),
                   static_cast<long long>(answer.total));
    }
    // The baseline: the store's read of the same words' lists and of the same page,
    // without matching or counting.
    cpu = threadMicros();
    start = std::chrono::steady_clock::now();
    auto read = f.store->browseCounted(std::string(engine::TextKinds::rawValue(benchKind())), BrowseIndex::needles(term), [&](std::int64_t, const auto&) {
      return answer.page;
    });
    readUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    readCpuUs.push_back(threadMicros() - cpu);
    benchmark::DoNotOptimize(read.rows);
  }
  percentiles(state, us);
  state.counters["cpu_p95_us"] = p95(cpuUs);
  state.counters["read_cpu_p95_us"] = p95(readCpuUs);
  std::sort(readUs.begin(), readUs.end());
  state.counters["read_p50_us"] = readUs[readUs.size() / 2];
  state.counters["read_p95_us"] = readUs[std::min(readUs.size() - 1, readUs.size() * 95 / 100)];
  state.counters["read_p99_us"] = readUs[std::min(readUs.size() - 1, readUs.size() * 99 / 100)];
}
BENCHMARK(BM_BrowseQuery)->ArgName("facets")->Arg(1)->Arg(3)->Arg(6)->Iterations(100)->Unit(benchmark::kMicrosecond);

void monotonicMark(const char* what) {
  if (!std::getenv("QUORVAN_BENCH_BROWSE_MARKS")) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::fprintf(stderr, "%s %lld.%09ld\n", what, static_cast<long long>(t.tv_sec), t.tv_nsec);
}

// The first query of each two-letter prefix (one facet), then the same queries again:
// a prefix meets about 2,000 words and megabytes of lists, and its first read is the
// tail of the query benchmark. first_* are the first reads, again_* the repeats, as
// p50 and max of the 24 prefixes; *_cpu_* on the thread's CPU clock. Run it alone
// (--benchmark_filter=FirstTouch) for true first reads: the query benchmark reads
// the same prefixes. With QUORVAN_BENCH_BROWSE_MARKS set, the first pass's start and
// end on CLOCK_MONOTONIC go to stderr, to cut a profile (perf record -k monotonic).
void BM_BrowseFirstTouch(benchmark::State& state) {
  auto& f = fixture();
  std::vector<double> firstUs, firstCpuUs, againUs, againCpuUs;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0) monotonicMark("first-touch-start");
      if (pass == 1) monotonicMark("first-touch-end");
      for (int s = 0; s < 24; ++s) {
        const std::string prefix = word(s);
        auto cpu = threadMicros();
        auto start = std::chrono::steady_clock::now();
        auto answer = BrowseIndex::query(prefix, benchKind(), f.directory, *f.store, std::nullopt, {}, {}, 50, 0,
                                         BrowseDrift::none, BrowseOrder::newest);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        const double cpuUs = threadMicros() - cpu;
        benchmark::DoNotOptimize(answer.total);
        (pass == 0 ? firstUs : againUs).push_back(us);
        (pass == 0 ? firstCpuUs : againCpuUs).push_back(cpuUs);
      }
    }
  }
  const auto put = [&](const char* name, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    state.counters[std::string(name) + "_p50_us"] = v[v.size() / 2];
    state.counters[std::string(name) + "_max_us"] = v.back();
  };
  put("first", firstUs);
  put("first_cpu", firstCpuUs);
  put("again", againUs);
  put("again_cpu", againCpuUs);
}
BENCHMARK(BM_BrowseFirstTouch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
