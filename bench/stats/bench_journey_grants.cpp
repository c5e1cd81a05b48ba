// The journey's poll against the live grant readers, on the test desktop (run it under
// scripts/test-desktop): the X display, the accessibility bus and the sound server.
//
// A11yStatusGet (baseline): the bare D-Bus property read of the accessibility bus's
// switch on a connection held open. LiveAccessibilityRead and LiveGrantCensus: the
// daemon's live reading of that one grant, and of all three, as each gateway "grants"
// read does it.
//
// JourneyPollPassLive: one poll pass of the journey model with its live effects on
// the accessibility screen, the daemon's gateway (in process) answering the grants
// from the live readers; p50/p95, goal at most 100 ms. Counters: the longest task on
// the main queue, and how many grant reads ran on the main thread (the poll must keep
// them off it).
//
// JourneySeesAccessibilityOn: the real two-second poll on the app's own queue (a Qt
// event loop): the journey's ask turns accessibility on at a random moment of the poll
// cycle, and the time until the model shows it granted is measured; goal at most 2 s.
// Counter: the longest the event loop went without turning (a 2 ms heartbeat's
// largest gap), i.e. how long the window could have been frozen; EventLoopIdle is the
// same heartbeat with no journey, its baseline. And the longest single task the
// journey put on that loop.
#include <benchmark/benchmark.h>

#include <gio/gio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "Fixtures/InProcessGrantDaemon.h"
#include "Fixtures/TempDir.h"
#include "Percentiles.h"
#include "Platforms/Linux/GrantsLinux/LiveGrantReading.h"
#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanSettingsApp/JourneyLive.h"
#include "QuorvanWidgets/QtMainQueue.h"

namespace {

using namespace quorvan;
using Clock = std::chrono::steady_clock;
using S = settings::JourneyScreen;

std::thread::id mainThread;
std::atomic<int> readsOnMain{0};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The live reading, noting any read made on the main thread.
class WatchedReading final : public grants::GrantReading {
 public:
  grants::GrantState read(grants::GrantKind kind) override {
    if (std::this_thread::get_id() == mainThread) ++readsOnMain;
    return live_.read(kind);
  }

 private:
  grants::linux_live::LiveGrantReading live_;
};

using InProcessDaemon = quorvan::testing::InProcessGrantDaemon<WatchedReading>;

// A private connection of the bench's own, held open: the shared one stays as the
// readers under measurement leave it.
GDBusConnection* heldBus() {
  static GDBusConnection* bus = [] () -> GDBusConnection* {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    return g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }();
  return bus;
}

std::optional<bool> a11yIsEnabled() {
  GVariant* reply = g_dbus_connection_call_sync(heldBus(), "org.a11y.Bus", "/org/a11y/bus",
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  const bool on = g_variant_get_boolean(inner);
  g_variant_unref(inner);
  g_variant_unref(reply);
  return on;
}

void setA11y(const char* property, bool on) {
  GVariant* reply = g_dbus_connection_call_sync(
      heldBus(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", property, g_variant_new_boolean(on)), nullptr, G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

void accessibilityOff() {
  setA11y("ScreenReaderEnabled", false);
  setA11y("IsEnabled", false);
}

bool desktopMissing(benchmark::State& state) {
  if (!heldBus() || !a11yIsEnabled() || !std::getenv("DISPLAY")) {
    state.SkipWithError("needs the test desktop: run under scripts/test-desktop");
    return true;
  }
  return false;
}

void A11yStatusGet(benchmark::State& state) {
  if (desktopMissing(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(a11yIsEnabled());
}
BENCHMARK(A11yStatusGet)->Apply(bench::withPercentiles);

void LiveAccessibilityRead(benchmark::State& state) {
  if (desktopMissing(state)) return;
  grants::linux_live::LiveGrantReading reading;
  for (auto _ : state) benchmark::DoNotOptimize(reading.read(grants::GrantKind::accessibility));
}
BENCHMARK(LiveAccessibilityRead)->Apply(bench::withPercentiles);

void LiveGrantCensus(benchmark::State& state) {
  if (desktopMissing(state)) return;
  grants::linux_live::LiveGrantReading reading;
  for (auto _ : state) benchmark::DoNotOptimize(reading.census());
}
BENCHMARK(LiveGrantCensus)->Apply(bench::withPercentiles);

// The journey with its live effects over a temporary support folder, on `main`.
struct Journey {
  testing::TempDir dir;
  std::shared_ptr<kit::ThreadWork> work = std::make_shared<kit::ThreadWork>();
  std::unique_ptr<settings::JourneyModel> model;
  int passes = 0;

  Journey(std::shared_ptr<kit::MainQueue> main, std::chrono::milliseconds interval) {
    const std::string support = (dir / "data").string();
    kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(support));
    settings::LiveJourneyParts parts;
    parts.seams.client = std::make_shared<InProcessDaemon>();
    parts.seams.main = main;
    parts.seams.work = work;
    auto fx = settings::liveJourneyEffects({support, dir.path().string(), "", std::nullopt}, parts);
    fx.log = [this](const std::string& line) { passes += line.rfind("poll: ", 0) == 0; };
    auto apps =
        std::make_shared<settings::ConnectedAppsModel>(settings::ConnectedAppsModel::Connectors{}, main, work, std::nullopt);
    model = std::make_unique<settings::JourneyModel>(apps, fx, main, work, interval);
  }
  ~Journey() { model.reset(); }
  bool granted() const { return model->lastGrants() && model->lastGrants()->accessibility; }
};

// Runs the manual queue until `done`, returning the longest single task, in ms.
double pump(kit::ManualMainQueue& main, const std::function<bool()>& done) {
  double longest = 0;
  while (!done()) {
    const auto t = Clock::now();
    const int ran = main.runReady();
    longest = std::max(longest, ms(Clock::now() - t));
    if (ran == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return longest;
}

void JourneyPollPassLive(benchmark::State& state) {
  if (desktopMissing(state)) return;
  accessibilityOff();
  static auto main = std::make_shared<kit::ManualMainQueue>();
  static Journey* journey = nullptr;
  static double longestTask = 0;
  if (!journey) {
    journey = new Journey(main, std::chrono::milliseconds(1));
    bool ready = false;
    journey->model->start([&ready] { ready = true; });
    pump(*main, [&] { return ready; });
    ready = false;
    journey->model->nextFromPermission([&ready] { ready = true; });
    pump(*main, [&] { return ready; });
    readsOnMain = 0;
  }
  if (journey->model->screen() != S::accessibility) {
    state.SkipWithError("the journey did not reach the accessibility screen (no X display, or screen recording missing)");
    return;
  }
  for (auto _ : state) {
    const int before = journey->passes;
    const auto t0 = Clock::now();
    main->advance(std::chrono::milliseconds(1));
    longestTask = std::max(longestTask, pump(*main, [&] { return journey->passes > before; }));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["longest_main_task_ms"] = longestTask;
  state.counters["grant_reads_on_main"] = readsOnMain.load();
}
BENCHMARK(JourneyPollPassLive)->Apply(bench::withPercentiles)->UseManualTime();

// The app's queue, timing each task the journey puts on it.
class TimedQueue final : public kit::MainQueue {
 public:
  explicit TimedQueue(QObject* context) : inner_(context) {}
  void post(Task task) override { inner_.post(timed(std::move(task))); }
  void postAfter(std::chrono::milliseconds delay, Task task) override { inner_.postAfter(delay, timed(std::move(task))); }
  Clock::time_point now() const override { return inner_.now(); }
  double longest = 0;  // ms, touched on the main thread only

 private:
  Task timed(Task task) {
    return [this, task = std::move(task)] {
      const auto t = Clock::now();
      task();
      longest = std::max(longest, ms(Clock::now() - t));
    };
  }
  widgets::QtMainQueue inner_;
};

// Runs the Qt event loop until `done` holds, checking after every event batch; a 2 ms
// heartbeat notes the largest gap between its ticks.
double runLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  QEventLoop loop;
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.setInterval(2);
  auto last = Clock::now();
  double gap = 0;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    gap = std::max(gap, ms(now - last));
    last = now;
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  beat.start();
  if (!done()) loop.exec();
  return gap;
}

// The baseline of the gap counter: the same event loop and heartbeat for two seconds
// with no journey on it.
void EventLoopIdle(benchmark::State& state) {
  double longestGap = 0;
  for (auto _ : state) {
    const auto until = Clock::now() + std::chrono::seconds(2);
    longestGap = std::max(longestGap, runLoopUntil([until] { return Clock::now() >= until; }, std::chrono::seconds(3)));
  }
  state.counters["event_loop_longest_gap_ms"] = longestGap;
}
BENCHMARK(EventLoopIdle)->Iterations(1)->Repetitions(4)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void JourneySeesAccessibilityOn(benchmark::State& state) {
  if (desktopMissing(state)) return;
  static auto* context = new QObject;  // kept to the end: workers may still post to it
  static auto main = std::make_shared<TimedQueue>(context);
  static Journey* journey = nullptr;
  static double longestGap = 0;
  static std::mt19937 phases(7);
  accessibilityOff();
  if (!journey) {
    journey = new Journey(main, std::chrono::seconds(2));
    bool ready = false;
    journey->model->start([&ready] { ready = true; });
    runLoopUntil([&] { return ready; }, std::chrono::seconds(10));
    ready = false;
    journey->model->nextFromPermission([&ready] { ready = true; });
    runLoopUntil([&] { return ready; }, std::chrono::seconds(10));
  }
  if (journey->model->screen() != S::accessibility) {
    state.SkipWithError("the journey did not reach the accessibility screen");
    return;
  }
  for (auto _ : state) {
    // The poll sees accessibility off first, then the ask comes at a random moment of
    // the two-second cycle.
    state.PauseTiming();
    longestGap = std::max(longestGap, runLoopUntil([] { return !journey->granted(); }, std::chrono::seconds(10)));
    const auto wait = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1999)(phases));
    bool waited = false;
    QTimer::singleShot(wait, [&waited] { waited = true; });
    longestGap = std::max(longestGap, runLoopUntil([&] { return waited; }, std::chrono::seconds(10)));
    state.ResumeTiming();
    const auto t0 = Clock::now();
    journey->model->askAccessibility();
    longestGap = std::max(longestGap, runLoopUntil([] { return journey->granted(); }, std::chrono::seconds(10)));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!journey->granted()) state.SkipWithError("the journey never showed accessibility on");
    state.PauseTiming();
    accessibilityOff();
    state.ResumeTiming();
  }
  state.counters["event_loop_longest_gap_ms"] = longestGap;
  state.counters["longest_main_task_ms"] = main->longest;
  state.counters["grant_reads_on_main"] = readsOnMain.load();
}
BENCHMARK(JourneySeesAccessibilityOn)
    ->Iterations(1)
    ->Repetitions(16)
    ->UseManualTime()
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return bench::percentile(v, 0.50); })
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return bench::percentile(v, 0.95); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return bench::percentile(v, 1.0); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mainThread = std::this_thread::get_id();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The desktop keeps accessibility on, as the test desktop started it.
  if (heldBus()) setA11y("IsEnabled", true);
  return 0;
}
