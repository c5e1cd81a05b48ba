// The first-run journey: the screen derived from a reading of the system (a table of
// worlds), the rail and stepper marks, the local-models screen's words and estimate,
// the wiring receipt on disk, and the model on a manual queue with scripted effects:
// the two-second poll, the permission steps, going on without a microphone, waking
// the download's writer once, and a cancel that unwires only what this journey wired.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "QuorvanWire/ClientInstance.h"

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/MockConnector.h"
#include "QuorvanKit/InstallUndo.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanWire/QuorvanClient.h"
#include "QuorvanSettingsApp/JourneyLive.h"
#include "QuorvanSettingsApp/JourneyModel.h"
#include "QuorvanSettingsApp/JourneyWiringReceipt.h"
#include "QuorvanSettingsApp/JourneyWords.h"
#include "QuorvanSettingsApp/LocalModelsScreen.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using S = JourneyScreen;
namespace fs = std::filesystem;

JourneyWorld worldOf(const std::string& flags) {
  JourneyWorld w;
  for (const auto& [key, field] : std::vector<std::pair<std::string, bool JourneyWorld::*>>{
           {"tr", &JourneyWorld::termsAgreed}, {"sr", &JourneyWorld::screenRecording}, {"ax", &JourneyWorld::accessibility},
           {"mic", &JourneyWorld::microphone}, {"ai", &JourneyWorld::aiWired}, {"st", &JourneyWorld::storePresent},
           {"he", &JourneyWorld::helloReceived}, {"wa", &JourneyWorld::warm}, {"rp", &JourneyWorld::recoveryPassed}}) {
    if ((" " + flags + " ").find(" " + key + " ") != std::string::npos) w.*field = true;
  }
  return w;
}

TEST(Journey, TheFirstScreenIsDerivedFromTheReading) {
  struct Case {
    std::string world;
    S derived;
    S afterSetup;
  };
  const std::vector<Case> cases = {
      {"", S::welcome, S::screenRecording},
      {"tr", S::welcome, S::screenRecording},
      {"tr ai", S::screenRecording, S::screenRecording},
      {"tr ax", S::screenRecording, S::screenRecording},
      {"tr sr mic", S::screenRecording, S::screenRecording},
      {"tr sr ax", S::microphone, S::microphone},
      {"tr sr ax mic", S::recoveryKey, S::recoveryKey},
      {"tr sr ax mic rp", S::plugIn, S::plugIn},
      {"tr sr ax mic rp ai", S::warming, S::warming},
      {"tr sr ax mic rp ai wa", S::sayHello, S::sayHello},
      {"tr sr ax mic rp ai wa he", S::sayHello, S::sayHello},  // no store: never done
      {"tr sr ax mic rp ai st he", S::done, S::done},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Journey::derive(worldOf(c.world)), c.derived) << c.world;
    EXPECT_EQ(Journey::afterSetup(worldOf(c.world)), c.afterSetup) << c.world;
    EXPECT_EQ(Journey::advanced(S::welcome, worldOf(c.world)), c.derived) << c.world;
  }
  EXPECT_EQ(Journey::advanced(S::screenRecording, worldOf("tr sr mic")), S::accessibility);
  EXPECT_EQ(Journey::advanced(S::microphone, worldOf("tr sr mic")), S::microphone);  // never sent back
  EXPECT_EQ(Journey::advanced(S::accessibility, worldOf("ax mic rp")), S::plugIn);
  for (auto s : {S::recoveryKey, S::plugIn, S::localModels, S::sayHello, S::done})
    EXPECT_EQ(Journey::advanced(s, worldOf("tr sr ax mic rp ai st he wa")), s);
}

TEST(Journey, RailAndStepperMarks) {
  EXPECT_EQ(mark(JourneyStep::localModels, S::warming), StepMark::done);
  EXPECT_EQ(mark(JourneyStep::sayHello, S::warming), StepMark::current);
  EXPECT_EQ(mark(JourneyStep::permissions, S::microphone), StepMark::current);
  EXPECT_EQ(mark(JourneyStep::sayHello, S::done), StepMark::done);
  EXPECT_EQ(mark(JourneyStep::plugIn, S::welcome), StepMark::todo);
  using M = StepMark;
  EXPECT_EQ(PermissionStepper::marks(S::accessibility, std::nullopt), (std::vector<M>{M::todo, M::current, M::todo}));
  EXPECT_EQ(PermissionStepper::marks(S::microphone, GrantPair{true, false, false, false}),
            (std::vector<M>{M::done, M::todo, M::current}));
  EXPECT_FALSE(PermissionStepper::marks(S::plugIn, GrantPair{}));
  EXPECT_TRUE(PermissionStepper::lineSpans(1, 100, 24, 6).empty());
  EXPECT_EQ(PermissionStepper::lineSpans(3, 100, 24, 6),
            (std::vector<PermissionStepper::LineSpan>{{68, 64}, {168, 64}}));
}

kit::LocalModelsProgress::Row row(std::string id, std::string state, std::optional<std::int64_t> bytes,
                                  std::optional<std::int64_t> total, bool present = false) {
  return {std::move(id), "label", std::move(state), true, bytes, total, true, present};
}

TEST(LocalModelsScreen, RowsTotalsHintAndCancel) {
  using namespace LocalModelsScreen;
  for (auto [n, text] : std::vector<std::pair<std::int64_t, std::string>>{{-5, "0 B"},
                                                                          {999, "999 B"},
                                                                          {999500, "1000 KB"},
                                                                          {999999999, "1000 MB"},
                                                                          {1000000000, "1.0 GB"}}) {
    EXPECT_EQ(bytesLabel(n), text) << n;
  }
  EXPECT_EQ(rowLine(face(row("model", "done", std::nullopt, std::nullopt, true), true)), "already on this computer");
  EXPECT_EQ(fraction(face(row("model", "done", std::nullopt, std::nullopt, true), true)), 1.0);
  EXPECT_EQ(rowLine(face(row("asr", "active", std::nullopt, std::nullopt), true)), "0 B so far");
  EXPECT_EQ(fraction(face(row("asr", "active", std::nullopt, std::nullopt), true)), std::nullopt);
  EXPECT_EQ(rowLine(face(row("asr", "active", 400000000, 1000000000), true)), "400 MB of 1.0 GB");
  EXPECT_EQ(fraction(face(row("asr", "active", 2000, 1000), true)), 1.0);
  EXPECT_EQ(face(row("asr", "active", 4, 10), false), RowFace(Waiting{10}));  // a dead writer waits
  EXPECT_EQ(face(row("asr", "skipped", std::nullopt, 10), true), RowFace(Skipped{10}));
  EXPECT_EQ(rowLine(Skipped{10}), "Not now \u2014 fetched when first needed");
  {
    // The paragraph says "downloading now" only while a download runs.
    namespace W = JourneyWords::LocalModels;
    kit::LocalModelsProgress idle;
    idle.running = false;
    idle.rows = {row("model", "skipped", std::nullopt, 10), row("asr", "pending", std::nullopt, 10)};
    kit::LocalModelsProgress going = idle;
    going.running = true;
    going.rows[1].state = "active";
    kit::LocalModelsProgress done = idle;
    done.rows = {row("model", "done", 10, 10), row("asr", "done", 10, 10)};
    const struct {
      std::optional<kit::LocalModelsProgress> record;
      bool alive;
      std::string_view body;
    } cases[] = {{std::nullopt, false, W::body}, {idle, true, W::bodyIdle},  {going, true, W::body},
                 {going, false, W::bodyIdle},    {done, false, W::bodyDone}};
    for (const auto& c : cases) EXPECT_EQ(body(c.record, c.alive), c.body) << c.alive;
  }
  EXPECT_EQ(rowLine(Done{3000000}), "3 MB \u00B7 Done");

  EXPECT_EQ(hint(std::nullopt, std::nullopt),
            "**Why we are telling you.** So you know what is happening on your computer. Quorvan itself is small. The "
            "models are 3.1 GB. If that is too much, you can back out now.");
  EXPECT_TRUE(offersCancel(std::nullopt));
  kit::LocalModelsProgress p;
  p.running = true;
  p.pid = 0;  // no writer
  p.rows = {row("model", "done", 10, 10), row("asr", "active", 5, 10)};
  EXPECT_TRUE(needsWake(p, false));
  EXPECT_FALSE(needsWake(p, true));
  p.rows[1].state = "done";
  EXPECT_FALSE(needsWake(p, false));
  EXPECT_FALSE(offersCancel(p));
  p.installed.pulledModel = "qwen";
  EXPECT_TRUE(offersCancel(p));
}

TEST(LocalModelsScreen, EstimateNeedsAMinuteOfSteadySamples) {
  using namespace LocalModelsScreen;
  using Sm = kit::LocalModelsProgress::Sample;
  const double now = 1000;
  // 1 MB/s over 60 s with a sample in the middle; 60 MB left is 1 minute, shown as 5.
  std::vector<Sm> steady{{now - 60, 0}, {now - 30, 30000000}, {now, 60000000}};
  EXPECT_EQ(estimate(steady, 60000000, now), (Estimate{5, now + 300}));
  EXPECT_EQ(estimate(steady, 744000000, now)->minutes, 10);  // 12.4 minutes
  EXPECT_FALSE(estimate({{now - 59, 0}, {now - 30, 10}, {now, 20}}, 100, now));
  EXPECT_FALSE(estimate({{now - 60, 0}, {now, 60}}, 100, now));                     // nothing strictly inside
  EXPECT_FALSE(estimate({{now - 60, 0}, {now - 30, 1}, {now, 6000}}, 100, now));    // stalled, then a burst
  EXPECT_FALSE(estimate(steady, 100, now + 21));                                     // stale
  EXPECT_EQ(JourneyWords::LocalModels::estimate("14:05", 1), "At the current rate, done by about 14:05, in 1 minutes.");
}

TEST(JourneyWiringReceipt, WritesReadsAndRemoves) {
  quorvan::testing::TempDir dir;
  const std::string support = (dir.path() / "data").string();
  const std::string path = JourneyWiringReceipt::path(support);
  JourneyWiringReceipt::write({}, path);
  EXPECT_FALSE(fs::exists(path));
  JourneyWiringReceipt::write({"codex"}, path);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\"codex\"]");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(JourneyWiringReceipt::read(path), (std::vector<std::string>{"codex"}));
  for (const char* bad : {"[\"a\", 3, \"b\"]", "{\"a\":1}", "[\"a\""}) {
    std::ofstream(path) << bad;
    EXPECT_FALSE(JourneyWiringReceipt::read(path).has_value()) << bad;
  }
  JourneyWiringReceipt::write({}, path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(JourneyWiringReceipt::read(path), std::vector<std::string>{}) << "no receipt: nothing wired";
}

// Scripted effects: the world is a set of flags the test flips.
struct Fixture {
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::vector<std::shared_ptr<connectors::MockConnector>> mocks;
  std::shared_ptr<ConnectedAppsModel> connect;
  std::optional<GrantPair> grants = GrantPair{};
  bool store = false, recovery = false, terms = false, warm = false, waived = false, later = false;
  std::optional<bool> hello = false;
  std::optional<kit::LocalModelsProgress> progress;
  std::vector<std::string> receipt;
  bool receiptUnreadable = false;
  std::optional<std::string> markFails;  // why every mark fails to be written, while set
  std::vector<std::string> lines;
  std::vector<std::string> requested;
  int phrases = 0, wakes = 0, hellos = 0;
  std::optional<std::optional<kit::LocalModelsProgress>> cancelledWith;
  std::unique_ptr<JourneyModel> model;

  explicit Fixture(std::vector<std::pair<std::string, connectors::ConnectorState>> apps = {},
                   const std::function<void(JourneyEffects&)>& tune = {}) {
    ConnectedAppsModel::Connectors list;
    for (const auto& [id, state] : apps) {
      connectors::MockConnector::Script script;
      script.state = state;
      mocks.push_back(std::make_shared<connectors::MockConnector>(connectors::ConnectorIdentity{id, id, "", ""}, script));
      list.push_back(mocks.back());
    }
    connect = std::make_shared<ConnectedAppsModel>(list, main, work, std::nullopt);
    JourneyEffects fx;
    fx.grants = [this](auto done) { main->post([this, done] { done(grants); }); };
    fx.storePresent = [this] { return store; };
    fx.phrase = [this](auto done) {
      ++phrases;
      main->post([done] { done(RecoveryWords{{"abandon", "ability"}}); });
    };
    fx.recoveryPassed = [this] { return recovery; };
    fx.markRecoveryPassed = [this]() -> std::optional<std::string> {
      if (markFails) return markFails;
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
    fx.requestGrant = [this](const std::string& kind, std::function<void()> then) {
      requested.push_back(kind);
      main->post(then);
    };
    fx.localModels = [this] { return progress; };
    fx.measureAppSize = [] { return std::optional<std::int64_t>(42); };
    fx.hello = [this](auto done) {
      ++hellos;
      main->post([this, done] { done(hello); });
    };
    fx.warm = [this] { return warm; };
    fx.cancelInstall = [this](const std::optional<kit::LocalModelsProgress>& p, auto done) {
      cancelledWith = p;
      main->post([done] { done(CancelOutcome{true, true, {}}); });
    };
    fx.wakeWriter = [this] { ++wakes; };
    fx.now = [] { return 1000.0; };
    fx.loadWired = [this]() -> std::optional<std::vector<std::string>> {
      if (receiptUnreadable) return std::nullopt;
      return receipt;
    };
    fx.saveWired = [this](const std::vector<std::string>& ids) {
      receipt = ids;
      receiptUnreadable = false;
    };
    fx.microphoneWaived = [this] { return waived; };
    fx.markMicrophoneWaived = [this] { waived = true; };
    fx.markAgentsLater = [this] { later = true; };
    fx.log = [this](const std::string& l) { lines.push_back(l); };
    if (tune) tune(fx);
    model = std::make_unique<JourneyModel>(connect, fx, main, work);
  }
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
  void tick() {
    main->advance(std::chrono::seconds(2));
    settle();
  }
  bool logged(const std::string& start) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(start, 0) == 0; });
  }
};

TEST(JourneyModel, AFirstRunOpensOnWelcomeAndPollsEveryTwoSeconds) {
  Fixture f;
  f.model->start();
  f.settle();
  EXPECT_EQ(f.model->screen(), S::welcome);
  EXPECT_EQ(f.model->appBytes(), 42);
  ASSERT_GE(f.lines.size(), 2u);
  EXPECT_NE(f.lines[0].find(" hello=not asked "), std::string::npos) << f.lines[0];
  EXPECT_EQ(f.lines[1], "start: derived screen welcome");
  f.lines.clear();
  f.tick();
  f.tick();
  EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "poll: holding welcome"), 2);

  // The terms were agreed earlier and accessibility comes on: the next pass moves on.
  f.terms = true;
  f.grants = GrantPair{false, true, false, false};
  f.tick();
  EXPECT_EQ(f.model->screen(), S::screenRecording);
  EXPECT_TRUE(f.logged("poll: welcome \u2192 screenRecording"));
  EXPECT_TRUE(f.model->polling());

  // A silent daemon: the pass logs no answer and nothing moves.
  f.grants.reset();
  f.tick();
  EXPECT_TRUE(f.logged("world: door=NO ANSWER"));
  EXPECT_FALSE(f.model->lastGrants());
}

TEST(JourneyModel, AnInstallationThatCannotUpdateIsNotOfferedAutomaticUpdates) {
  for (const bool updates : {true, false}) {
    std::vector<bool> stored;
    Fixture f({}, [&](JourneyEffects& fx) {
      fx.setAutoInstall = [&stored](bool on) { stored.push_back(on); };
      fx.canUpdate = [updates] { return updates; };
    });
    SCOPED_TRACE(updates ? "updates itself" : "cannot update");
    EXPECT_EQ(f.model->canUpdate(), updates);
    EXPECT_EQ(f.model->autoInstall(), updates) << "the box starts ticked only where it means something";
    f.model->setAutoInstall(true);
    EXPECT_EQ(f.model->autoInstall(), updates);
    f.model->start();
    f.settle();
    f.model->setAgreedToTerms(true);
    f.model->beginSetup();
    f.settle();
    EXPECT_EQ(stored, std::vector<bool>{updates});
  }
}

// A step whose mark cannot be written (a full disk, a folder the user cannot write) is
// not taken: the screen stays, says why, and the same button takes it once the disk
// allows; a step kept says nothing of it.
TEST(JourneyModel, AStepWhoseMarkCannotBeWrittenStaysAndSaysWhy) {
  Fixture f;
  f.grants = GrantPair{true, true, true, false};
  f.model->start();
  f.settle();
  f.model->setAgreedToTerms(true);
  f.markFails = "cannot write /home/u/.local/share/Quorvan/terms-agreed: No space left on device";
  f.model->beginSetup();
  f.settle();
  EXPECT_EQ(f.model->screen(), S::welcome);
  ASSERT_TRUE(f.model->notKept());
  EXPECT_NE(f.model->notKept()->find("Your agreement could not be saved"), std::string::npos);
  EXPECT_NE(f.model->notKept()->find("No space left on device"), std::string::npos) << *f.model->notKept();
  f.markFails.reset();
  f.model->beginSetup();
  f.settle();
  EXPECT_TRUE(f.terms);
  EXPECT_EQ(f.model->notKept(), std::nullopt);
  EXPECT_EQ(f.model->screen(), S::recoveryKey);
  f.model->setWroteItDown(true);
  f.markFails = "cannot write /home/u/.local/share/Quorvan/recovery-key-passed: Input/output error";
  f.model->continueFromRecoveryKey();
  EXPECT_EQ(f.model->screen(), S::recoveryKey);
  EXPECT_FALSE(f.recovery);
  ASSERT_TRUE(f.model->notKept());
  EXPECT_NE(f.model->notKept()->find("Input/output error"), std::string::npos) << *f.model->notKept();
  f.markFails.reset();
  f.model->continueFromRecoveryKey();
  EXPECT_TRUE(f.recovery);
  EXPECT_EQ(f.model->screen(), S::plugIn);
  EXPECT_EQ(f.model->notKept(), std::nullopt);
}

// A fresh home's daemon makes its store only once the receipt is written, so the asks
// just after Setup may go unanswered: the window waits on the welcome screen, saying so,
// and goes where the daemon's answer sends it; "nothing granted" still goes to the first
// permission step at once, and a daemon silent through every ask sends it there too.
TEST(JourneyModel, SetupWaitsForADaemonStartingNowTheTermsAreAgreed) {
  struct Case {
    const char* name;
    int silentAsks;                   // asks that get no answer before the daemon's
    std::optional<GrantPair> answer;  // what it then says
    S lands;
  };
  const Case cases[] = {
      {"answers at once, all granted", 0, GrantPair{true, true, true, false}, S::recoveryKey},
      {"answers at once, nothing granted", 0, GrantPair{}, S::screenRecording},
      {"starts after 4 silent asks", 4, GrantPair{true, true, true, false}, S::recoveryKey},
      {"never answers", JourneyModel::startAsks + 5, GrantPair{true, true, true, false}, S::screenRecording},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asks = 0;
    Fixture f({}, [&](JourneyEffects& fx) {
      fx.grants = [&asks, &c](auto done) { done(++asks > 1 + c.silentAsks ? c.answer : std::nullopt); };
    });
    f.model->start();
    f.settle();
    asks = 1;  // the start's own ask
    f.model->setAgreedToTerms(true);
    f.model->beginSetup();
    f.settle();
    for (int i = 0; i < c.silentAsks && f.model->screen() == S::welcome; ++i) {
      EXPECT_TRUE(f.model->startingAfterTerms());
      f.model->beginSetup();  // a second press while it waits does nothing
      f.tick();
    }
    f.settle();
    EXPECT_EQ(f.model->screen(), c.lands);
    EXPECT_FALSE(f.model->startingAfterTerms());
    EXPECT_EQ(f.logged("button: setup quorvan \u2192 no answer yet"), c.silentAsks > 0);
    EXPECT_LE(asks, 1 + JourneyModel::startAsks) << "bounded";
  }
}

// Cancel install pressed while setup waits for the daemon to start: the waiting ends
// there, the window is not sent on behind the cancel (nor the recovery words asked of a
// daemon being stopped), and Setup Quorvan does nothing while the cancel runs; with no
// cancel the same wait goes on to the step the daemon's first answer names.
TEST(JourneyModel, ACancelWhileSetupWaitsEndsTheWait) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled while waiting" : "no cancel");
    int asks = 0;
    bool answering = false;
    Fixture f({}, [&](JourneyEffects& fx) {
      fx.grants = [&](auto done) {
        ++asks;
        done(answering ? std::optional<GrantPair>(GrantPair{true, true, true, false}) : std::nullopt);
      };
    });
    f.model->start();
    f.settle();
    f.model->setAgreedToTerms(true);
    f.model->beginSetup();
    f.settle();
    ASSERT_TRUE(f.model->startingAfterTerms());
    if (cancel) f.model->cancelInstall();
    f.settle();
    answering = true;
    const int before = asks;
    for (int i = 0; i < 5; ++i) f.tick();
    EXPECT_FALSE(f.model->startingAfterTerms());
    EXPECT_EQ(f.model->screen(), cancel ? S::welcome : S::recoveryKey);
    EXPECT_EQ(f.phrases, cancel ? 0 : 1);
    if (cancel) {
      EXPECT_LE(asks - before, 1) << "the asks end at the cancel";
      f.model->beginSetup();
      EXPECT_FALSE(f.model->startingAfterTerms()) << "Setup Quorvan is not taken up again during the cancel";
    }
  }
}

// The recovery words read just after the daemon made its store may fail (a busy daemon
// not answering in time): the failure shows, and is asked again while the step shows,
// the words taking its place once they read; a failure that lasts is asked a bounded
// number of times, and a user who went on is asked no more.
TEST(JourneyModel, ARecoveryReadThatFailedIsAskedAgainWhileTheStepShows) {
  struct Case {
    const char* name;
    int failures;  // reads that fail before the words read
    bool goOn;     // the user presses Next on the failure
    bool wordsShown;
    int reads;
  };
  const int never = 1000;
  const Case cases[] = {
      {"reads at once", 0, false, true, 1},
      {"fails 3 times, then reads", 3, false, true, 4},
      {"always fails", never, false, false, 1 + JourneyModel::phraseAsks},
      {"fails, the user goes on", never, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    Fixture f({}, [&](JourneyEffects& fx) {
      fx.phrase = [&](auto done) {
        ++reads;
        done(reads > c.failures ? RecoveryRead(RecoveryWords{{"abandon", "ability"}})
                                : RecoveryRead(RecoveryFailed{std::string(silentDaemon)}));
      };
    });
    f.terms = true;
    f.grants = GrantPair{true, true, true, false};
    f.model->start();
    f.settle();
    ASSERT_EQ(f.model->screen(), S::recoveryKey);
    if (c.goOn) f.model->continueFromRecoveryKey();
    for (int i = 0; i < JourneyModel::phraseAsks + 5; ++i) f.tick();
    ASSERT_TRUE(f.model->lastPhrase());
    EXPECT_EQ(std::holds_alternative<RecoveryWords>(*f.model->lastPhrase()), c.wordsShown);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(f.model->screen(), c.goOn ? S::plugIn : S::recoveryKey);
  }
}

TEST(JourneyModel, PermissionStepsFollowTheGrantsAndTheButtons) {
  Fixture f;
  f.model->start();
  f.settle();
  f.model->beginSetup();  // the terms box is unticked: nothing
  f.settle();
  EXPECT_FALSE(f.terms);
  f.model->setAgreedToTerms(true);
  f.model->beginSetup();
  f.settle();
  EXPECT_TRUE(f.terms);
  EXPECT_EQ(f.model->screen(), S::screenRecording);
  EXPECT_TRUE(f.logged("button: setup quorvan \u2192 screenRecording \u00B7 terms agreed \u00B7 auto-install=true"));

  f.model->askAccessibility();
  f.model->askAccessibility();
  f.settle();
  EXPECT_EQ(f.model->asked(), (std::set<std::string>{"accessibility"}));
  EXPECT_EQ(f.requested.size(), 2u);

  // Nothing granted: next does nothing. Screen recording granted: on to accessibility.
  f.model->nextFromPermission();
  f.settle();
  EXPECT_EQ(f.model->screen(), S::screenRecording);
  f.grants = GrantPair{true, false, false, false};
  f.model->nextFromPermission();
  f.settle();
  EXPECT_EQ(f.model->screen(), S::accessibility);
  // Granting accessibility shows on the face by the next pass, within the interval.
  f.grants = GrantPair{true, true, false, false};
  f.tick();
  EXPECT_TRUE(f.model->lastGrants()->accessibility);
  EXPECT_EQ(f.model->screen(), S::accessibility);  // buttons move permission screens
  f.model->nextFromPermission();
  f.settle();
  EXPECT_EQ(f.model->screen(), S::microphone);

  // No microphone on this machine: the user goes on without meeting recording.
  EXPECT_TRUE(f.model->microphoneUnavailable());
  f.model->skipMicrophone();
  f.settle();
  EXPECT_TRUE(f.waived);
  EXPECT_EQ(f.model->screen(), S::recoveryKey);
  EXPECT_FALSE(f.model->polling());
  EXPECT_EQ(f.model->lastPhrase(), RecoveryRead(RecoveryWords{{"abandon", "ability"}}));
  f.model->continueFromRecoveryKey();  // not ticked yet
  EXPECT_EQ(f.model->screen(), S::recoveryKey);
  f.model->setWroteItDown(true);
  f.model->continueFromRecoveryKey();
  EXPECT_TRUE(f.recovery);
  EXPECT_EQ(f.model->screen(), S::plugIn);

  // A reopened journey after the waiver derives past the microphone.
  Fixture again;
  again.terms = true;
  again.waived = true;
  again.grants = GrantPair{true, true, false, false};
  again.model->start();
  again.settle();
  EXPECT_EQ(again.model->screen(), S::recoveryKey);
  // A refused microphone is not a missing one.
  again.grants = GrantPair{true, true, false, true};
  again.model->nextFromPermission();
  again.settle();
  EXPECT_FALSE(again.model->microphoneUnavailable());
}

TEST(JourneyModel, SayHelloAsksEveryPassAndWarmingMovesOn) {
  Fixture f({{"codex", connectors::ConnectorState::connected}});
  f.terms = f.recovery = f.store = true;
  f.grants = GrantPair{true, true, true, false};
  f.model->start();
  f.settle();
  EXPECT_EQ(f.model->screen(), S::warming);
  EXPECT_EQ(f.hellos, 1);  // deriving with everything granted asks the hello
  f.warm = true;
  f.tick();
  EXPECT_EQ(f.model->screen(), S::sayHello);
  const int before = f.hellos;
  f.tick();
  EXPECT_EQ(f.hellos, before + 1);
  EXPECT_FALSE(f.model->canFinish());
  f.hello = true;
  f.tick();
  EXPECT_TRUE(f.model->canFinish());
  EXPECT_EQ(f.model->screen(), S::sayHello);

  // A finished journey leaves no wired receipt and does not poll.
  Fixture done({{"codex", connectors::ConnectorState::connected}});
  done.terms = done.recovery = done.store = true;
  done.hello = true;
  done.receipt = {"codex"};
  done.grants = GrantPair{true, true, true, false};
  done.model->start();
  done.settle();
  EXPECT_EQ(done.model->screen(), S::done);
  EXPECT_TRUE(done.receipt.empty());
  EXPECT_FALSE(done.model->polling());
}

// The plug-in step skipped, the last step ends the setup without a hello and leaves the
// mark that waits for none again; an AI app plugged in waits for its hello as ever, and
// no other screen finishes this way.
TEST(JourneyModel, WithNoAIAppPluggedInTheLastStepFinishesTheSetup) {
  using CS = connectors::ConnectorState;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, CS>> apps;
    bool toLastStep;
    bool finishes;
  };
  const Case cases[] = {
      {"nothing plugged in, on the last step", {}, true, true},
      {"apps found but none plugged in, on the last step", {{"codex", CS::found}}, true, true},
      {"an app plugged in, on the last step", {{"codex", CS::connected}}, true, false},
      {"nothing plugged in, still on the plug-in step", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.apps);
    f.terms = f.recovery = f.store = f.warm = true;
    f.grants = GrantPair{true, true, true, false};
    f.model->start();
    f.settle();
    if (c.toLastStep && f.model->screen() == S::plugIn) {
      f.model->continueToLocalModels();
      f.model->continueToSayHello();
      f.settle();
    }
    EXPECT_EQ(f.model->screen(), c.toLastStep ? S::sayHello : S::plugIn);
    EXPECT_EQ(f.model->finishesWithoutAI(), c.finishes);
    EXPECT_EQ(f.model->finishWithoutAI(), c.finishes);
    EXPECT_EQ(f.later, c.finishes);
    EXPECT_EQ(f.logged("button: finish setup with no AI app plugged in"), c.finishes);
  }
}

TEST(JourneyModel, CancelUnwiresOnlyTheAppsThisJourneyWired) {
  using CS = connectors::ConnectorState;
  Fixture f({{"claude-code", CS::connected}, {"codex", CS::found}, {"cursor", CS::found}});
  f.model->start();
  f.settle();
  f.model->selectAll();
  f.settle();
  EXPECT_EQ(f.model->wiredThisRun(), (std::vector<std::string>{"codex", "cursor"}));
  EXPECT_EQ(f.receipt, f.model->wiredThisRun());
  // Cursor is unwired elsewhere; its id stays on the receipt.
  f.mocks[2]->becomes(CS::found);
  f.connect->scan();
  f.settle();

  f.progress = kit::LocalModelsProgress{};
  f.model->continueToLocalModels();
  f.model->cancelInstall();
  f.settle();
  EXPECT_TRUE(f.logged("button: cancel install \u2014 unplugging [\"codex\"]"));
  EXPECT_EQ(f.connect->apps()[0].state, CS::connected);  // connected before the journey: kept
  EXPECT_EQ(f.connect->apps()[1].state, CS::found);
  EXPECT_TRUE(f.receipt.empty());
  EXPECT_TRUE(f.model->wiredThisRun().empty());
  ASSERT_TRUE(f.cancelledWith);
  EXPECT_TRUE(*f.cancelledWith);
  EXPECT_TRUE(f.model->cancelled());
  EXPECT_FALSE(f.model->polling());
}

// A receipt that does not read cannot say what this journey plugged in: the cancel
// unplugs every app whose config holds Quorvan's entry, never none; an app not plugged
// in is not touched.
TEST(JourneyModel, CancelWithAnUnreadableReceiptUnwiresEveryConnectedApp) {
  using CS = connectors::ConnectorState;
  Fixture f({{"claude-code", CS::connected}, {"codex", CS::connected}, {"cursor", CS::found}});
  f.receipt = {"codex"};
  f.receiptUnreadable = true;
  f.model->start();
  f.settle();
  EXPECT_TRUE(f.logged("start: the receipt of the AI apps this journey plugged in does not read"));
  f.progress = kit::LocalModelsProgress{};
  f.model->continueToLocalModels();
  f.model->cancelInstall();
  f.settle();
  EXPECT_TRUE(f.logged("button: cancel install \u2014 unplugging [\"claude-code\", \"codex\"]"));
  for (const auto& app : f.connect->apps()) EXPECT_EQ(app.state, CS::found) << app.id;
  EXPECT_TRUE(f.receipt.empty());
  EXPECT_FALSE(f.receiptUnreadable);
}

// "select all" ticks what can be plugged in and nothing else: an app that is not
// installed keeps its switch off and gets no refusal.
TEST(JourneyModel, SelectAllPlugsInOnlyWhatCanBePluggedIn) {
  using CS = connectors::ConnectorState;
  Fixture f({{"claude-code", CS::notFound}, {"codex", CS::found}, {"cursor", CS::notFound}});
  f.model->start();
  f.settle();
  f.model->selectAll();
  f.settle();
  EXPECT_EQ(f.model->wiredThisRun(), (std::vector<std::string>{"codex"}));
  for (const auto& app : f.connect->apps()) {
    EXPECT_EQ(app.state == CS::connected, app.id == "codex") << app.id;
    EXPECT_FALSE(app.refusal.has_value()) << app.id;
  }
}

TEST(JourneyModel, TheDownloadsWriterIsWokenOnce) {
  Fixture f({{"codex", connectors::ConnectorState::connected}});
  kit::LocalModelsProgress p;
  p.running = true;
  p.pid = 0;
  p.rows = {row("model", "active", 5, 10)};
  f.progress = p;
  f.model->start();
  f.settle();
  f.model->continueToLocalModels();
  f.tick();
  f.tick();
  EXPECT_EQ(f.wakes, 1);
  EXPECT_TRUE(f.logged("wake: the download's writer is gone"));
}

// The live cancel, when the menu-bar app never answers: a pass still running is ended
// before anything is removed; a process that is not the menu-bar app is never touched.
TEST(JourneyLive, AnUnansweredCancelEndsThePassBeforeTheUndo) {
  quorvan::testing::TempDir dir;
  const auto fake = dir.path() / "quorvan-menu";
  fs::copy_file("/bin/sleep", fake);
  const auto stranger = dir.path() / "sleepy";
  fs::copy_file("/bin/sleep", stranger);
  auto spawn = [](const fs::path& exe) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  const pid_t other = spawn(stranger);
  const pid_t writer = spawn(fake);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(endSetupWriter(other, std::chrono::milliseconds(200)));
  EXPECT_EQ(::kill(other, 0), 0);

  // The progress file names the writer and a folder the setup created.
  const std::string support = (dir.path() / "data").string();
  const auto made = dir.path() / "runtime";
  fs::create_directories(made);
  kit::LocalModelsProgress p;
  p.pid = writer;
  p.running = true;
  p.installed.runtimeDir = made.string();
  fs::create_directories(wire::ClientInstance::supportRoot(support));
  p.write(kit::LocalModelsProgress::path(support));

  auto main = std::make_shared<kit::ManualMainQueue>();
  LiveJourneyParts parts;
  parts.seams.main = main;
  parts.seams.work = std::make_shared<kit::ThreadWork>();
  parts.receiptWait = std::chrono::milliseconds(300);
  parts.writerGrace = std::chrono::milliseconds(2000);
  // The real writer is not our child; here it is, so it is reaped as soon as it ends.
  std::atomic<bool> reaped{false};
  std::thread reaper([&] {
    ::waitpid(writer, nullptr, 0);
    reaped = true;
  });
  bool writerAliveAtUndo = true;
  parts.performer.log = [&](const std::string&) { writerAliveAtUndo = writerAliveAtUndo && !reaped; };
  auto fx = liveJourneyEffects({support, dir.path().string(), "", std::nullopt}, parts);
  std::optional<CancelOutcome> outcome;
  fx.cancelInstall(std::nullopt, [&](CancelOutcome o) { outcome = o; });
  for (int i = 0; i < 2400 && !outcome; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    main->runReady();
  }
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->receiptSeen);
  EXPECT_TRUE(outcome->passEnded);
  EXPECT_FALSE(writerAliveAtUndo);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(outcome->removed.empty());
  EXPECT_FALSE(fs::exists(kit::LocalModelsProgress::path(support)));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::kill(writer, SIGKILL);
  reaper.join();
}

// A cancel still waiting for its receipt when a later launch's menu-bar app has begun
// writing the download's progress (the next login, while this run's settings app still
// finished) ends only the writer it was asked about: the later launch's menu, its
// download's folders and its progress are left alone, and so is its recorder.
TEST(JourneyLive, AnUnansweredCancelLeavesALaterLaunchAlone) {
  quorvan::testing::TempDir dir;
  const auto fake = dir.path() / "quorvan-menu";
  fs::copy_file("/bin/sleep", fake);
  auto spawn = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(fake.c_str(), fake.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  const pid_t asked = spawn(), later = spawn();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string support = (dir.path() / "data").string();
  const auto made = dir.path() / "runtime";
  fs::create_directories(made);
  fs::create_directories(wire::ClientInstance::supportRoot(support));
  const auto progressOf = [&](pid_t pid) {
    kit::LocalModelsProgress p;
    p.pid = pid;
    p.running = true;
    p.installed.runtimeDir = made.string();
    return p;
  };
  const std::string file = kit::LocalModelsProgress::path(support);
  progressOf(asked).write(file);

  auto main = std::make_shared<kit::ManualMainQueue>();
  LiveJourneyParts parts;
  parts.seams.main = main;
  parts.seams.work = std::make_shared<kit::ThreadWork>();
  parts.receiptWait = std::chrono::milliseconds(600);
  parts.writerGrace = std::chrono::milliseconds(2000);
  bool recorderAsked = false;
  parts.recorderRunning = [&] {
    recorderAsked = true;
    return true;
  };
  std::thread reaper([&] { ::waitpid(asked, nullptr, 0); });
  auto fx = liveJourneyEffects({support, dir.path().string(), "", std::nullopt}, parts);
  std::optional<CancelOutcome> outcome;
  fx.cancelInstall(std::nullopt, [&](CancelOutcome o) { outcome = o; });
  // The later launch starts its download while the cancel waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  progressOf(later).write(file);
  for (int i = 0; i < 2400 && !outcome; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    main->runReady();
  }
  ASSERT_TRUE(outcome);
  reaper.join();
  EXPECT_FALSE(outcome->receiptSeen);
  EXPECT_NE(::kill(asked, 0), 0);  // the writer asked about was ended
  EXPECT_EQ(::kill(later, 0), 0);  // the later launch's was not
  EXPECT_TRUE(fs::exists(made));
  EXPECT_EQ(kit::LocalModelsProgress::read(file)->pid, later);
  EXPECT_FALSE(outcome->recorder);
  EXPECT_FALSE(recorderAsked);
  ::kill(later, SIGKILL);
  ::waitpid(later, nullptr, 0);
}

// The undo of what would start or record at the next login is done before the menu is
// asked to stop: the menu ends the whole product once it has done its part, so a worker
// held back after asking (as a quit can catch it) finds nothing left of it to remove.
// What stays is said under "And keeps:", each with where it is.
TEST(JourneyLive, CancelUndoesWhatStartsAtTheNextLoginBeforeTheMenuIsAsked) {
  quorvan::testing::TempDir dir;
  const std::string home = (dir.path() / "home").string(), support = (dir.path() / "home/.local/share").string();
  const std::string product = wire::ClientInstance::supportRoot(support);
  const std::string loginItem = home + "/.config/autostart/dev.quorvan.quorvan.menubar.desktop";
  for (const auto& p : {loginItem, product + "/terms-agreed", product + "/recovery-key-passed", product + "/warmed-build",
                        product + "/quit-requested"}) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "";
  }
  std::ofstream(product + "/data.db") << "SQLite format 3";
  std::ofstream(kit::LocalModelsProgress::path(support)) << "{}";  // goes with the download's cancel
  std::ofstream(kit::LocalModelsDoor::receiptPath(support)) << "cancelled";  // an earlier cancel's, this one's to remove
  fs::create_directories(product + "/pen");
  struct Asked final : kit::Notifier {
    std::function<void()> onPost;
    void post(const kit::Notification&) override { onPost(); }
    std::uint64_t observe(const std::string&, Handler) override { return 1; }
    void remove(std::uint64_t) override {}
  };
  auto asked = std::make_shared<Asked>();
  std::vector<std::string> thereWhenAsked{"(never asked)"};
  asked->onPost = [&] { thereWhenAsked = kit::InstallUndo::leftBehind(home, support); };
  auto main = std::make_shared<kit::ManualMainQueue>();
  LiveJourneyParts parts;
  parts.seams.main = main;
  parts.seams.work = std::make_shared<kit::ThreadWork>();
  parts.notifier = asked;
  parts.receiptWait = std::chrono::milliseconds(100);
  parts.writerGrace = std::chrono::milliseconds(100);
  parts.holdAfterAsking = std::chrono::milliseconds(50);
  auto fx = liveJourneyEffects({support, home, "", std::nullopt}, parts);
  const auto listed = fx.installRemoves();
  EXPECT_EQ(listed.size(), 4u);
  // Only what is on disk is named: the quit's mark while it is there, never the clean
  // stop's record, which is not.
  for (const bool quitMark : {false, true}) {
    SCOPED_TRACE(quitMark ? "the quit's mark on disk" : "no quit's mark on disk");
    if (quitMark) std::ofstream(product + "/quit-requested") << "";
    else fs::remove(product + "/quit-requested");
    const auto keeps = fx.installKeeps();
    ASSERT_GE(keeps.size(), 2u);
    EXPECT_EQ(keeps[0], "the memory recorded during setup, in " + product + " (delete that folder to remove it too)");
    EXPECT_EQ(keeps[1], "beside it, what Quorvan keeps in " + product + ": pen/" + (quitMark ? ", quit-requested" : ""));
  }
  std::optional<CancelOutcome> outcome;
  fx.cancelInstall(std::nullopt, [&](CancelOutcome o) { outcome = o; });
  for (int i = 0; i < 2400 && !outcome; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    main->runReady();
  }
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(thereWhenAsked.empty()) << thereWhenAsked.front();
  for (const auto& line : listed)
    EXPECT_NE(std::find(outcome->removed.begin(), outcome->removed.end(), line), outcome->removed.end()) << line;
  EXPECT_TRUE(kit::InstallUndo::leftBehind(home, support).empty());
  EXPECT_TRUE(fs::exists(product + "/data.db"));
  EXPECT_TRUE(fs::exists(product + "/quit-requested"));
  EXPECT_FALSE(fs::exists(kit::LocalModelsDoor::receiptPath(support)));
  // No menu answered and nothing here could stop the recorder: said so.
  EXPECT_EQ(outcome->recorder, RecorderStop::couldNotStop);
}

// A cancel the menu did not answer stops the recorder from here: over the gateway, else
// through the service manager; one that had stopped by itself is said to have.
TEST(JourneyLive, StopsTheRecorderItselfWhenTheMenuDoesNotAnswer) {
  struct Gateway final : wire::QuorvanClient {
    bool answers = false;
    std::shared_ptr<bool> running;
    std::vector<wire::GatewayRequest> asked;
    wire::GatewayResponse send(const wire::GatewayRequest& request) override {
      asked.push_back(request);
      if (!answers) return wire::GatewayResponse::failure("no answer");
      *running = false;
      return wire::reply::Ok{};
    }
  };
  struct Case {
    const char* name;
    bool running, gatewayAnswers, serviceStops;
    RecorderStop expected;
    std::size_t gatewayAsks;
  };
  const Case cases[] = {
      {"stopped by itself already", false, true, true, RecorderStop::alreadyStopped, 0},
      {"asked over the gateway", true, true, true, RecorderStop::stoppedWhenAsked, 1},
      {"the gateway silent, the service manager stops it", true, false, true, RecorderStop::stoppedByServiceManager, 1},
      {"neither way", true, false, false, RecorderStop::couldNotStop, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto running = std::make_shared<bool>(c.running);
    auto gateway = std::make_shared<Gateway>();
    gateway->answers = c.gatewayAnswers;
    gateway->running = running;
    LiveJourneyParts parts;
    parts.seams.client = gateway;
    parts.recorderRunning = [running] { return *running; };
    parts.stopRecorderService = [running, stops = c.serviceStops] {
      if (stops) *running = false;
      return stops;
    };
    parts.recorderStopWait = std::chrono::milliseconds(200);
    EXPECT_EQ(stopRecorder(parts), c.expected);
    ASSERT_EQ(gateway->asked.size(), c.gatewayAsks);
    if (c.gatewayAsks) {
      EXPECT_EQ(gateway->asked[0],
                wire::GatewayRequest(wire::ControlRequest{wire::ControlRequest::Shutdown{"cancel_install"}}));
    }
  }
}

}  // namespace
