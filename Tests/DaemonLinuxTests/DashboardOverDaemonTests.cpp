// The Stats dashboard over the real daemon: a month of activity seeded into a real
// store, the built daemon serving it, and the dashboard model reading it through the
// client kit. Every figure of each shown day equals what the gateway's reads return
// for that day, an empty day included, and quick day moves never leave another day's
// numbers on the page. A day's attention (a call's time with humans among it) is read
// from the store's rows, so the daemon killed outright serves it again as it comes back.
#include <gtest/gtest.h>

#include "DaemonLinuxTests/InstalledDaemon.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanSettingsApp/DashboardFigures.h"
#include "QuorvanSettingsApp/DashboardModel.h"
#include "QuorvanWire/ClientInstance.h"

namespace {

using namespace quorvan;
using quorvan::testing::InstalledDaemon;
using settings::DashboardModel;
using Read = wire::ReadRequest;

// March 2025: every day but the 12th has screen and browser moments through the day.
void seedMonth(const std::string& truth) {
  store::EncryptedDataStore s(store::EncryptedDataStore::PlaintextOnDisk{}, truth, std::nullopt);
  std::int64_t id = 0;
  for (int day = 1; day <= 30; ++day) {
    if (day == 12) continue;
    char text[16];
    std::snprintf(text, sizeof text, "2025-03-%02d", day);
    const double start = engine::WallClock::span(text)->start.seconds + 9 * 3600;
    for (int i = 0; i < 12 + day % 5; ++i) {
      engine::Moment m;
      m.id = ++id;
      m.at = engine::Instant(start + i * 600);
      const bool web = i % 3 == 2;
      m.app = web ? "Firefox" : (i % 2 ? "Code" : "Terminal");
      m.bundleID = web ? "firefox" : (i % 2 ? "code" : "org.gnome.Terminal");
      m.window = engine::WindowID{*m.bundleID, static_cast<std::int64_t>(i)};
      m.kind = web ? engine::Moment::Kind::browser : engine::Moment::Kind::app;
      if (web) m.sub = engine::Sub{engine::Sub::Url{"https://site" + std::to_string(i % 4) + ".example.org/page"}};
      m.title = "window " + std::to_string(id);
      m.focusState = engine::Moment::FocusState::live;
      s.append(m, std::nullopt, std::nullopt, {}, {}, std::nullopt);
      s.close(m.id, 300 + 20 * day, i % 4 == 0 ? 120 : 0, 280 + 10 * day, i % 4 == 0);
    }
  }
}

struct Figures {
  std::optional<DashboardModel::Today> today;
  std::optional<std::vector<DashboardModel::FocusRun>> focus;
  std::optional<DashboardModel::Attention> attention;
  std::optional<std::int64_t> browserSeconds;
  std::vector<std::string> domains;
};

// What the gateway's reads say for a day, in the model's records.
Figures readsFor(wire::QuorvanClient& client, const std::string& day) {
  Figures f;
  const auto presence = client.send(Read::DayPresence{day, std::nullopt});
  const auto stretches = client.send(Read::DayStretches{day});
  const auto attention = client.send(Read::DayAttention{day});
  const auto web = client.send(Read::DayWeb{day});
  if (const auto* p = presence.as<wire::reply::Presence>()) {
    f.today = DashboardModel::todayOf(p->presence);
  }
  if (const auto* s = stretches.as<wire::reply::Stretches>()) {
    f.focus.emplace();
    for (const auto& r : s->value.focus) {
      DashboardModel::FocusRun run{r.seconds, {}, r.start, r.end};
      for (const auto& a : r.apps) run.apps.push_back({a.app, a.seconds});
      f.focus->push_back(run);
    }
  }
  if (const auto* a = attention.as<wire::reply::Attention>()) {
    f.attention = DashboardModel::Attention{a->value.aiSeconds, a->value.humansSeconds, a->value.scrollingSeconds,
                                           a->value.scrollingGlances};
  }
  if (const auto* w = web.as<wire::reply::Web>()) {
    f.browserSeconds = w->value.browserSeconds;
    for (const auto& site : w->value.sites) f.domains.push_back(site.domain);
  }
  return f;
}

std::time_t noonOf(const std::string& day) {
  return static_cast<std::time_t>(engine::WallClock::span(day)->start.seconds + 12 * 3600);
}

TEST(DashboardOverDaemon, EveryCardEqualsTheReadsOfItsDay) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (engine::Profile::current().encryptionArmed()) GTEST_SKIP() << "seeds a development build's plaintext store";
  InstalledDaemon d;
  const auto root = d.support();
  std::filesystem::create_directories(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  seedMonth((root / std::string(wire::ClientInstance::databaseName)).string());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  std::shared_ptr<wire::QuorvanClient> client = d.client();

  auto main = std::make_shared<kit::ManualMainQueue>();
  settings::SettingsSeams seams;
  seams.client = client;
  seams.main = main;
  seams.work = std::make_shared<kit::ThreadWork>();
  DashboardModel model(seams, [] { return noonOf("2025-03-31"); });
  auto settle = [&] {
    for (int i = 0; i < 6000 && model.isLoading(); ++i) {
      main->runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    main->runReady();
  };

  // Quick moves first: four presses without waiting, then the page must be the 27th's.
  for (int i = 0; i < 4; ++i) model.goToPreviousDay();
  settle();
  ASSERT_EQ(model.selectedDay().text(), "2025-03-27");

  int withActivity = 0;
  bool sawEmpty = false;
  for (const std::string day : {"2025-03-27", "2025-03-20", "2025-03-13", "2025-03-12", "2025-03-11"}) {
    while (model.selectedDay().text() != day) model.goToPreviousDay();
    settle();
    ASSERT_FALSE(model.isLoading()) << day;
    const auto expected = readsFor(*client, day);
    EXPECT_EQ(model.today(), expected.today) << day;
    EXPECT_EQ(model.todayFocus(), expected.focus) << day;
    EXPECT_EQ(model.todayAttention(), expected.attention) << day;
    ASSERT_TRUE(model.todayWeb()) << day;
    EXPECT_EQ(model.todayWeb()->browserSeconds, expected.browserSeconds) << day;
    std::vector<std::string> domains;
    for (const auto& s : model.todayWeb()->sites) domains.push_back(s.domain);
    EXPECT_EQ(domains, expected.domains) << day;
    ASSERT_TRUE(model.allTime()) << day;
    if (model.today() && model.today()->active > 0) ++withActivity;
    if (day == "2025-03-12") {
      sawEmpty = true;
      EXPECT_TRUE(model.today()->apps.empty());
      EXPECT_EQ(settings::heroTotal(*model.today()), "\u2014");
    }
  }
  EXPECT_GE(withActivity, 3);
  EXPECT_TRUE(sawEmpty);
  EXPECT_GE(model.allTime()->days, 29);
}

// A day with a call: a five and a half minute meeting of two far voices and the user,
// beside a few minutes in the editor and in a terminal.
void seedCall(const std::string& truth, const std::string& day) {
  store::EncryptedDataStore s(store::EncryptedDataStore::PlaintextOnDisk{}, truth, std::nullopt);
  const double start = engine::WallClock::span(day)->start.seconds + 10 * 3600;
  struct Seen {
    const char* app;
    const char* bundle;
    double at;
    std::int64_t dwell, ai, active;
    bool aiProc;
  };
  const Seen seen[] = {{"Zoom", "zoom", start, 330, 0, 60, false},
                       {"Code", "code", start + 400, 240, 0, 200, false},
                       {"Terminal", "org.gnome.Terminal", start + 700, 300, 280, 100, true}};
  std::int64_t id = 0;
  for (const auto& w : seen) {
    engine::Moment m;
    m.id = ++id;
    m.at = engine::Instant(w.at);
    m.app = w.app;
    m.bundleID = w.bundle;
    m.window = engine::WindowID{w.bundle, id};
    m.kind = engine::Moment::Kind::app;
    m.title = std::string(w.app) + " window";
    m.focusState = engine::Moment::FocusState::live;
    s.append(m, std::nullopt, std::nullopt, {}, {}, std::nullopt);
    s.close(m.id, w.dwell, w.ai, w.active, w.aiProc);
  }
  const std::string meeting = "meeting:zoom:call";
  for (int i = 0; i <= 11; ++i) {
    const bool me = i % 3 == 2;
    s.putUtterance(meeting, "line " + std::to_string(i), me ? "me" : "them",
                   me ? std::nullopt : std::optional<std::string>(i % 3 ? "Ana" : "Ben"), engine::Instant(start + i * 30),
                   0);
  }
  s.refreshMeetingRow(meeting);
}

// The day's attention as the daemon answers it; none while it answers something else
// (a daemon still coming up), with that answer in `other`.
std::optional<wire::AttentionReport> attentionOf(wire::QuorvanClient& client, const std::string& day,
                                                 std::string* other = nullptr) {
  const auto r = client.send(Read::DayAttention{day});
  if (const auto* a = r.as<wire::reply::Attention>()) return a->value;
  if (other) *other = wire::GatewayResponse::payload(r);
  return std::nullopt;
}

TEST(DashboardOverDaemon, ACallsTimeWithHumansIsServedAgainByADaemonKilledOutright) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (engine::Profile::current().encryptionArmed()) GTEST_SKIP() << "seeds a development build's plaintext store";
  const std::string day = "2025-03-14";
  InstalledDaemon d;
  const auto root = d.support();
  std::filesystem::create_directories(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  seedCall((root / std::string(wire::ClientInstance::databaseName)).string(), day);
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  std::string refused;
  const auto before = attentionOf(*d.client(), day, &refused);
  ASSERT_TRUE(before) << refused << "\n" << d.output();
  // The call's 330 s (its first line to its last) are time with humans.
  EXPECT_GE(before->humansSeconds, 330);

  d.signal(SIGKILL);
  ASSERT_TRUE(d.ended(std::chrono::seconds(10))) << "the daemon outlived its SIGKILL";
  const auto restarted = std::chrono::steady_clock::now();
  d.start();
  // The killed daemon's socket is left behind, and refuses connections until the new
  // daemon has made its own: the first attention figure the new daemon answers is the one
  // judged, and it must come within 30 s of the restart.
  std::optional<wire::AttentionReport> after;
  std::string other;
  while (!after && std::chrono::steady_clock::now() - restarted < std::chrono::seconds(30)) {
    after = attentionOf(*d.client(), day, &other);
    if (!after) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(after) << "no attention figure within 30 s of the restart; the last answer: " << other << "\n"
                     << d.output();
  EXPECT_EQ(after->humansSeconds, before->humansSeconds);
  EXPECT_EQ(after->aiSeconds, before->aiSeconds);
  EXPECT_EQ(after->scrollingSeconds, before->scrollingSeconds);
}

}  // namespace
