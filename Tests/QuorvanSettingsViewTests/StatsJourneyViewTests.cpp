// The Stats window and the journey window, offscreen, over their real models on a
// manual queue: every card shows what the daemon's reads gave for the day, an empty
// day shows its dashes and "no ... data" words, and day navigation keeps each card on
// the day selected; the journey runs from an empty home to the hello screen through
// its buttons, and a confirmed cancel unwires and quits. One picture per screen is
// saved for review (QUORVAN_VIEW_SHOTS, in the build tree).
#include <gtest/gtest.h>

#include <atomic>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <mutex>

#include "JourneyViews.h"
#include "QuorvanConnectors/MockConnector.h"
#include "QuorvanWidgets/Theme.h"
#include "QuorvanSettingsApp/DaemonPulse.h"
#include "QuorvanSettingsApp/JourneyWords.h"
#include "StatsViews.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using wire::GatewayRequest;
using wire::GatewayResponse;
namespace reply = wire::reply;
using Read = wire::ReadRequest;

void shot(QWidget* w, const std::string& name) {
  QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
  w->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/") + QString::fromStdString(name) + ".png");
}

QString textOf(QWidget* root, const char* name) {
  auto* l = root->findChild<QLabel*>(QString::fromLatin1(name));
  return l ? l->text() : QStringLiteral("<none>");
}

// Answers for the day the read names; days of the month above 20 have no activity.
class DayClient final : public wire::QuorvanClient {
 public:
  // While silent every read fails as a call past its silence budget does.
  std::atomic<bool> silent{false};
  std::atomic<int> presenceReads{0};
  GatewayResponse send(const GatewayRequest& r) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (silent) return GatewayResponse::failure(std::string(silentDaemon));
    const auto& read = std::get<Read>(r.value).value;
    if (std::get_if<Read::Health>(&read)) return GatewayResponse::text("healthy");
    if (std::get_if<Read::DayPresence>(&read)) ++presenceReads;
    auto n = [](const std::string& day) { return std::stoll(day.substr(8, 2)); };
    if (const auto* p = std::get_if<Read::DayPresence>(&read)) {
      wire::DayPresence d{p->day, {}, 0};
      if (n(p->day) <= 20) {
        d.active = n(p->day) * 360;
        d.apps = {{"Code Editor", n(p->day) * 300, 600, n(p->day) * 300, false, {}}, {"Firefox", 900, 0, 900, true, {}}};
      }
      return reply::Presence{d, std::nullopt};
    }
    if (std::get_if<Read::AllTime>(&read)) {
      wire::AllTimeTotals t;
      t.days = 31;
      t.meetings = 1234;
      t.storageBytes = 310LL << 20;
      return reply::AllTime{{t}};
    }
    if (const auto* s = std::get_if<Read::DayStretches>(&read)) {
      wire::DayStretchReport rep{s->day, {}, 0, std::nullopt};
      if (n(s->day) <= 20) rep.focus = {{1741500000, 1741503600, n(s->day) * 120, {}}};
      return reply::Stretches{{rep}};
    }
    if (const auto* a = std::get_if<Read::DayAttention>(&read)) {
      const std::int64_t k = n(a->day) <= 20 ? n(a->day) * 60 : 0;
      return reply::Attention{{wire::AttentionReport{a->day, k, 600 * (k > 0), 0, 3}}};
    }
    if (const auto* w = std::get_if<Read::DayWeb>(&read)) {
      wire::WebReport rep{w->day, 0, {}};
      if (n(w->day) <= 20) {
        rep.browserSeconds = 900;
        rep.sites = {{"example.org", 600}, {"news.site", 300}, {"third.net", 30}};
      }
      return reply::Web{{rep}};
    }
    if (std::get_if<Read::Favicons>(&read)) return reply::Icons{{{{"example.org", wire::Bytes::of("not an image")}}}};
    return GatewayResponse::failure("unexpected");
  }

 private:
  std::mutex lock_;
};

std::time_t march9() {
  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 15;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

struct StatsRig {
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::shared_ptr<DayClient> client = std::make_shared<DayClient>();
  SettingsSeams seams;
  std::unique_ptr<StatsWindow> window;
  StatsRig() {
    widgets::Theme::shared().setReduceMotion(true);
    seams.client = client;
    seams.main = main;
    seams.work = work;
    window = std::make_unique<StatsWindow>(seams, [] { return march9(); });
  }
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
    QApplication::processEvents();
  }
};

TEST(StatsWindow, EveryCardShowsTheFiguresOfTheSelectedDay) {
  StatsRig rig;
  rig.window->present();
  rig.settle();
  auto* w = rig.window.get();
  const auto& m = w->model();
  // Day by day, including an empty one, each card matches what the reads gave.
  struct Case {
    int back;
    std::string total, streak, apps;
  };
  for (const auto& c : std::vector<Case>{{0, "1h 4m", "18m", "apps \u00B7 45m"}, {1, "58m", "16m", "apps \u00B7 40m"}}) {
    for (int i = 0; i < c.back; ++i) QTest::mouseClick(w->findChild<QPushButton*>("nav-prev"), Qt::LeftButton);
    rig.settle();
    EXPECT_EQ(textOf(w, "hero-total").toStdString(), c.total);
    EXPECT_EQ(textOf(w, "streak-value").toStdString(), c.streak);
    EXPECT_EQ(w->findChild<QWidget*>("apps-card")->findChild<QLabel*>("header")->text().toStdString(), c.apps);
    EXPECT_EQ(textOf(w, "hero-total").toStdString(), heroTotal(*m.today()));
    EXPECT_NE(w->findChild<QWidget*>("web-entry-2"), nullptr);
    auto* globe = w->findChild<QWidget*>("web-entry-0")->findChild<QLabel*>("globe");  // bytes that are no image
    ASSERT_NE(globe, nullptr);
    EXPECT_EQ(w->findChild<QWidget*>("web-entry-0")->findChild<QLabel*>("domain")->text().toStdString(), "example.org")
        << "a site without its icon is still named";
    EXPECT_FALSE(globe->pixmap().isNull());
  }
  EXPECT_TRUE(w->findChild<QPushButton*>("nav-next")->isEnabled());
  EXPECT_EQ(w->findChild<QWidget*>("refresh"), nullptr);  // only on today
  shot(w, "stats-past-day");

  // The all-time band: storage, days counted, per day, meetings grouped, no CPU figure.
  auto figure = [w](int i) {
    return w->findChild<QWidget*>(QStringLiteral("alltime-%1").arg(i))->findChild<QLabel*>("figure")->text().toStdString();
  };
  EXPECT_EQ(figure(0), "310 MB");
  EXPECT_EQ(figure(1), "31");
  EXPECT_EQ(figure(3), "1,234");
  EXPECT_EQ(figure(4), "\u2014");

}

TEST(StatsWindow, AnEmptyDayShowsDashesAndWords) {
  StatsRig rig;
  // Walk to 28 February (no activity in this fake past the 20th of a month).
  for (int i = 0; i < 9; ++i) rig.window->model().goToPreviousDay();
  rig.window->present();
  rig.settle();
  auto* w = rig.window.get();
  ASSERT_EQ(w->model().selectedDay().text(), "2025-02-28");
  EXPECT_EQ(textOf(w, "hero-total").toStdString(), "\u2014");
  EXPECT_EQ(w->findChild<QWidget*>("hero-split"), nullptr);
  auto empties = [w](const char* card) {
    auto* l = w->findChild<QWidget*>(card)->findChild<QLabel*>("empty");
    return l ? l->text().toStdString() : std::string("<none>");
  };
  EXPECT_EQ(empties("apps-card"), "no app data");
  EXPECT_EQ(empties("web-card"), "no web data");
  EXPECT_EQ(empties("attention-card"), "no attention data");
  EXPECT_EQ(empties("streak-card"), "no streak data");
  // Every card's words sit at the same height in it, however often the card was drawn.
  auto wordsTop = [w](const char* card) {
    auto* c = w->findChild<QWidget*>(card);
    return c->findChild<QLabel*>("empty")->mapTo(c, QPoint(0, 0)).y();
  };
  for (const char* card : {"apps-card", "web-card", "attention-card"}) EXPECT_EQ(wordsTop(card), wordsTop("streak-card")) << card;
  shot(w, "stats-empty-day");

  // Back to today: the refresh button returns and next is disabled.
  QTest::mouseClick(w->findChild<QPushButton*>("nav-today"), Qt::LeftButton);
  rig.settle();
  EXPECT_EQ(w->model().selectedDay().text(), "2025-03-09");
  EXPECT_NE(w->findChild<QWidget*>("refresh"), nullptr);
  EXPECT_FALSE(w->findChild<QPushButton*>("nav-next")->isEnabled());
  EXPECT_NE(w->findChild<QWidget*>("apps-row-0"), nullptr);
  shot(w, "stats-today");
}

TEST(StatsWindow, SaysSoWhileTheDaemonDoesNotAnswerKeepsItsFiguresAndReloadsWhenItIsBack) {
  StatsRig rig;
  DaemonPulse pulse(rig.seams);
  rig.window->followDaemon(pulse);
  pulse.start();
  rig.window->present();
  rig.settle();
  auto* w = rig.window.get();
  auto* banner = w->findChild<QWidget*>("daemon-silent");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisibleTo(w));
  EXPECT_EQ(textOf(w, "hero-total").toStdString(), "1h 4m");
  const int reads = rig.client->presenceReads;

  rig.client->silent = true;
  rig.main->advance(std::chrono::milliseconds(1500));
  rig.settle();
  EXPECT_TRUE(banner->isVisibleTo(w));
  EXPECT_EQ(textOf(w, "daemon-silent-line").toStdString(), std::string(daemonSilentLine));
  EXPECT_EQ(textOf(w, "hero-total").toStdString(), "1h 4m") << "what the window showed stays";
  shot(w, "stats-daemon-silent");

  rig.client->silent = false;
  rig.main->advance(std::chrono::milliseconds(1500));
  rig.settle();
  EXPECT_FALSE(banner->isVisibleTo(w));
  EXPECT_EQ(rig.client->presenceReads, reads + 1) << "the day is read again by itself";
  EXPECT_EQ(textOf(w, "hero-total").toStdString(), "1h 4m");
}

// A journey over scripted effects: the test grants what a user would.
struct JourneyRig {
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::shared_ptr<connectors::MockConnector> codex;
  std::shared_ptr<ConnectedAppsModel> connect;
  GrantPair grants;
  bool terms = false, recovery = false, warm = false, hello = false, store = true, waived = false;
  std::vector<std::string> receipt;
  std::optional<kit::LocalModelsProgress> progress;
  std::optional<std::string> markFails;  // why the terms receipt is not written, while set
  int quits = 0;
  std::vector<bool> visible;
  std::unique_ptr<JourneyWindow> window;

  // `others` are listed after Codex.
  explicit JourneyRig(ConnectedAppsModel::Connectors others = {}) {
    connectors::MockConnector::Script script;
    script.state = connectors::ConnectorState::found;
    codex = std::make_shared<connectors::MockConnector>(
        connectors::ConnectorIdentity{"codex", "Codex", "OpenAI's coding agent in the terminal", ""}, script);
    others.insert(others.begin(), codex);
    connect = std::make_shared<ConnectedAppsModel>(others, main, work, std::nullopt);
    window = std::make_unique<JourneyWindow>(
        [this] {
          JourneyEffects fx;
          fx.grants = [this](auto done) { main->post([this, done] { done(grants); }); };
          fx.storePresent = [this] { return store; };
          fx.phrase = [this](auto done) {
            main->post([done] {
              done(RecoveryWords{{"abandon", "ability", "able", "about", "above", "absent", "absorb", "abstract", "absurd",
                                  "abuse", "access", "accident"}});
            });
          };
          fx.recoveryPassed = [this] { return recovery; };
          fx.markRecoveryPassed = [this]() -> std::optional<std::string> {
            recovery = true;
            return std::nullopt;
          };
          fx.termsAgreed = [this] { return terms; };
          fx.markTermsAgreed = [this]() -> std::optional<std::string> {
            if (markFails) return markFails;
            terms = true;
            return std::nullopt;
          };
          fx.setAutoInstall = [](bool) {};
          fx.requestGrant = [this](const std::string&, std::function<void()> then) { main->post(then); };
          fx.localModels = [this] { return progress; };
          fx.hello = [this](auto done) { main->post([this, done] { done(hello); }); };
          fx.warm = [this] { return warm; };
          fx.cancelInstall = [this](const auto&, auto done) { main->post([done] { done(CancelOutcome{false, true, {"the runtime folder"}}); }); };
          fx.now = [] { return 0.0; };
          fx.loadWired = [this] { return receipt; };
          fx.saveWired = [this](const std::vector<std::string>& ids) { receipt = ids; };
          fx.microphoneWaived = [this] { return waived; };
          fx.markMicrophoneWaived = [this] { waived = true; };
          fx.log = [](const std::string&) {};
          return std::make_unique<JourneyModel>(connect, fx, main, work);
        },
        [this](bool on) { visible.push_back(on); }, [this] { ++quits; });
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      while (work->runAll() + main->runReady() > 0) {
      }
      QApplication::processEvents();
    }
  }
  void tick() {
    main->advance(std::chrono::seconds(2));
    settle();
  }
  QWidget* root() { return window->root(); }
  template <class T = QPushButton>
  T* find(const char* name) {
    return root()->findChild<T*>(QString::fromLatin1(name));
  }
  bool showing(const char* face) { return find<QWidget>(face) != nullptr; }
};

// An agreement the disk would not keep: the welcome stays, with why above the button
// that tries again; once kept, the journey goes on and the words are gone.
TEST(JourneyWindow, AnAgreementThatCannotBeSavedIsSaidOnTheWelcome) {
  JourneyRig rig;
  rig.markFails = "cannot write /home/u/.local/share/Quorvan/terms-agreed: No space left on device";
  rig.window->present(true);
  rig.settle();
  QTest::mouseClick(rig.find<QCheckBox>("terms"), Qt::LeftButton);
  rig.settle();
  QTest::mouseClick(rig.find("setup"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-welcome"));
  auto* said = rig.find<QLabel>("not-kept");
  ASSERT_NE(said, nullptr);
  EXPECT_NE(said->text().toStdString().find("No space left on device"), std::string::npos);
  EXPECT_FALSE(rig.terms);
  shot(rig.window.get(), "journey-1-welcome-not-kept");
  rig.markFails.reset();
  QTest::mouseClick(rig.find("setup"), Qt::LeftButton);
  rig.settle();
  EXPECT_TRUE(rig.terms);
  EXPECT_FALSE(rig.showing("face-welcome"));
  EXPECT_EQ(rig.find<QLabel>("not-kept"), nullptr);
}

TEST(JourneyWindow, AFullRunFromAnEmptyHomeToTheHelloScreen) {
  JourneyRig rig;
  rig.window->present(true);
  rig.settle();
  EXPECT_EQ(rig.visible, (std::vector<bool>{true}));
  ASSERT_TRUE(rig.showing("face-welcome"));
  EXPECT_NE(rig.find("cancel-install"), nullptr) << "no way out of the welcome step";
  EXPECT_FALSE(rig.find("setup")->isEnabled());
  EXPECT_TRUE(rig.find<QCheckBox>("updates")->isChecked());
  shot(rig.window.get(), "journey-1-welcome");
  // The words beside the box tick it, as a check box's own text would.
  auto* words = rig.find<QLabel>("terms-words");
  QTest::mouseClick(words, Qt::LeftButton, {}, QPoint(3, words->height() / 2));
  rig.settle();
  EXPECT_TRUE(rig.find<QCheckBox>("terms")->isChecked());
  ASSERT_TRUE(rig.find("setup")->isEnabled());
  QTest::mouseClick(rig.find("setup"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-screenRecording"));
  EXPECT_NE(rig.find("cancel-install"), nullptr) << "no way out of the screenRecording step";
  QTest::mouseClick(rig.find("ask"), Qt::LeftButton);
  rig.settle();
  EXPECT_NE(rig.find<QWidget>("awaiting"), nullptr);
  shot(rig.window.get(), "journey-2-screen-recording");
  rig.grants.screenRecording = true;
  rig.tick();
  ASSERT_NE(rig.find<QLabel>("granted-badge"), nullptr);
  QTest::mouseClick(rig.find("next"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-accessibility"));
  EXPECT_NE(rig.find("cancel-install"), nullptr) << "no way out of the accessibility step";
  shot(rig.window.get(), "journey-3-accessibility");
  // Accessibility switched on: within one poll the face offers Next.
  rig.grants.accessibility = true;
  rig.tick();
  ASSERT_NE(rig.find<QLabel>("granted-badge"), nullptr);
  QTest::mouseClick(rig.find("next"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-microphone"));
  EXPECT_NE(rig.find("cancel-install"), nullptr) << "no way out of the microphone step";
  // This machine has no microphone: the face says what to connect and lets the user on.
  ASSERT_NE(rig.find<QLabel>("no-microphone"), nullptr);
  shot(rig.window.get(), "journey-4-microphone");
  QTest::mouseClick(rig.find("skip-microphone"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-recoveryKey"));
  EXPECT_NE(rig.find("cancel-install"), nullptr) << "no way out of the recoveryKey step";
  EXPECT_EQ(rig.root()->findChildren<QLabel*>("word").size(), 12);
  EXPECT_FALSE(rig.find("next")->isEnabled());
  shot(rig.window.get(), "journey-5-recovery-key");
  rig.find<QCheckBox>("wrote-it-down")->click();
  rig.settle();
  QTest::mouseClick(rig.find("next"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-plugIn"));
  EXPECT_NE(rig.find("cancel-install"), nullptr) << "no way out of the plugIn step";
  EXPECT_EQ(rig.find("next"), nullptr);
  // Every app row shows a picture: the agent's mark, or its symbol where the mark is missing.
  auto* codexMark = rig.root()->findChild<QWidget*>("app-codex")->findChild<QLabel*>("mark");
  ASSERT_NE(codexMark, nullptr);
  EXPECT_FALSE(codexMark->pixmap().isNull());
  rig.root()->findChild<QWidget*>("app-codex")->findChild<QCheckBox*>("switch")->click();
  rig.settle();
  EXPECT_EQ(rig.receipt, (std::vector<std::string>{"codex"}));
  ASSERT_NE(rig.find("next"), nullptr);
  shot(rig.window.get(), "journey-6-plug-in");
  QTest::mouseClick(rig.find("next"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-localModels"));
  EXPECT_NE(rig.find("cancel-install"), nullptr);  // no progress file yet
  shot(rig.window.get(), "journey-7-local-models");
  QTest::mouseClick(rig.find("continue"), Qt::LeftButton);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-sayHello"));
  EXPECT_NE(rig.find("cancel-install"), nullptr) << "no way out of the sayHello step";
  EXPECT_FALSE(rig.find("your-move")->isEnabled());
  shot(rig.window.get(), "journey-8-say-hello");
  rig.hello = true;
  rig.tick();
  ASSERT_NE(rig.find("close-setup"), nullptr);
  shot(rig.window.get(), "journey-9-hello-received");
  QTest::mouseClick(rig.find("close-setup"), Qt::LeftButton);
  rig.settle();
  EXPECT_FALSE(rig.window->isVisible());
  EXPECT_EQ(rig.visible, (std::vector<bool>{true, false}));
  EXPECT_FALSE(rig.window->model()->polling());

  // Opened again on a finished setup: the done screen, its rail all done.
  rig.window->present(true);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-done"));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rig.find<QWidget>(QStringLiteral("rail-%1").arg(i).toLatin1().constData())->property("mark").toInt(),
              static_cast<int>(StepMark::done));
  }
  shot(rig.window.get(), "journey-10-done");
}

TEST(JourneyWindow, ThePlugInFaceSaysWhyAnAppCannotBePluggedInAndOffersAWayOnWithoutOne) {
  connectors::MockConnector::Script absent;
  absent.state = connectors::ConnectorState::notFound;
  connectors::MockConnector::Script refusing;
  refusing.state = connectors::ConnectorState::found;
  refusing.refuses = true;
  JourneyRig rig({std::make_shared<connectors::MockConnector>(
                      connectors::ConnectorIdentity{"claude-code", "Claude Code", "Anthropic's coding agent", ""}, absent),
                  std::make_shared<connectors::MockConnector>(
                      connectors::ConnectorIdentity{"cursor", "Cursor", "The AI code editor", ""}, refusing)});
  rig.terms = rig.recovery = true;
  rig.grants = {true, true, true, false};
  rig.window->present(true);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-plugIn"));
  auto row = [&rig](const char* id) { return rig.root()->findChild<QWidget*>(id); };
  auto line = [](QWidget* r, const char* name) {
    auto* l = r ? r->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return l ? l->text().toStdString() : std::string("<none>");
  };
  struct Case {
    const char* row;
    const char* accessible;
    bool enabled;
    std::string unavailable;
  };
  for (const auto& c : std::vector<Case>{{"app-codex", "Plug in Codex", true, "<none>"},
                                         {"app-claude-code", "Plug in Claude Code", false, "Not installed on this computer."},
                                         {"app-cursor", "Plug in Cursor", true, "<none>"}}) {
    ASSERT_NE(row(c.row), nullptr) << c.row;
    auto* sw = row(c.row)->findChild<QCheckBox*>("switch");
    EXPECT_EQ(sw->accessibleName().toStdString(), c.accessible);
    EXPECT_EQ(sw->isEnabled(), c.enabled) << c.row;
    EXPECT_EQ(line(row(c.row), "unavailable"), c.unavailable) << c.row;
  }
  EXPECT_EQ(rig.find("next"), nullptr);
  ASSERT_NE(rig.find<QLabel>("no-app"), nullptr);
  EXPECT_EQ(rig.find<QLabel>("no-app")->text().toStdString(), JourneyWords::PlugIn::noAppLine(true));

  // A refused change says so on its row, and the switch stays off.
  row("app-cursor")->findChild<QCheckBox*>("switch")->click();
  rig.settle();
  EXPECT_EQ(line(row("app-cursor"), "refusal").rfind("Could not plug in. ", 0), 0u) << line(row("app-cursor"), "refusal");
  EXPECT_FALSE(row("app-cursor")->findChild<QCheckBox*>("switch")->isChecked());
  EXPECT_TRUE(rig.receipt.empty());
  shot(rig.window.get(), "journey-plug-in-refused");
  // The instruction under the rows is on screen, or the face shows it can scroll to it.
  auto* area = rig.root()->findChild<QScrollArea*>("face-scroll");
  ASSERT_NE(area, nullptr);
  auto* way = rig.find<QLabel>("no-app");
  const int bottom = way->mapTo(area->viewport(), QPoint(0, way->height())).y();
  EXPECT_TRUE(bottom <= area->viewport()->height() || area->verticalScrollBar()->isVisible())
      << bottom << " below a viewport of " << area->viewport()->height();

  // Without an app plugged in the journey still goes on.
  ASSERT_NE(rig.find("skip"), nullptr);
  QTest::mouseClick(rig.find("skip"), Qt::LeftButton);
  rig.settle();
  EXPECT_TRUE(rig.showing("face-localModels"));
}

TEST(JourneyWindow, SaysAcrossItsTopWhileTheDaemonDoesNotAnswer) {
  JourneyRig rig;
  SettingsSeams seams;
  auto client = std::make_shared<DayClient>();
  seams.client = client;
  seams.main = rig.main;
  seams.work = rig.work;
  DaemonPulse pulse(seams);
  rig.window->followDaemon(pulse);
  pulse.start();
  rig.window->present(true);
  rig.settle();
  auto* banner = rig.window->findChild<QWidget*>("daemon-silent");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisibleTo(rig.window.get()));
  client->silent = true;
  rig.tick();
  EXPECT_TRUE(banner->isVisibleTo(rig.window.get()));
  EXPECT_EQ(banner->geometry().top(), 0);
  EXPECT_EQ(banner->width(), rig.window->width());
  shot(rig.window.get(), "journey-daemon-silent");
  client->silent = false;
  rig.tick();
  EXPECT_FALSE(banner->isVisibleTo(rig.window.get()));
}

TEST(JourneyWindow, AConfirmedCancelUnwiresSaysWhatWasRemovedAndQuits) {
  JourneyRig rig;
  rig.terms = rig.recovery = true;
  rig.grants = {true, true, true, false};
  rig.window->present(true);
  rig.settle();
  ASSERT_TRUE(rig.showing("face-plugIn"));
  rig.root()->findChild<QWidget*>("app-codex")->findChild<QCheckBox*>("switch")->click();
  rig.settle();
  QTest::mouseClick(rig.find("next"), Qt::LeftButton);
  rig.settle();
  QTest::mouseClick(rig.find("cancel-install"), Qt::LeftButton);
  rig.settle();
  auto* confirm = rig.root()->findChild<QMessageBox*>("confirm-cancel");
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->informativeText().contains(QStringLiteral("Nothing has been installed yet")));
  shot(confirm, "journey-cancel-confirm");
  // Enter keeps the install: the cancel quits the whole product.
  ASSERT_NE(confirm->defaultButton(), nullptr);
  EXPECT_EQ(confirm->defaultButton()->text(), QStringLiteral("Keep going"));
  QAbstractButton* proceed = nullptr;
  for (auto* b : confirm->buttons())
    if (b->text() == QStringLiteral("Cancel install")) proceed = b;
  ASSERT_NE(proceed, nullptr);
  proceed->click();
  rig.settle();
  EXPECT_EQ(rig.connect->apps().front().state, connectors::ConnectorState::found);
  EXPECT_TRUE(rig.receipt.empty());
  auto* alert = rig.root()->findChild<QMessageBox*>("cancel-failed");
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("the runtime folder")));
  alert->buttons().front()->click();
  rig.settle();
  EXPECT_EQ(rig.quits, 1);
}

}  // namespace
