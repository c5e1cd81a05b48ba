// The agents' reads through the gateway's dispatcher on a large encrypted store: the
// day view, a day card, an entity read (the commonest site, a rare file) and a meeting
// read, each one call per repetition so that p50 and p95 are per-call latencies.
//
// The store is made once per process in a temporary folder and removed at exit:
// QUORVAN_BENCH_MOMENTS moments (default 1,000,000), 800 a day from 08:00 one every
// 45 s, written straight into the truth tables: windows of six apps, browser moments on
// a handful of sites (github.com the commonest), editor moments on files, a third of
// them agent-session moments; ten chapters a day with subjects and links; the entity
// rows with their names and figures; and a meeting on every tenth day, its lines
// written through the store's own write path.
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

#include "QuorvanDaemon/Gateway/GatewayDoors.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"

namespace {

using quorvan::bench::percentile;
using quorvan::bench::withPercentiles;

using namespace quorvan;
using engine::Instant;

constexpr int kPerDay = 800;
constexpr int kChaptersPerDay = 10;
constexpr int kMeetingEvery = 10;
constexpr int kLinesPerMeeting = 120;
const char* const kZone = "Europe/Berlin";

std::int64_t fromEnv(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

std::string dayText(int i) {
  auto start = engine::WallClock::span("2022-01-03")->start.seconds;
  return engine::WallClock::dayString(Instant(start + 86400.0 * i + 43200));
}

struct BigStore {
  std::filesystem::path dir;
  std::shared_ptr<store::EncryptedDataStore> store;
  engine::SystemTimeZone::ScopedOverride zone{kZone};
  int days = 0;
  std::vector<std::string> meetings;
  std::unique_ptr<daemon::GatewayDoors> doors;

  BigStore() {
    const auto moments = fromEnv("QUORVAN_BENCH_MOMENTS", 1000000);
    days = static_cast<int>((moments + kPerDay - 1) / kPerDay);
    dir = std::filesystem::temp_directory_path() / ("quorvan-bench-gateway-reads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                        std::string("bench passphrase"));
    const char* apps[] = {"Editor", "Browser", "Terminal", "Mail", "Chat", "Zoom"};
    const char* sites[] = {"github.com", "github.com", "github.com", "docs.example.org", "news.example.com",
                           "mail.example.com", "wiki.example.net", "tracker.example.io"};
    std::mt19937 rng(7);
    std::int64_t id = 0;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> stats;  // entity -> visits, dwell
    for (int d0 = 0; d0 < days; d0 += 50) {
      store->db().write([&](sql::Connection& c) {
        for (int d = d0; d < std::min(days, d0 + 50); ++d) {
          const double start = engine::WallClock::span(dayText(d))->start.seconds + 8 * 3600;
          const int perDay = static_cast<int>(std::min<std::int64_t>(kPerDay, moments - id));
          for (int k = 0; k < perDay; ++k) {
            ++id;
            const std::string app = apps[rng() % 6];
            const std::string window = "{\"bundle\":\"org.example." + app + "\",\"number\":" +
                                       std::to_string(rng() % 5) + "}";
            const bool agent = app == "Terminal" || k % 3 == 0;
            std::optional<std::string> sub, session, sequence;
            std::vector<std::string> refs;
            if (agent) {
              session = "s" + std::to_string(d) + "-" + std::to_string(k % 12);
              sub = "{\"agent\":{\"session\":\"" + *session + "\",\"tool\":\"codex\"}}";
              refs.push_back("session:codex:" + *session);
            } else if (app == "Browser") {
              const std::string site = sites[rng() % 8];
              sub = "{\"url\":{\"_0\":\"https:\\/\\/" + site + "\\/p" + std::to_string(rng() % 40) + "\"}}";
              refs.push_back("site:" + site);
            } else if (app == "Editor") {
              refs.push_back("file:/src/module" + std::to_string(rng() % 400) + ".cpp");
            }
            if (app == "Zoom") sequence = "{\"meeting\":{\"app\":\"zoom\",\"id\":\"d" + std::to_string(d) + "\"}}";
            const std::int64_t dwell = static_cast<std::int64_t>(rng() % 90);
            c.execute(
                "INSERT INTO moment (id, at, window, sub, app, bundle_id, kind, title, title_source, sequence, route, "
                "dwell_attended, dwell_ai, dwell_active, ai_proc, session_id, focus_state, rev) "
                "VALUES (?, ?, ?, ?, ?, ?, 'app', ?, 'raw', ?, 'full', ?, ?, ?, ?, ?, 'focused', ?)",
                {id, start + 45.0 * k, window, sub, app, "org.example." + app,
                 "doc " + std::to_string(rng() % 25), sequence, dwell, agent ? dwell / 2 : 0, dwell, agent, session,
                 id});
            for (const auto& ref : refs) {
              c.execute("INSERT INTO moment_entity (moment, entity, at) VALUES (?, ?, ?)", {id, ref, start + 45.0 * k});
              auto& s = stats[ref];
              ++s.first;
              s.second += dwell;
            }
          }
          // Ten chapters a day over the day's moments, each naming the sites and files it held.
          const std::int64_t first = id - perDay + 1;
          for (int ch = 0; ch < kChaptersPerDay && perDay > 0; ++ch) {
            const std::string cid = "ch:" + std::to_string(d) + "-" + std::to_string(ch);
            const std::int64_t lo = first + perDay * ch / kChaptersPerDay;
            const std::int64_t hi = first + perDay * (ch + 1) / kChaptersPerDay - 1;
            c.execute(
                "INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, dwell) VALUES "
                "(?, ?, ?, ?, 1, ?, ?, ?)",
                {cid, std::string(ch == 4 ? "meeting" : "work"), start + 45.0 * static_cast<double>(lo - first),
                 start + 45.0 * static_cast<double>(hi - first) + 30, "Chapter " + std::to_string(ch),
                 std::string("titled"), (hi - lo) * 30});
            c.execute("INSERT INTO chapter_moment (chapter, moment) SELECT ?, id FROM moment WHERE id BETWEEN ? AND ?",
                      {cid, lo, hi});
            c.execute(
                "INSERT INTO chapter_subject (chapter, subject, dwell) SELECT ?, entity, COUNT(*) * 30 FROM "
                "moment_entity WHERE moment BETWEEN ? AND ? GROUP BY entity",
                {cid, lo, hi});
            c.execute(
                "INSERT OR IGNORE INTO chapter_link (chapter, entity, start) SELECT ?, entity, ? FROM moment_entity "
                "WHERE moment BETWEEN ? AND ?",
                {cid, start + 45.0 * static_cast<double>(lo - first), lo, hi});
          }
        }
      });
    }
    store->db().write([&](sql::Connection& c) {
      for (const auto& [ref, s] : stats) {
        const auto colon = ref.find(':');
        const std::string kind = ref.substr(0, colon), name = ref.substr(colon + 1);
        c.execute("INSERT OR IGNORE INTO entity (id, kind, name) VALUES (?, ?, ?)", {ref, kind, name});
        c.execute("INSERT INTO entity_name (name, entity) VALUES (?, ?)", {name, ref});
        c.execute("INSERT OR REPLACE INTO entity_stat (entity, visits, in_degree, dwell) VALUES (?, ?, 0, ?)",
                  {ref, s.first, s.second});
      }
      c.execute("UPDATE store_rev SET rev = ?", {id});
    });
    // Meetings through the store's own write path.
    for (int d = 0; d < days; d += kMeetingEvery) {
      const std::string key = "zoom-" + dayText(d);
      const double at = engine::WallClock::span(dayText(d))->start.seconds + 11 * 3600;
      for (int line = 0; line < kLinesPerMeeting; ++line) {
        store->putUtterance(key, "line " + std::to_string(line) + " about the roadmap and the release plan",
                            line % 2 ? "them" : "me", std::nullopt, Instant(at + 10.0 * line), 0);
      }
      meetings.push_back(key);
    }
    store->refreshMeetingRows(meetings);

    daemon::GatewayRead read;
    read.reader = store;
    read.notesReader = store->notesStore();
    read.sessions = store->sessions();
    doors = std::make_unique<daemon::GatewayDoors>(daemon::GatewayDoors{
        std::move(read), std::nullopt, std::nullopt,
        [](const wire::ControlRequest&) { return wire::GatewayResponse::failure("no recovery here"); },
        daemon::GatewayDiagnostic(std::make_shared<daemon::ClientLineBudget>(20, 40, 1),
                                  [](std::string_view, const std::function<std::string()>&) {}, [] { return 0.0; }),
        [] { return engine::WallClock::now(); }});
  }
  ~BigStore() {
    doors.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

BigStore& big() {
  static BigStore b;
  return b;
}

// One request per repetition; a reply that is not the expected case fails the run.
template <class Make>
void perRead(benchmark::State& state, Make&& make, std::string_view expected) {
  auto& b = big();
  int i = 0;
  for (auto _ : state) {
    auto reply = b.doors->handle(make(b, i++));
    if (reply.caseName() != expected) {
      state.SkipWithError(("unexpected reply: " + wire::GatewayResponse::payload(reply)).c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

void BM_GatewayDayView(benchmark::State& state) {
  perRead(state, [](BigStore& b, int i) { return wire::GatewayRequest(wire::ReadRequest::GetDay{dayText((i * 37) % b.days)}); },
          "text");
}
void BM_GatewayDayCard(benchmark::State& state) {
  perRead(state, [](BigStore& b, int i) { return wire::GatewayRequest(wire::ReadRequest::DayCard{dayText((i * 37) % b.days)}); },
          "text");
}
void BM_GatewayEntityCommonSite(benchmark::State& state) {
  perRead(state, [](BigStore&, int) { return wire::GatewayRequest(wire::ReadRequest::GetEntity{"github.com"}); }, "text");
}
void BM_GatewayEntityRareFile(benchmark::State& state) {
  perRead(state, [](BigStore&, int i) {
    return wire::GatewayRequest(wire::ReadRequest::GetEntity{"module" + std::to_string((i * 13) % 400) + ".cpp"});
  }, "text");
}
void BM_GatewayMeetingRead(benchmark::State& state) {
  perRead(state, [](BigStore& b, int i) {
    wire::ReadRequest::MeetingGet get;
    get.id = b.meetings[static_cast<std::size_t>(i * 7) % b.meetings.size()];
    return wire::GatewayRequest(get);
  }, "text");
}

BENCHMARK(BM_GatewayDayView)->Apply(withPercentiles);
BENCHMARK(BM_GatewayDayCard)->Apply(withPercentiles);
BENCHMARK(BM_GatewayEntityCommonSite)->Apply(withPercentiles);
BENCHMARK(BM_GatewayEntityRareFile)->Apply(withPercentiles);
BENCHMARK(BM_GatewayMeetingRead)->Apply(withPercentiles);

}  // namespace
