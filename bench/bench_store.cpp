// The encrypted store at a realistic volume: a month of moments (100,000 rows with
// their screen text and clean text) on a keyed WAL store. Reports the bulk load rate
// through the store's batch append (1,000 moments a transaction) beside the same rows
// written with plain engine calls (the floor under it), the rate of single appends
// through the store's real write path (one transaction each, FULL durability), the
// cost of opening the store (keying, WAL, the whole schema ladder), and p50/p95
// latencies of a moment read and of a one-day window read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include "QuorvanEngine/Distil/LedgerInvalidation.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace {

using namespace quorvan;
using engine::Instant;
using sql::Connection;
using Clock = std::chrono::steady_clock;

constexpr int kMonth = 100000;
constexpr double kStart = 1740787200.0;  // 2025-03-01T00:00:00Z
constexpr double kStep = 26.0;           // one moment every 26 s: ~3,300 a day, a month in total
const std::string kPass = "0123456789abcdef0123456789abcdef";

std::string screenText(int i) {
  std::string t = "Build " + std::to_string(i) + " passed on main; review the pull request for the store ";
  while (t.size() < 480) t += "and the reader pool with its WAL journal ";
  return t;
}

engine::Moment sampleMoment(std::int64_t id) {
  engine::Moment m;
  m.id = id;
  m.at = Instant(kStart + static_cast<double>(id) * kStep);
  m.window = {"org.mozilla.firefox", id % 7};
  m.sub = engine::Sub{engine::Sub::Url{"https://example.org/page/" + std::to_string(id % 500)}};
  m.app = "Firefox";
  m.bundleID = "org.mozilla.firefox";
  m.kind = engine::Moment::Kind::browser;
  m.title = "Page " + std::to_string(id % 500);
  m.dwellAttended = 26;
  m.focusState = engine::Moment::FocusState::focused;
  return m;
}

// One moment of the load: the moment, its screen text and, as the clean-text chore
// would leave it for most screens, the same text kept verbatim as its clean text.
store::EncryptedDataStore::AppendedMoment appended(std::int64_t id) {
  store::EncryptedDataStore::AppendedMoment a;
  a.moment = sampleMoment(id);
  a.text = screenText(static_cast<int>(id));
  a.clean = engine::CleanText{*a.text, true, std::nullopt};
  return a;
}

// Loads `count` moments from `first` through the store's batch append, 1,000 moments
// per transaction.
void bulkLoad(store::EncryptedDataStore& s, std::int64_t first, int count) {
  std::vector<store::EncryptedDataStore::AppendedMoment> batch;
  for (int done = 0; done < count; done += 1000) {
    batch.clear();
    for (int k = 0; k < 1000 && done + k < count; ++k) batch.push_back(appended(first + done + k));
    s.appendBatch(batch);
  }
}

struct Month {
  std::string dir, truth, frames;
  Month() {
    std::string base = (std::filesystem::temp_directory_path() / "quorvan-bench-store-XXXXXX").string();
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    dir = base;
    truth = dir + "/truth.db";
    frames = dir + "/frames";
    store::EncryptedDataStore s(truth, frames, kPass);
    bulkLoad(s, 1, kMonth);
  }
  ~Month() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Month& month() {
  static Month m;
  return m;
}

void percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

void BM_StoreBulkLoadMonth(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string base = (std::filesystem::temp_directory_path() / "quorvan-bench-load-XXXXXX").string();
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    {
      store::EncryptedDataStore s(base + "/truth.db", base + "/frames", kPass);
      state.ResumeTiming();
      bulkLoad(s, 1, kMonth);
      state.PauseTiming();
    }
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMonth);
}
BENCHMARK(BM_StoreBulkLoadMonth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the batch append: the same rows (moment with its indexes, full text,
// clean text) written with the engine's own calls on a keyed WAL file with the store's
// writer settings, without the store's owed lists, revision counter, recall index and
// triggers. What the batch append costs above this is the store's own work.
void BM_RawSQLCipherBulkLoadMonth(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string base = (std::filesystem::temp_directory_path() / "quorvan-bench-raw-XXXXXX").string();
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    {
      auto c = Connection::open(base + "/raw.db");
      c->key(kPass);
      c->execute("PRAGMA foreign_keys = ON");
      c->execute("PRAGMA cache_size = -16384");
      c->execute("PRAGMA wal_autocheckpoint = 10000");
      (void)c->scalar<std::string>("PRAGMA journal_mode = WAL");
      c->execute("PRAGMA synchronous = FULL");
      c->execute(
          "CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL, window TEXT NOT NULL, sub TEXT, "
          "app TEXT NOT NULL, bundle_id TEXT, kind TEXT NOT NULL, title TEXT NOT NULL, title_source TEXT NOT NULL, "
          "sequence TEXT, frame TEXT, route TEXT NOT NULL, dwell_attended INTEGER NOT NULL, "
          "dwell_ai INTEGER NOT NULL DEFAULT 0, dwell_active INTEGER NOT NULL DEFAULT 0, "
          "ai_proc INTEGER NOT NULL DEFAULT 0, session_id TEXT, focus_state TEXT NOT NULL, "
          "rev INTEGER NOT NULL DEFAULT 0, rect_x REAL, rect_y REAL, rect_w REAL, rect_h REAL);"
          "CREATE INDEX moment_window_sub ON moment(window, sub);"
          "CREATE INDEX moment_at ON moment(at);"
          "CREATE INDEX moment_sequence ON moment(sequence);"
          "CREATE INDEX moment_rev ON moment(rev);"
          "CREATE UNIQUE INDEX moment_live ON moment(focus_state) WHERE focus_state = 'live';"
          "CREATE INDEX moment_session ON moment(session_id) WHERE session_id IS NOT NULL;"
          "CREATE VIRTUAL TABLE moment_text USING fts5(text);"
          "CREATE TABLE moment_clean (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL)");
      state.ResumeTiming();
      for (int done = 0; done < kMonth; done += 1000) {
        c->transaction([&](Connection& w) {
          for (int k = 0; k < 1000; ++k) {
            const auto m = sampleMoment(1 + done + k);
            w.execute(
                "INSERT INTO moment (id, at, window, sub, app, bundle_id, kind, title, title_source, route, "
                "dwell_attended, focus_state, rev) VALUES (?, ?, ?, ?, ?, ?, 'browser', ?, 'raw', 'full', ?, "
                "'focused', ?)",
                {m.id, m.at.seconds, store::StoreColumns::enc(std::optional(m.window)), store::StoreColumns::enc(m.sub),
                 m.app, m.bundleID, m.title, m.dwellAttended, m.id + 1});
            const auto text = screenText(static_cast<int>(m.id));
            w.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {m.id, text});
            w.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, ?, 'verbatim')", {m.id, text});
          }
        });
      }
      state.PauseTiming();
    }
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMonth);
}
BENCHMARK(BM_RawSQLCipherBulkLoadMonth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreAppendOneTransactionEach(benchmark::State& state) {
  auto& m = month();
  store::EncryptedDataStore s(m.truth, m.frames, kPass);
  std::int64_t id = 10'000'000;
  for (auto _ : state) {
    const auto moment = sampleMoment(id);
    s.append(moment, screenText(static_cast<int>(id)), {"project:store"}, {});
    ++id;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["inserts_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreAppendOneTransactionEach)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StoreOpenMonth(benchmark::State& state) {
  auto& m = month();
  for (auto _ : state) {
    store::EncryptedDataStore s(m.truth, m.frames, kPass);
    benchmark::DoNotOptimize(s.setting("paused"));
  }
}
BENCHMARK(BM_StoreOpenMonth)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_StoreReadMoment(benchmark::State& state) {
  auto& m = month();
  store::EncryptedDataStore s(m.truth, m.frames, kPass);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> pick(1, kMonth);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(s.moment(pick(rng)));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  percentiles(state, micros);
}
BENCHMARK(BM_StoreReadMoment)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_StoreReadDayWindow(benchmark::State& state) {
  auto& m = month();
  store::EncryptedDataStore s(m.truth, m.frames, kPass);
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> day(0, 28);
  std::vector<double> micros;
  std::size_t rows = 0;
  for (auto _ : state) {
    const double from = kStart + day(rng) * 86400.0;
    const auto t0 = Clock::now();
    auto found = s.db().read([&](Connection& c) {
      return c.query("SELECT * FROM moment WHERE at >= ? AND at < ? ORDER BY at", {from, from + 86400.0});
    });
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    rows = found.size();
  }
  percentiles(state, micros);
  state.counters["rows_per_day"] = static_cast<double>(rows);
}
BENCHMARK(BM_StoreReadDayWindow)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
