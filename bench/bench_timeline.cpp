// Day-card reads, day cards, week views and banked day cubes of the encrypted store
// over a month of moments.
//
// The store is built once per process in a temporary folder: 30 local days of 600
// moments each (one every 90 s from 08:00, a third of them agent-session moments with
// refs, some in a meeting), written straight into the truth tables in one write so
// that the setup stays short. Every benchmark runs one call per repetition, so the
// reported p50 and p95 are per-call latencies.
#include <benchmark/benchmark.h>

#include "Percentiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace {

using quorvan::bench::percentile;
using quorvan::bench::withPercentiles;

using namespace quorvan;
using engine::Instant;

constexpr int kDays = 30;
constexpr int kPerDay = 600;
const char* const kZone = "Europe/Berlin";

std::string dayText(int i) {
  std::string d = std::to_string(i + 1);
  return "2026-06-" + (d.size() < 2 ? "0" + d : d);
}

struct MonthStore {
  std::filesystem::path dir;
  std::unique_ptr<store::EncryptedDataStore> store;
  engine::SystemTimeZone::ScopedOverride zone{kZone};

  MonthStore() {
    dir = std::filesystem::temp_directory_path() / ("quorvan-bench-timeline-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    store = std::make_unique<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                        std::string("bench passphrase"));
    const char* apps[] = {"Editor", "Browser", "Terminal", "Mail", "Chat", "Zoom"};
    std::mt19937 rng(7);
    store->db().write([&](sql::Connection& c) {
      std::int64_t id = 0;
      for (int d = 0; d < kDays; ++d) {
        double start = engine::WallClock::span(dayText(d))->start.seconds + 8 * 3600;
        for (int k = 0; k < kPerDay; ++k) {
          ++id;
          const char* app = apps[rng() % 6];
          std::string window = std::string("{\"bundle\":\"org.example.") + app + "\",\"number\":" +
                               std::to_string(rng() % 5) + "}";
          bool agent = k % 3 == 0;
          std::optional<std::string> sub, session, sequence;
          if (agent) {
            session = "s" + std::to_string(d) + "-" + std::to_string(k % 12);
            sub = "{\"agent\":{\"session\":\"" + *session + "\",\"tool\":\"codex\"}}";
          } else if (std::string(app) == "Browser") {
            sub = "{\"url\":{\"_0\":\"https:\\/\\/example.com\\/p" + std::to_string(rng() % 40) + "\"}}";
          }
          if (std::string(app) == "Zoom") sequence = "{\"meeting\":{\"app\":\"zoom\",\"id\":\"d" + std::to_string(d) + "\"}}";
          std::int64_t dwell = static_cast<std::int64_t>(rng() % 90);
          c.execute(
              "INSERT INTO moment (id, at, window, sub, app, bundle_id, kind, title, title_source, sequence, route, "
              "dwell_attended, dwell_ai, dwell_active, ai_proc, session_id, focus_state, rev) "
              "VALUES (?, ?, ?, ?, ?, ?, 'app', ?, 'raw', ?, 'full', ?, ?, ?, ?, ?, 'focused', ?)",
              {id, start + 90.0 * k, window, sub, app, std::string("org.example.") + app,
               std::string("doc ") + std::to_string(rng() % 25), sequence, dwell, agent ? dwell / 2 : 0, dwell,
               agent, session, id});
          if (agent) {
            c.execute("INSERT INTO moment_entity (moment, entity) VALUES (?, ?)",
                      {id, "session:codex:" + *session});
            if (k % 9 == 0) c.execute("INSERT INTO moment_entity (moment, entity) VALUES (?, ?)", {id, "parent:claude:p1"});
          }
        }
      }
      c.execute("UPDATE store_rev SET rev = ?", {id});
    });
  }
  ~MonthStore() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

MonthStore& month() {
  static MonthStore m;
  return m;
}

engine::DaySpan spanOf(int d) { return *engine::WallClock::span(dayText(d)); }

template <class F>
void perCall(benchmark::State& state, F&& call) {
  auto& m = month();
  int d = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(*m.store, d));
    d = (d + 1) % kDays;
  }
}

void BM_DayLedger(benchmark::State& state) {
  perCall(state, [](store::EncryptedDataStore& s, int d) {
    auto sp = spanOf(d);
    return s.dayLedger(sp.start, sp.end, 0).size();
  });
}
void BM_DayThreads(benchmark::State& state) {
  perCall(state, [](store::EncryptedDataStore& s, int d) {
    auto sp = spanOf(d);
    return s.dayThreads(sp.start, sp.end, 20).size();
  });
}
void BM_DayAgentThreads(benchmark::State& state) {
  perCall(state, [](store::EncryptedDataStore& s, int d) {
    auto sp = spanOf(d);
    return s.dayAgentThreads(sp.start, sp.end).size();
  });
}
void BM_DayAppTotals(benchmark::State& state) {
  perCall(state, [](store::EncryptedDataStore& s, int d) {
    auto sp = spanOf(d);
    return s.dayAppTotals(sp.start, sp.end).size();
  });
}
void BM_DaySamples(benchmark::State& state) {
  perCall(state, [](store::EncryptedDataStore& s, int d) {
    auto sp = spanOf(d);
    return s.daySamples(sp.start, sp.end).size();
  });
}
void BM_AttentionSamples(benchmark::State& state) {
  perCall(state, [](store::EncryptedDataStore& s, int d) {
    auto sp = spanOf(d);
    return s.attentionSamples(sp.start, sp.end).size();
  });
}

// A banked cube: two small reads, no presence arithmetic.
void BM_SettledDayCubeHit(benchmark::State& state) {
  auto& m = month();
  for (int d = 0; d < kDays; ++d) m.store->settledDayCube(dayText(d), kZone);
  perCall(state, [](store::EncryptedDataStore& s, int d) { return s.settledDayCube(dayText(d), kZone).size(); });
}

// A miss: the banked row is dropped first (outside the timing), then the day is read,
// computed and banked again.
void BM_SettledDayCubeMiss(benchmark::State& state) {
  auto& m = month();
  int d = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.store->db().write([&](sql::Connection& c) { c.execute("DELETE FROM day_hours WHERE day = ?", {dayText(d)}); });
    state.ResumeTiming();
    benchmark::DoNotOptimize(m.store->settledDayCube(dayText(d), kZone).size());
    d = (d + 1) % kDays;
  }
}

// The hours view of the whole month once every day is banked.
void BM_MonthOfBankedCubes(benchmark::State& state) {
  auto& m = month();
  for (int d = 0; d < kDays; ++d) m.store->settledDayCube(dayText(d), kZone);
  for (auto _ : state) {
    std::size_t n = 0;
    for (int d = 0; d < kDays; ++d) n += m.store->settledDayCube(dayText(d), kZone).size();
    benchmark::DoNotOptimize(n);
  }
}

// Every figure of a day card computed afresh: presence, the hours cube (its bank row is
// dropped outside the timing), stretches, attention and web time.
void BM_DayCardComputed(benchmark::State& state) {
  auto& m = month();
  int d = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.store->db().write([&](sql::Connection& c) { c.execute("DELETE FROM day_hours WHERE day = ?", {dayText(d)}); });
    state.ResumeTiming();
    auto sp = spanOf(d);
    std::size_t n = m.store->dayHoursByApp(sp.start, sp.end).size();
    n += m.store->settledDayCube(dayText(d), kZone).size();
    n += m.store->dayStretches(sp.start, sp.end).focus.size();
    n += static_cast<std::size_t>(m.store->dayAttention(sp.start, sp.end).aiSeconds);
    n += m.store->dayWeb(sp.start, sp.end).sites.size();
    benchmark::DoNotOptimize(n);
    d = (d + 1) % kDays;
  }
}

// The hours of a settled day card from the bank.
void BM_DayCardBanked(benchmark::State& state) {
  auto& m = month();
  for (int d = 0; d < kDays; ++d) m.store->settledDayCube(dayText(d), kZone);
  perCall(state, [](store::EncryptedDataStore& s, int d) { return s.settledDayCube(dayText(d), kZone).size(); });
}

// A week of hours by app: settled days from the bank, or every day computed.
void weekView(benchmark::State& state, bool settled) {
  auto& m = month();
  for (int d = 0; d < kDays; ++d) m.store->settledDayCube(dayText(d), kZone);
  std::optional<Instant> now;
  if (settled) now = engine::WallClock::span("2026-07-01")->start;
  int d = 0;
  for (auto _ : state) {
    auto week = m.store->spanHoursByApp(dayText(d), dayText(d + 6), kZone, now);
    benchmark::DoNotOptimize(week->apps.size());
    d = (d + 1) % (kDays - 6);
  }
}
void BM_WeekViewBanked(benchmark::State& state) { weekView(state, true); }
void BM_WeekViewComputed(benchmark::State& state) { weekView(state, false); }

BENCHMARK(BM_DayLedger)->Apply(withPercentiles);
BENCHMARK(BM_DayThreads)->Apply(withPercentiles);
BENCHMARK(BM_DayAgentThreads)->Apply(withPercentiles);
BENCHMARK(BM_DayAppTotals)->Apply(withPercentiles);
BENCHMARK(BM_DaySamples)->Apply(withPercentiles);
BENCHMARK(BM_AttentionSamples)->Apply(withPercentiles);
BENCHMARK(BM_SettledDayCubeHit)->Apply(withPercentiles);
BENCHMARK(BM_SettledDayCubeMiss)->Apply(withPercentiles);
BENCHMARK(BM_MonthOfBankedCubes)->Apply(withPercentiles);
BENCHMARK(BM_DayCardComputed)->Apply(withPercentiles);
BENCHMARK(BM_DayCardBanked)->Apply(withPercentiles);
BENCHMARK(BM_WeekViewBanked)->Apply(withPercentiles);
BENCHMARK(BM_WeekViewComputed)->Apply(withPercentiles);

}  // namespace
