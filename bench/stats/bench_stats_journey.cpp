// The Stats dashboard and the journey's poll, measured on real stores.
//
// DashboardFilled: a month of activity in a real encrypted store behind the gateway's
// doors (the daemon's read handlers, in process); the dashboard model opens on a day of
// that month and the time until every card is filled is measured, against the
// baseline of the same six reads sent one after another without the model.
//
// JourneyPollPass: one poll pass of the journey model with its live effects over a
// temporary support folder (progress file, markers, wired receipt, the log) and a
// daemon answering the grants at once; the whole pass and the longest single task on
// the window's queue, against the baseline of the pass's file reads alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Gateway/GatewayDoors.h"
#include "QuorvanDaemon/Gateway/Reads/AssembledReads.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanSettingsApp/DashboardModel.h"
#include "QuorvanSettingsApp/JourneyLive.h"

namespace {

using namespace quorvan;
using Clock = std::chrono::steady_clock;

class DoorsClient final : public wire::QuorvanClient {
 public:
  explicit DoorsClient(std::shared_ptr<daemon::GatewayDoors> doors) : doors_(std::move(doors)) {}
  wire::GatewayResponse send(const wire::GatewayRequest& r) override { return doors_->handle(r); }

 private:
  std::shared_ptr<daemon::GatewayDoors> doors_;
};

struct Month {
  testing::TempDir dir;
  std::shared_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<daemon::GatewayDoors> doors;
  Month() {
    store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                        std::string("bench passphrase"));
    std::int64_t id = 0;
    for (int day = 1; day <= 31; ++day) {
      char text[16];
      std::snprintf(text, sizeof text, "2025-03-%02d", day);
      const double start = engine::WallClock::span(text)->start.seconds + 8 * 3600;
      // A full working day: a moment every 90 s for nine hours.
      for (int i = 0; i < 360; ++i) {
        engine::Moment m;
        m.id = ++id;
        m.at = engine::Instant(start + i * 90);
        const bool web = i % 3 == 2;
        m.app = web ? "Firefox" : (i % 2 ? "Code" : "Terminal");
        m.bundleID = web ? "firefox" : (i % 2 ? "code" : "org.gnome.Terminal");
        m.window = engine::WindowID{*m.bundleID, i % 7};
        m.kind = web ? engine::Moment::Kind::browser : engine::Moment::Kind::app;
        if (web) m.sub = engine::Sub{engine::Sub::Url{"https://site" + std::to_string(i % 11) + ".example.org/p"}};
        m.title = "window " + std::to_string(id);
        m.focusState = engine::Moment::FocusState::live;
        store->append(m, std::nullopt, std::nullopt, {}, {}, std::nullopt);
        store->close(m.id, 90, i % 4 == 0 ? 30 : 0, 75, i % 4 == 0);
      }
    }
    daemon::GatewayRead read;
    read.reader = store;
    read.notesReader = store->notesStore();
    // The day reads beside the door, as the daemon's assembly wires them.
    read.second = std::make_shared<daemon::AssembledReads>(read, nullptr, daemon::PrimedRead{});
    daemon::GatewayControl control;
    control.store = store;
    daemon::GatewayNotes notes;
    notes.repo = store->notesStore();
    // Braced: clang 14 has no aggregate initialisation from parentheses.
    doors = std::make_shared<daemon::GatewayDoors>(daemon::GatewayDoors{
        std::move(read), std::move(control), std::move(notes),
        [](const wire::ControlRequest&) { return wire::GatewayResponse::text(""); },
        daemon::GatewayDiagnostic(std::make_shared<daemon::ClientLineBudget>(20, 40, 1),
                                  [](std::string_view, const std::function<std::string()>&) {}, [] { return 0.0; }),
        [] { return engine::Instant(engine::WallClock::span("2025-03-31")->start.seconds + 20 * 3600); }});
  }
};

Month& month() {
  static Month m;
  return m;
}

void DashboardFilled(benchmark::State& state) {
  auto& m = month();
  auto main = std::make_shared<kit::ManualMainQueue>();
  settings::SettingsSeams seams;
  seams.client = std::make_shared<DoorsClient>(m.doors);
  seams.main = main;
  seams.work = std::make_shared<kit::ThreadWork>();
  const auto day = static_cast<std::time_t>(engine::WallClock::span("2025-03-20")->start.seconds + 12 * 3600);
  for (auto _ : state) {
    settings::DashboardModel model(seams, [day] { return day; });
    const auto t0 = Clock::now();
    model.load(false);
    while (model.isLoading()) {
      if (main->runReady() == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!model.todayWeb() || !model.today() || !model.allTime() || !model.todayFocus() || !model.todayAttention()) {
      const std::string which = std::string(model.today() ? "" : " presence") + (model.allTime() ? "" : " all-time") +
                                (model.todayFocus() ? "" : " focus") + (model.todayAttention() ? "" : " attention") +
                                (model.todayWeb() ? "" : " web");
      state.SkipWithError(("a card was left empty:" + which).c_str());
      break;
    }
  }
}
BENCHMARK(DashboardFilled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void DashboardReadsAlone(benchmark::State& state) {
  auto& m = month();
  DoorsClient client(m.doors);
  using Read = wire::ReadRequest;
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.send(Read::DayPresence{"2025-03-20", std::nullopt}));
    benchmark::DoNotOptimize(client.send(Read::AllTime{false}));
    benchmark::DoNotOptimize(client.send(Read::DayStretches{"2025-03-20"}));
    benchmark::DoNotOptimize(client.send(Read::DayAttention{"2025-03-20"}));
    benchmark::DoNotOptimize(client.send(Read::DayWeb{"2025-03-20"}));
    benchmark::DoNotOptimize(client.send(Read::Favicons{{"site0.example.org", "site1.example.org"}}));
  }
}
BENCHMARK(DashboardReadsAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

class GrantsClient final : public wire::QuorvanClient {
 public:
  wire::GatewayResponse send(const wire::GatewayRequest& r) override {
    if (r.verb() == "grants") {
      return wire::reply::Grants{{wire::GrantsAnswer{{{"screen_recording", "granted", ""},
                                                      {"accessibility", "granted", ""},
                                                      {"microphone", "unknown", ""}}}}};
    }
    return wire::reply::KindCards{"/", {}};
  }
};

void JourneyPollPass(benchmark::State& state) {
  testing::TempDir dir;
  const std::string support = (dir / "data").string();
  kit::LocalModelsProgress p;
  p.pid = static_cast<std::int32_t>(::getpid());
  p.running = true;
  for (const char* id : {"runtime", "model", "asr"}) p.rows.push_back({id, id, "active", true, 1000, 5000, true, false});
  std::filesystem::create_directories(support + "/Quorvan");
  p.write(kit::LocalModelsProgress::path(support));
  kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(support));
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);

  auto main = std::make_shared<kit::ManualMainQueue>();
  settings::LiveJourneyParts parts;
  parts.seams.client = std::make_shared<GrantsClient>();
  parts.seams.main = main;
  parts.seams.work = std::make_shared<kit::ThreadWork>();
  auto fx = settings::liveJourneyEffects({support, dir.path().string(), "", std::nullopt}, parts);
  auto apps = std::make_shared<settings::ConnectedAppsModel>(settings::ConnectedAppsModel::Connectors{}, main,
                                                             parts.seams.work, std::nullopt);
  settings::JourneyModel model(apps, fx, main, parts.seams.work, std::chrono::milliseconds(1));
  bool started = false;
  model.start([&] { started = true; });
  while (!started) main->runReady();
  model.continueToLocalModels();  // a pollable screen whose pass reads the progress file

  double longestTask = 0;
  int changes = 0;
  model.onChange([&changes] { ++changes; });
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto before = kit::SetupLog::path();
    // One pass: the timer fires, the grants come back, the files are read, one line logged.
    const int seen = changes;
    main->advance(std::chrono::milliseconds(1));
    while (changes == seen) {
      const auto s = Clock::now();
      const int ran = main->runReady();
      longestTask = std::max(longestTask, std::chrono::duration<double, std::milli>(Clock::now() - s).count());
      if (ran == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(before);
  }
  state.counters["longest_main_task_ms"] = longestTask;
  kit::SetupLog::flush();
}
BENCHMARK(JourneyPollPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void JourneyPassFileReads(benchmark::State& state) {
  testing::TempDir dir;
  const std::string support = (dir / "data").string();
  kit::LocalModelsProgress p;
  p.pid = static_cast<std::int32_t>(::getpid());
  p.rows = {{"model", "model", "active", true, 1000, 5000, true, false}};
  std::filesystem::create_directories(support + "/Quorvan");
  p.write(kit::LocalModelsProgress::path(support));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kit::LocalModelsProgress::read(kit::LocalModelsProgress::path(support)));
    benchmark::DoNotOptimize(kit::TermsReceipt::isAgreed(kit::TermsReceipt::path(support)));
    benchmark::DoNotOptimize(kit::RecoveryKeyReceipt::isPassed(kit::RecoveryKeyReceipt::path(support)));
    benchmark::DoNotOptimize(kit::MarkerFile::exists(support + "/Quorvan/data.db"));
  }
}
BENCHMARK(JourneyPassFileReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
