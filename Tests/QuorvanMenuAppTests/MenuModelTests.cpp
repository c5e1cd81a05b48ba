#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "QuorvanKit/HoldWords.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanKit/StopRecord.h"
#include "QuorvanMenuApp/MenuModel.h"
#include "QuorvanUpdate/MigrationDance.h"
#include "QuorvanUpdate/PostponedUpdate.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/RestartNotice.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::menu {
namespace {

using namespace std::chrono_literals;
using wire::FrontRecording;
using wire::GatewayResponse;

class FakeDoor final : public MenuDoor {
 public:
  HealthReading healthReading{GatewayResponse::text("healthy"), std::nullopt};
  std::optional<bool> warranted = false;
  GatewayResponse front = wire::reply::FrontState{{FrontRecording::full}};
  GatewayResponse controlReply = wire::reply::Ok{};
  std::vector<std::string> asked;
  std::vector<std::string> notes;
  std::vector<std::string> logs;
  std::function<void(FrontRecording)> onFront;

  HealthReading health() override {
    asked.push_back("health");
    return healthReading;
  }
  std::optional<HealthReading> pulseReading;  // none: the same as health()
  HealthReading pulse() override {
    asked.push_back("pulse");
    return pulseReading.value_or(healthReading);
  }
  std::optional<std::string> build = "42";
  std::optional<std::string> daemonBuild() override {
    asked.push_back("daemon_build");
    return build;
  }
  int resubscribed = 0;
  void ensureSubscribed() override { ++resubscribed; }
  std::optional<bool> journeyWarranted() override {
    asked.push_back("journey");
    return warranted;
  }
  std::optional<bool> terms;  // none: cannot tell
  std::optional<bool> termsAgreed() override { return terms; }
  GatewayResponse frontState() override {
    asked.push_back("front_state");
    return front;
  }
  std::optional<std::string> postponed;
  std::optional<std::string> postponedSentence() override { return postponed; }
  std::optional<std::string> report;
  std::optional<std::string> postponedReport() override { return report; }
  std::optional<kit::LocalModelsProgress> progress;
  std::optional<kit::LocalModelsProgress> modelsProgress() override { return progress; }
  std::vector<wire::ControlRequest> controls;
  GatewayResponse control(const wire::ControlRequest& request) override {
    asked.push_back(std::string(request.verb()));
    controls.push_back(request);
    return controlReply;
  }
  void note(const std::string& line) override { notes.push_back(line); }
  void log(const std::string& line) override { logs.push_back(line); }
  void subscribe(std::function<void(FrontRecording)> handler) override { onFront = std::move(handler); }
};

struct MenuRig {
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::shared_ptr<FakeDoor> door = std::make_shared<FakeDoor>();
  std::vector<std::pair<kit::WindowDoor::Pane, bool>> opened;
  int terminated = 0;
  int changes = 0;
  std::unique_ptr<MenuModel> model;

  explicit MenuRig(std::function<void(MenuModel::Seams&)> tune = [](MenuModel::Seams&) {}) {
    MenuModel::Seams seams;
    seams.main = main;
    seams.work = work;
    seams.door = door;
    seams.openWindow = [this](kit::WindowDoor::Pane p, bool front) { opened.emplace_back(p, front); };
    seams.terminate = [this] { ++terminated; };
    seams.version = "0.1.0";
    seams.build = "42";
    // The liveness pulse is off unless a test is about it.
    seams.pulseEvery = std::chrono::milliseconds(0);
    // The launch's time to start the daemon is off unless a test is about it.
    seams.startingFor = std::chrono::milliseconds(0);
    tune(seams);
    model = std::make_unique<MenuModel>(seams);
    model->onChange([this] { ++changes; });
  }
  // Lets every held door call answer and every due main task run.
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
  bool shown(RowId id) const { return MenuRows::find(model->rows(), id)->visible; }
  std::string title(RowId id) const { return MenuRows::find(model->rows(), id)->title; }
  // The status sentence across its lines.
  std::string status() const { return MenuRows::statusText(model->rows()); }
};

const std::string product(wire::ClientInstance::productName);

TEST(MenuModel, EveryDaemonStateShowsItsRowsAndIcon) {
  struct Case {
    const char* name;
    MenuDoor::HealthReading health;
    std::optional<bool> warranted;
    FrontRecording front;
    std::optional<bool> terms;
    // expected
    bool setup, status, pauses, resume;
    std::string statusTitle, resumeTitle;
    wire::IconTrail look;
    std::string iconName;
  };
  const std::string down = "Quorvan isn't running \u2014 start it to access your memory.";
  const std::string restarting = wire::RestartNotice{7, 4}.waitingSentence(3);
  const std::string cameBack = wire::RestartNotice{7, 4}.healthReason();
  const std::string stoppedWords = kit::StopRecord{4242, 1.8e9, "SIGTERM from pid 1 (systemd, uid 0)"}.sentence();
  const std::string heldWords =
      "nothing is recorded while a rule of what never to record cannot be read (one stored rule could not be decoded: "
      "rule:odd: could not decode column \"value\"); remove it in Settings \u2192 Recording Control to record again";
  const std::string stopWords = "unhealthy: recording stopped (by you \u2014 start it from the menu bar)";
  const std::string pausedTitle = "Paused until 14:30 \u2014 nothing is recorded, your agents' lines included";
  const std::string stoppedTitle = "Stopped \u2014 nothing is recorded, your agents' lines included";
  const std::string keptToday = "3 agent lines written while paused were not kept today";
  const Case cases[] = {
      // A pause behind a verdict ranked above it (health says it after the verdict): the
      // state row says the pause first, then what needs attention, and the rows offer
      // to end the pause, never to pause again.
      {"paused behind a missing grant",
       {GatewayResponse::text("unhealthy: Screen Recording not granted \u00b7 recording paused (resumes 14:30) \u00b7 " +
                              keptToday),
        std::nullopt},
       false, FrontRecording::full, std::nullopt, false, true, false, true,
       pausedTitle + ". Screen Recording not granted \u00b7 " + keptToday, "Resume Recording (auto 14:30)",
       wire::IconTrail::alert, product + " \u2014 attention"},
      {"stopped behind a rule that cannot be read",
       {GatewayResponse::text("unhealthy: " + heldWords + " \u00b7 recording stopped (by you \u2014 start it from the menu "
                              "bar)"),
        std::nullopt},
       false, FrontRecording::full, std::nullopt, false, true, false, true, stoppedTitle + ". N" + heldWords.substr(1),
       "Start Recording", wire::IconTrail::alert, product + " \u2014 attention"},
      {"stopped behind setup unfinished",
       {GatewayResponse::text("unhealthy: Not recording \u2014 finish setting up to start \u00b7 recording stopped (by "
                              "you \u2014 start it from the menu bar)"),
        std::nullopt},
       true, FrontRecording::none, std::nullopt, true, true, false, true,
       stoppedTitle + ". Not recording \u2014 finish setting up to start", "Start Recording", wire::IconTrail::hollow,
       product + " \u2014 not recording right now"},
      // Not paused: a verdict or a note that only mentions a pause is not one.
      {"a grant missing, a note mentioning a pause",
       {GatewayResponse::text("unhealthy: Screen Recording not granted \u00b7 " + keptToday +
                              " \u00b7 rule 'recording paused (resumes 14:30) soon' cannot be read"),
        std::nullopt},
       false, FrontRecording::full, std::nullopt, false, true, true, false,
       "Screen Recording not granted \u00b7 " + keptToday + " \u00b7 rule 'recording paused (resumes 14:30) soon' cannot be read",
       "Start Recording", wire::IconTrail::alert, product + " \u2014 attention"},
      // Capture held by a rule that cannot be read: nothing records, so nothing is
      // offered to pause or stop, nor to start (only removing the row lifts the hold).
      {"capture held by a rule that cannot be read", {GatewayResponse::text("unhealthy: " + heldWords), std::nullopt},
       false, FrontRecording::full, std::nullopt, false, true, false, false, heldWords, "Start Recording",
       wire::IconTrail::alert, product + " \u2014 attention"},
      {"recording", {GatewayResponse::text("healthy"), std::nullopt}, false, FrontRecording::full, std::nullopt,
       false, true, true, false, "Recording", "Start Recording", wire::IconTrail::solid,
       product + " \u2014 remembering this screen"},
      // Browser windows left out: still recording, never said plainly, and the windows
      // named; a note that leaves nothing on screen out keeps it plain.
      {"recording, browser windows left out",
       {GatewayResponse::text("healthy \u00b7 2 browser windows are not recorded: their page address cannot be read "
                              "(Chromium: its pages are not open to accessibility tools)"),
        std::nullopt},
       false, FrontRecording::full, std::nullopt, false, true, true, false,
       "Recording, with windows left out: 2 browser windows are not recorded: their page address cannot be read "
       "(Chromium: its pages are not open to accessibility tools)",
       "Start Recording", wire::IconTrail::solid, product + " \u2014 remembering this screen"},
      {"recording, an old store's rows unread", {GatewayResponse::text("healthy \u00b7 3 rows could not be read"), std::nullopt},
       false, FrontRecording::full, std::nullopt, false, true, true, false, "Recording", "Start Recording",
       wire::IconTrail::solid, product + " \u2014 remembering this screen"},
      {"meeting window private", {GatewayResponse::text("healthy"), std::nullopt}, false, FrontRecording::blocked, std::nullopt,
       false, true, true, false, "Recording", "Start Recording", wire::IconTrail::hollow,
       product + " \u2014 not recording this (private or blocked)"},
      {"paused with a deadline", {GatewayResponse::text("unhealthy: recording paused (resumes 14:30)"), std::nullopt}, false,
       FrontRecording::none, std::nullopt, false, true, false, true,
       "Paused until 14:30 \u2014 nothing is recorded, your agents' lines included", "Resume Recording (auto 14:30)",
       wire::IconTrail::hollow, product + " \u2014 not recording right now"},
      // A pause the store did not take holds, and says so under the state.
      {"paused, not saved",
       {GatewayResponse::text("unhealthy: recording paused (resumes 14:30) \u00b7 the pause could not be saved (disk "
                              "full) \u2014 it holds until Quorvan restarts, which would record again \u00b7 2 agent "
                              "lines written while paused were not kept today"),
        std::nullopt},
       false, FrontRecording::none, std::nullopt, false, true, false, true,
       "Paused until 14:30 \u2014 nothing is recorded, your agents' lines included. The pause could not be saved "
       "(disk full) \u2014 it holds until Quorvan restarts, which would record again",
       "Resume Recording (auto 14:30)", wire::IconTrail::hollow, product + " \u2014 not recording right now"},
      {"paused without a deadline", {GatewayResponse::text(stopWords), std::nullopt}, false, FrontRecording::none, std::nullopt,
       false, true, false, true, "Stopped \u2014 nothing is recorded, your agents' lines included", "Start Recording",
       wire::IconTrail::hollow,
       product + " \u2014 not recording right now"},
      {"daemon down", {GatewayResponse::failure("gone"), kit::DoorFault::absent}, std::nullopt, FrontRecording::full, std::nullopt,
       false, true, false, false, down, "Start Recording", wire::IconTrail::alert, product + " \u2014 not running"},
      {"gated by a grant", {GatewayResponse::text("screen recording not granted"), std::nullopt}, false,
       FrontRecording::full, std::nullopt, false, true, true, false, "screen recording not granted", "Start Recording",
       wire::IconTrail::alert, product + " \u2014 attention"},
      // Setup still to finish: the menu shrinks to its setup rows and the trouble
      // shows in the status row, not as an alarming icon; but the icon never says it
      // remembers the screen while the daemon does not answer.
      {"setup mode", {GatewayResponse::failure("gone"), kit::DoorFault::absent}, true, FrontRecording::full, std::nullopt,
       true, true, false, false, down, "Start Recording", wire::IconTrail::hollow, product + " \u2014 not running"},
      // Recording what was allowed so far while the journey waits for a step: said.
      {"setup mode, daemon well", {GatewayResponse::text("healthy"), std::nullopt}, true, FrontRecording::full, std::nullopt,
       true, true, true, false, "Recording \u2014 setup isn\u2019t finished yet", "Start Recording", wire::IconTrail::solid,
       product + " \u2014 remembering this screen"},
      // Before the terms are agreed the daemon records nothing: nothing to pause or start.
      {"setup mode, terms not agreed",
       {GatewayResponse::text("unhealthy: Not recording \u2014 finish setting up to start"), std::nullopt}, true,
       FrontRecording::none, std::nullopt, true, true, false, false, "Not recording \u2014 finish setting up to start",
       "Start Recording", wire::IconTrail::hollow, product + " \u2014 not recording right now"},
      // Down while its supervisor waits out a pause between restarts: said, with the wait.
      {"daemon down, its restart due",
       {GatewayResponse::failure("gone"), kit::DoorFault::absent, restarting}, std::nullopt, FrontRecording::full, std::nullopt,
       false, true, false, false, restarting, "Start Recording", wire::IconTrail::alert,
       product + " \u2014 restarting"},
      {"daemon refusing, its restart due",
       {GatewayResponse::failure("gone"), kit::DoorFault::refused, restarting}, std::nullopt, FrontRecording::full, std::nullopt,
       false, true, false, false, restarting, "Start Recording", wire::IconTrail::alert,
       product + " \u2014 restarting"},
      // A daemon that answers is believed over any wait.
      {"daemon well beside a wait", {GatewayResponse::text("healthy"), std::nullopt, restarting}, false,
       FrontRecording::full, std::nullopt, false, true, true, false, "Recording", "Start Recording", wire::IconTrail::solid,
       product + " \u2014 remembering this screen"},
      // Back after the failures: an attention line, never taken for the user's pause.
      {"back after repeated failures", {GatewayResponse::text("unhealthy: " + cameBack), std::nullopt}, false,
       FrontRecording::full, std::nullopt, false, true, true, false, cameBack, "Start Recording",
       wire::IconTrail::alert, product + " \u2014 attention"},
      // Gone because it was stopped on purpose: said, for no supervisor restarts it; a
      // restart wait, where there is one, is the truer word.
      {"daemon stopped cleanly",
       {GatewayResponse::failure("gone"), kit::DoorFault::absent, std::nullopt, stoppedWords}, std::nullopt,
       FrontRecording::full, std::nullopt, false, true, false, false, stoppedWords, "Start Recording",
       wire::IconTrail::alert, product + " \u2014 stopped"},
      {"daemon stopped, then restarting",
       {GatewayResponse::failure("gone"), kit::DoorFault::absent, restarting, stoppedWords}, std::nullopt,
       FrontRecording::full, std::nullopt, false, true, false, false, restarting, "Start Recording",
       wire::IconTrail::alert, product + " \u2014 restarting"},
      // A first launch whose health leads with another line: the terms receipt is still
      // missing, so nothing records and nothing is offered to pause; once agreed, it is.
      {"setup mode, terms not agreed, another line first",
       {GatewayResponse::text("unhealthy: a store is not open"), std::nullopt}, true, FrontRecording::none, false,
       true, true, false, false, "a store is not open", "Start Recording", wire::IconTrail::hollow,
       product + " \u2014 not recording right now"},
      {"setup mode, terms agreed, another line first",
       {GatewayResponse::text("unhealthy: a store is not open"), std::nullopt}, true, FrontRecording::none, true,
       true, true, true, false, "a store is not open", "Start Recording", wire::IconTrail::hollow,
       product + " \u2014 not recording right now"},
  };
  for (const auto& c : cases) {
    MenuRig rig;
    rig.door->healthReading = c.health;
    rig.door->warranted = c.warranted;
    rig.door->terms = c.terms;
    rig.door->front = wire::reply::FrontState{{c.front}};
    rig.model->start();
    rig.settle();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.model->state().setupMode, c.setup);
    EXPECT_EQ(rig.shown(RowId::setup), c.setup);
    EXPECT_EQ(rig.shown(RowId::stats), !c.setup);
    EXPECT_EQ(rig.shown(RowId::checkUpdate), !c.setup);
    EXPECT_TRUE(rig.shown(RowId::header));
    EXPECT_TRUE(rig.shown(RowId::quit));
    EXPECT_EQ(rig.shown(RowId::status), c.status);
    EXPECT_EQ(rig.shown(RowId::pause15) && rig.shown(RowId::pause60) && rig.shown(RowId::stop), c.pauses);
    EXPECT_EQ(rig.shown(RowId::resume), c.resume);
    EXPECT_EQ(rig.status(), c.statusTitle);
    EXPECT_EQ(rig.title(RowId::resume), c.resumeTitle);
    EXPECT_EQ(rig.model->icon(), (TrayIcon{c.look, c.iconName}));
    EXPECT_EQ(rig.title(RowId::header), product + " (v0.1.0 \u00b7 build 42)");
    // The front state is asked only of a daemon that answers and is well.
    bool askedFront = std::find(rig.door->asked.begin(), rig.door->asked.end(), "front_state") != rig.door->asked.end();
    EXPECT_EQ(askedFront, c.look != wire::IconTrail::alert && !c.health.reply.as<wire::reply::Failure>());
  }
}

// A daemon that is gone and that nothing will start again by itself (a clean stop, a
// quit, a supervisor that ended) is offered a "Start Quorvan" row, which starts it and
// asks again; one that its supervisor restarts, one that waits for its data folder, one
// that refuses this menu or one that answers is not. A daemon waiting for its data
// folder is said in its own words, answered or not, with nothing to pause.
TEST(MenuModel, ADaemonThatStaysDownIsOfferedStartAndAWaitIsSaidAsAWait) {
  const std::string restarting = wire::RestartNotice{7, 4}.waitingSentence(3);
  const std::string stoppedWords = kit::StopRecord{4242, 1.8e9, "SIGTERM from pid 1 (systemd, uid 0)"}.sentence();
  const std::string wait =
      "the disk holding Quorvan's data folder is read-only (/home/u/.local/share is on a read-only mount); waiting for "
      "it to be writable, nothing is made in its place";
  struct Case {
    const char* name;
    MenuDoor::HealthReading health;
    bool offered;
    std::string status;
    std::string iconName;
  };
  const Case cases[] = {
      {"gone", {GatewayResponse::failure("gone"), kit::DoorFault::absent}, true,
       "Quorvan isn't running \u2014 start it to access your memory.", product + " \u2014 not running"},
      {"stopped cleanly", {GatewayResponse::failure("gone"), kit::DoorFault::absent, std::nullopt, stoppedWords}, true,
       stoppedWords, product + " \u2014 stopped"},
      {"restarting", {GatewayResponse::failure("gone"), kit::DoorFault::absent, restarting}, false, restarting,
       product + " \u2014 restarting"},
      {"waiting, not answering",
       {GatewayResponse::failure("gone"), kit::DoorFault::absent, std::nullopt, std::nullopt, wait}, false, wait,
       product + " \u2014 waiting"},
      {"waiting, answering",
       {GatewayResponse::text("unhealthy: " + wait), std::nullopt, std::nullopt, std::nullopt, wait}, false, wait,
       product + " \u2014 waiting"},
      {"refusing this menu", {GatewayResponse::failure("refused"), kit::DoorFault::refused}, false,
       "Quorvan is running but this menu needs a restart to reconnect.", product + " \u2014 not answering"},
      {"recording", {GatewayResponse::text("healthy"), std::nullopt}, false, "Recording",
       product + " \u2014 remembering this screen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int starts = 0;
    MenuRig rig([&](MenuModel::Seams& s) {
      s.startDaemon = [&] {
        ++starts;
        return true;
      };
    });
    rig.door->healthReading = c.health;
    rig.door->warranted = false;
    rig.model->start();
    rig.settle();
    EXPECT_EQ(rig.shown(RowId::startDaemon), c.offered);
    EXPECT_EQ(rig.status(), c.status);
    EXPECT_EQ(rig.model->icon().accessibleName, c.iconName);
    if (c.status != "Recording") {
      EXPECT_FALSE(rig.shown(RowId::pause15));
    }
    if (!c.offered) continue;
    EXPECT_EQ(rig.title(RowId::startDaemon), "Start Quorvan");
    const auto asked = std::count(rig.door->asked.begin(), rig.door->asked.end(), "health");
    rig.model->startDaemon();
    rig.settle();
    EXPECT_EQ(starts, 1);
    EXPECT_GT(std::count(rig.door->asked.begin(), rig.door->asked.end(), "health"), asked) << "asked again";
  }
}

TEST(MenuRows, OnlyTheWindowRowsNameADimmedSymbol) {
  const std::vector<std::pair<RowGlyph, std::optional<std::string>>> table{
      {RowGlyph::stats, "chart.bar.xaxis"},   {RowGlyph::settings, "gearshape.fill"},
      {RowGlyph::checkUpdate, "arrow.down.circle"}, {RowGlyph::recDot, std::nullopt},
      {RowGlyph::pausedRing, std::nullopt},   {RowGlyph::none, std::nullopt},
  };
  for (const auto& [glyph, symbol] : table) EXPECT_EQ(MenuRows::symbol(glyph), symbol) << static_cast<int>(glyph);
  // The rows that carry them.
  const auto rows = MenuRows::rows(MenuState{});
  EXPECT_EQ(MenuRows::find(rows, RowId::stats)->glyph, RowGlyph::stats);
  EXPECT_EQ(MenuRows::find(rows, RowId::settings)->glyph, RowGlyph::settings);
  EXPECT_EQ(MenuRows::find(rows, RowId::checkUpdate)->glyph, RowGlyph::checkUpdate);
}

TEST(MenuModel, RefreshesEveryThirtySecondsAndOneAtATime) {
  MenuRig rig;
  rig.model->start();
  EXPECT_TRUE(rig.model->refreshing());
  rig.model->refresh();  // while one runs: nothing new is asked
  rig.model->menuWillOpen();
  rig.settle();
  EXPECT_EQ(std::count(rig.door->asked.begin(), rig.door->asked.end(), "health"), 1);
  rig.main->advance(29s);
  rig.settle();
  EXPECT_EQ(std::count(rig.door->asked.begin(), rig.door->asked.end(), "health"), 1);
  rig.main->advance(1s);
  rig.settle();
  rig.main->advance(30s);
  rig.settle();
  EXPECT_EQ(std::count(rig.door->asked.begin(), rig.door->asked.end(), "health"), 3);
  EXPECT_FALSE(rig.model->refreshing());
}

TEST(MenuModel, AHungDaemonCostsOneDeadlineAndShowsAttention) {
  MenuRig rig;
  rig.model->start();
  // The health question never comes back: its job is never run.
  rig.main->advance(11s);
  EXPECT_TRUE(rig.model->refreshing());
  rig.main->advance(1s);
  rig.main->runReady();
  // journey question: also hung
  rig.main->advance(12s);
  EXPECT_FALSE(rig.model->refreshing());
  EXPECT_TRUE(rig.model->state().alert);
  EXPECT_EQ(rig.model->icon().look, wire::IconTrail::alert);
  EXPECT_NE(rig.status().find("12"), std::string::npos) << rig.status();
  // The late answers change nothing.
  rig.settle();
  EXPECT_TRUE(rig.model->state().alert);
  // The timer of the 30th second asks again.
  rig.main->advance(6s);
  EXPECT_TRUE(rig.model->refreshing());
}

TEST(MenuModel, PauseAndResumeSendTheirRequestAndRefresh) {
  struct Case {
    void (MenuModel::*action)();
    std::string verb;
  };
  const Case cases[] = {{&MenuModel::pauseQuarter, "pause_for"},
                        {&MenuModel::pauseHour, "pause_for"},
                        {&MenuModel::pauseForever, "pause"},
                        {&MenuModel::resumeNow, "resume"}};
  for (const auto& c : cases) {
    MenuRig rig;
    ((*rig.model).*c.action)();
    rig.settle();
    ASSERT_GE(rig.door->asked.size(), 2u);
    EXPECT_EQ(rig.door->asked[0], c.verb);
    EXPECT_EQ(rig.door->asked[1], "health");
    EXPECT_TRUE(rig.door->notes.empty());
  }
  // A pause the daemon turns down is noted in its log, not shown; the next refresh
  // shows the true state.
  const std::pair<GatewayResponse, std::string> refusals[] = {
      {wire::reply::Unimplemented{"pause"}, "pause refused \u2014 this daemon does not accept pause"},
      {GatewayResponse::failure("locked"), "pause refused \u2014 locked"},
      {GatewayResponse::text("??"), "pause answered with an unexpected reply shape"},
  };
  for (const auto& [reply, note] : refusals) {
    MenuRig rig;
    rig.door->controlReply = reply;
    rig.model->pauseForever();
    rig.settle();
    EXPECT_EQ(rig.door->notes, std::vector<std::string>{note});
  }
}

TEST(MenuModel, PausedThenResumedFollowsTheDaemon) {
  MenuRig rig;
  rig.model->start();
  rig.settle();
  rig.door->healthReading = {GatewayResponse::text("unhealthy: recording paused (resumes 10:15)"), std::nullopt};
  rig.model->pauseQuarter();
  rig.settle();
  EXPECT_TRUE(rig.shown(RowId::resume));
  EXPECT_FALSE(rig.shown(RowId::pause15));
  EXPECT_EQ(rig.title(RowId::resume), "Resume Recording (auto 10:15)");
  rig.door->healthReading = {GatewayResponse::text("healthy"), std::nullopt};
  rig.model->resumeNow();
  rig.settle();
  EXPECT_FALSE(rig.shown(RowId::resume));
  EXPECT_TRUE(rig.shown(RowId::pause15));
  EXPECT_GT(rig.changes, 0);
}

TEST(MenuModel, QuitAsksForShutdownThenEndsEvenWhenTheDaemonIsSilent) {
  // The daemon is told which it is: the user's Quit, or the install they cancelled.
  const std::pair<std::optional<wire::ShutdownReason>, std::string> reasons[] = {
      {std::nullopt, "quit"},
      {wire::ShutdownReason::quit, "quit"},
      {wire::ShutdownReason::cancelInstall, "cancel_install"},
  };
  for (const auto& [reason, word] : reasons) {
    MenuRig rig;
    if (reason) {
      rig.model->quitAll(*reason);
      rig.model->quitAll(wire::ShutdownReason::quit);  // the first reason asked is the one told
    } else {
      rig.model->quitAll();
    }
    rig.settle();
    EXPECT_EQ(rig.door->asked, std::vector<std::string>{"shutdown"});
    ASSERT_EQ(rig.door->controls.size(), 1u);
    EXPECT_EQ(rig.door->controls[0], wire::ControlRequest(wire::ControlRequest::Shutdown{word}));
    EXPECT_EQ(rig.terminated, 1);
  }
  {
    MenuRig rig;
    rig.model->quitAll();
    rig.main->advance(12s);
    EXPECT_EQ(rig.terminated, 1);
    rig.settle();
    EXPECT_EQ(rig.terminated, 1);
  }
}

TEST(MenuModel, WindowRowsAndReopenOpenTheRightPane) {
  using Pane = kit::WindowDoor::Pane;
  MenuRig rig;
  rig.model->openStats();
  rig.model->openSettings();
  rig.model->openOnboarding();
  rig.model->openRecovery();
  EXPECT_EQ(rig.opened, (std::vector<std::pair<Pane, bool>>{{Pane::stats, false},
                                                             {Pane::settings, false},
                                                             {Pane::onboarding, true},
                                                             {Pane::recovery, false}}));
  const std::pair<std::optional<bool>, std::optional<Pane>> reopenCases[] = {
      {true, Pane::onboarding}, {false, Pane::settings}, {std::nullopt, std::nullopt}};
  for (const auto& [warranted, pane] : reopenCases) {
    MenuRig r;
    r.door->warranted = warranted;
    r.model->reopen();
    r.settle();
    if (pane) {
      ASSERT_EQ(r.opened.size(), 1u);
      EXPECT_EQ(r.opened[0].first, *pane);
    } else {
      EXPECT_TRUE(r.opened.empty());
    }
  }
}

// The status row can be chosen, and opens where its state is acted on: Recording Control
// for a recording (windows left out or not) and for a daemon's trouble; Recovery where
// the sentence sends the user there; the setup while it is to finish.
// At the menu's start a daemon not there yet is being started: "starting", with nothing
// to start; once it had its time without answering, it is not running, and said so.
// A daemon that answered once and went is not running at once.
TEST(MenuModel, ADaemonNotThereAtTheStartIsStartingUntilItHadItsTime) {
  const std::string down = "Quorvan isn't running \u2014 start it to access your memory.";
  for (const bool answeredFirst : {false, true}) {
    SCOPED_TRACE(answeredFirst ? "answered, then gone" : "not there yet");
    MenuRig rig([](MenuModel::Seams& s) { s.startingFor = std::chrono::seconds(20); });
    rig.door->healthReading = answeredFirst ? MenuDoor::HealthReading{GatewayResponse::text("healthy"), std::nullopt}
                                            : MenuDoor::HealthReading{GatewayResponse::failure("gone"), kit::DoorFault::absent};
    rig.model->start();
    rig.settle();
    if (answeredFirst) {
      rig.door->healthReading = {GatewayResponse::failure("gone"), kit::DoorFault::absent};
      rig.model->refresh();
      rig.settle();
    }
    EXPECT_EQ(rig.status(), answeredFirst ? down : std::string(MenuModel::startingLine));
    EXPECT_EQ(rig.shown(RowId::startDaemon), answeredFirst);
    rig.main->advance(std::chrono::seconds(20));
    rig.settle();
    EXPECT_EQ(rig.status(), down);
    EXPECT_TRUE(rig.shown(RowId::startDaemon));
  }
}

TEST(MenuModel, TheStatusRowOpensWhereItsStateIsActedOn) {
  using Pane = kit::WindowDoor::Pane;
  const std::string locked =
      "Quorvan's memory is locked: restore the key from your twelve recovery words in Settings \u203a Recovery, "
      "then try again.";
  struct Case {
    const char* name;
    MenuDoor::HealthReading health;
    std::optional<bool> warranted;
    Pane pane;
    bool front;
  } cases[] = {
      {"recording", {GatewayResponse::text("healthy"), std::nullopt}, false, Pane::recordingControl, false},
      {"windows left out",
       {GatewayResponse::text("healthy \u00b7 2 browser windows are not recorded: their page address cannot be read "
                              "(Chromium: its pages are not open to accessibility tools; a Chromium-based browser "
                              "opens them only when started with --force-renderer-accessibility)"),
        std::nullopt},
       false, Pane::recordingControl, false},
      {"the key to restore", {GatewayResponse::text("unhealthy: " + locked), std::nullopt}, false, Pane::recovery, false},
      // A recording line opens where recording is set, also while the journey waits for a
      // step (its own row opens the journey); the setup's sentence opens the setup.
      {"recording, setup to finish", {GatewayResponse::text("healthy"), std::nullopt}, true, Pane::recordingControl,
       false},
      {"setup to finish", {GatewayResponse::text("unhealthy: Not recording \u2014 finish setting up to start"), std::nullopt},
       true, Pane::onboarding, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuRig rig;
    rig.door->healthReading = c.health;
    rig.door->warranted = c.warranted;
    rig.model->start();
    rig.settle();
    const auto rows = MenuRows::rows(rig.model->state());
    const auto* status = MenuRows::find(rows, RowId::status);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->visible && status->enabled);
    rig.opened.clear();
    rig.model->openStatus();
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0], std::make_pair(c.pane, c.front));
  }
}

TEST(MenuModel, JourneyVisibleEntersSetupModeAndKeepsTheTrail) {
  MenuRig rig;
  rig.door->healthReading = {GatewayResponse::failure("gone"), kit::DoorFault::absent};
  rig.model->start();
  rig.settle();
  EXPECT_TRUE(rig.model->state().alert);
  rig.model->setJourneyVisible(true);
  rig.settle();
  EXPECT_TRUE(rig.model->state().setupMode);
  EXPECT_FALSE(rig.model->state().alert);
  rig.model->setJourneyVisible(false);
  rig.settle();
  EXPECT_FALSE(rig.model->state().setupMode);
}

TEST(MenuModel, FrontEventsRedrawTheIcon) {
  MenuRig rig;
  rig.model->start();
  rig.settle();
  ASSERT_TRUE(rig.door->onFront);
  rig.door->onFront(FrontRecording::titleOnly);
  rig.settle();
  EXPECT_EQ(rig.model->icon(),
            (TrayIcon{wire::IconTrail::hollow, product + " \u2014 keeping only this window's title, not the screen"}));
}

TEST(MenuModel, UpdateRowIdleHiddenAndNeverChangesShapeWhileOpen) {
  namespace line = update::UpdateMenuLine;
  MenuRig rig;
  EXPECT_FALSE(rig.shown(RowId::update));  // idle: no update on its way
  EXPECT_TRUE(rig.shown(RowId::checkUpdate));
  rig.model->setMenuOpen(true);
  rig.model->updateEvent(line::Event::GateWaiting{"1.5"});
  EXPECT_FALSE(rig.shown(RowId::update));
  rig.model->setMenuOpen(false);
  EXPECT_TRUE(rig.shown(RowId::update));
  EXPECT_EQ(rig.title(RowId::update), "1.5 ready, installs after your call");
  EXPECT_TRUE(MenuRows::find(rig.model->rows(), RowId::update)->enabled);
  rig.model->updateEvent(line::Event::DownloadStarted{"1.6"});
  EXPECT_EQ(rig.title(RowId::update), "Downloading 1.6\u2026");
  EXPECT_FALSE(MenuRows::find(rig.model->rows(), RowId::update)->enabled);
  rig.model->updateEvent(line::Event::HandedToUpdater{});
  EXPECT_FALSE(rig.shown(RowId::update));
}

TEST(MenuModel, ThePostponedRowFollowsTheLedgerWhenTheMenuOpens) {
  MenuRig rig;
  EXPECT_FALSE(rig.shown(RowId::postponed));
  rig.door->postponed = update::PostponedUpdate::redRow;
  rig.model->menuWillOpen();
  EXPECT_TRUE(rig.shown(RowId::postponed));
  EXPECT_FALSE(MenuRows::find(rig.model->rows(), RowId::postponed)->enabled);
  EXPECT_EQ(rig.title(RowId::postponed), *rig.door->postponed);
  rig.door->postponed.reset();
  rig.model->menuWillOpen();
  EXPECT_FALSE(rig.shown(RowId::postponed));
}

// Pause and Stop follow what the daemon does, not what the menu still owes: a launch
// migration postponed for a passing cause while the daemon serves and records keeps them
// (with Migrate now beside them); a daemon that serves no store (waiting for the login
// keyring, or for a migration) has nothing to pause, and says why in full.
TEST(MenuModel, PauseAndStopAreShownWheneverTheDaemonRecords) {
  bool owed = true;
  MenuRig rig([&](MenuModel::Seams& s) { s.migrationOwed = [&] { return owed; }; });
  const RowId recording[] = {RowId::pause15, RowId::pause60, RowId::stop};
  struct Case {
    const char* name;
    std::string health;
    bool records;
    bool migrates;  // Migrate now is offered
  };
  // The store key's keyring item gone (a login password reset): the stop's sentence,
  // whole, ends with where the phrase is entered.
  const std::string hardStop =
      "unhealthy: " + wire::StoreMessage(wire::StoreMessage::FolderIsNotEmpty{
                                             "/home/someone/.local/share/Quorvan",
                                             {"/home/someone/.local/share/Quorvan/data.db",
                                              "/home/someone/.local/share/Quorvan/frames",
                                              "/home/someone/.local/share/Quorvan/terms-agreed",
                                              "/home/someone/.local/share/Quorvan/models"},
                                             {},
                                             true})
                          .text();
  const Case cases[] = {
      {"serving, a migration owed for a passing cause", "healthy", true, true},
      {"waiting for the login keyring", "unhealthy: " + std::string(wire::StoreMessage::keyringLockedWait), false,
       false},
      {"waiting for a migration",
       "unhealthy: your data waits for a migration to this version's format, so nothing is shown or recorded until it "
       "has run; nothing was changed or lost. Quorvan's menu says what can be done",
       false, true},
      // No migration can open a store whose key cannot be read: only the phrase's way out.
      {"stopped: no key for the store", hardStop, false, false},
      {"stopped: the store did not open",
       "unhealthy: store unreadable: the store could not be opened: file is not a database", false, true},
  };
  rig.door->warranted = false;
  rig.model->start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.door->healthReading = {GatewayResponse::text(c.health), std::nullopt};
    rig.model->menuWillOpen();
    rig.settle();
    for (const auto id : recording) EXPECT_EQ(rig.shown(id), c.records) << static_cast<int>(id);
    EXPECT_EQ(rig.shown(RowId::migrateNow), c.migrates);
    if (!c.records) {
      EXPECT_EQ(rig.status(), c.health.substr(std::string("unhealthy: ").size())) << "said whole";
    }
    // Where the phrase is the way out, the row to where it is entered.
    EXPECT_EQ(rig.shown(RowId::recovery), c.health == hardStop);
  }
}

// A launch migration that failed, the store put back and the daemon up over it, which
// it refuses to open: the menu says why (the daemon's health sentence, over several
// rows), calls for attention, shows the red row and offers Migrate now, greyed out while
// a run is under way and gone once a run ends green. The host's verdict is read each
// time the menu opens; nothing waits for a click on Migrate now to show that row.
TEST(MenuModel, AFailedLaunchMigrationOffersMigrateNowAndSaysTheDataWaits) {
  bool owed = false, running = false;
  std::optional<std::string> previous;
  int wentBack = 0;
  std::vector<std::string> shownFiles;
  MenuRig rig([&](MenuModel::Seams& s) {
    s.migrationOwed = [&] { return owed; };
    s.migrating = [&] { return running; };
    s.previousBuild = [&] { return previous; };
    s.usePrevious = [&] { ++wentBack; };
    s.showFile = [&](const std::string& path) { shownFiles.push_back(path); };
  });
  const RowId recording[] = {RowId::pause15, RowId::pause60, RowId::stop, RowId::resume};
  const RowId forGood[] = {RowId::postponed, RowId::usePrevious, RowId::showReport};
  // The daemon's health answer while its store waits for a migration.
  const std::string waits =
      "unhealthy: your data waits for a migration to this version's format, so nothing is shown or recorded until it "
      "has run; nothing was changed or lost. Quorvan's menu says what can be done";
  rig.door->healthReading = {GatewayResponse::text(waits), std::nullopt};
  rig.door->warranted = std::nullopt;  // the journey's reads are refused too: nothing to judge
  rig.model->start();
  rig.settle();
  rig.model->menuWillOpen();
  rig.settle();
  EXPECT_FALSE(rig.shown(RowId::migrateNow)) << "nothing failed yet";
  EXPECT_FALSE(rig.shown(RowId::pause15)) << "the daemon serves no store: nothing records";

  // A migration that may work next time: Migrate now, and nothing to pause while
  // nothing records.
  owed = true;
  previous = "41";
  rig.model->menuWillOpen();
  rig.settle();
  EXPECT_FALSE(rig.model->state().setupMode);
  EXPECT_EQ(rig.status(), waits.substr(std::string("unhealthy: ").size())) << "the reason, without the program's word";
  EXPECT_EQ(rig.model->icon(), (TrayIcon{wire::IconTrail::alert, product + " \u2014 attention"}));
  EXPECT_TRUE(rig.shown(RowId::migrateNow));
  EXPECT_TRUE(MenuRows::find(rig.model->rows(), RowId::migrateNow)->enabled);
  for (const auto id : recording) EXPECT_FALSE(rig.shown(id)) << static_cast<int>(id);
  for (const auto id : forGood) EXPECT_FALSE(rig.shown(id)) << static_cast<int>(id);

  // Postponed for good: running the same migration again would fail the same way, so the
  // menu offers the previous version and the report instead.
  rig.door->postponed = update::PostponedUpdate::redRow;
  rig.door->report = "/support/data.db.migrate.1.log";
  rig.model->menuWillOpen();
  rig.settle();
  EXPECT_FALSE(rig.shown(RowId::migrateNow));
  for (const auto id : recording) EXPECT_FALSE(rig.shown(id)) << static_cast<int>(id);
  for (const auto id : forGood) EXPECT_TRUE(rig.shown(id)) << static_cast<int>(id);
  EXPECT_EQ(rig.title(RowId::postponed), update::PostponedUpdate::redRow);
  EXPECT_EQ(rig.title(RowId::usePrevious), "Use the Previous Version (build 41)");
  EXPECT_EQ(rig.title(RowId::showReport), "Show the Migration Report");
  rig.model->showMigrationReport();
  rig.model->usePreviousVersion();
  EXPECT_EQ(shownFiles, std::vector<std::string>{"/support/data.db.migrate.1.log"});
  EXPECT_EQ(wentBack, 1);
  // No build kept and no report: nothing offered that cannot work.
  previous.reset();
  rig.door->report.reset();
  rig.model->menuWillOpen();
  EXPECT_TRUE(rig.shown(RowId::postponed));
  EXPECT_FALSE(rig.shown(RowId::usePrevious));
  EXPECT_FALSE(rig.shown(RowId::showReport));
  rig.model->usePreviousVersion();
  EXPECT_EQ(wentBack, 1);
  // The previous version, back in charge, records as ever: the red row stays while the
  // record stands, and nothing else of the postponed build's is offered.
  owed = false;
  previous = "42";
  rig.door->report = "/support/data.db.migrate.1.log";
  rig.door->healthReading = {GatewayResponse::text("healthy"), std::nullopt};
  rig.model->menuWillOpen();
  rig.settle();
  EXPECT_TRUE(rig.shown(RowId::postponed));
  for (const auto id : {RowId::usePrevious, RowId::showReport, RowId::migrateNow}) EXPECT_FALSE(rig.shown(id));
  for (const auto id : recording) EXPECT_EQ(rig.shown(id), id != RowId::resume) << static_cast<int>(id);
  owed = true;
  previous.reset();
  rig.door->report.reset();
  rig.model->menuWillOpen();
  for (const auto& row : rig.model->rows()) {
    if (!row.visible) continue;
    EXPECT_EQ(row.title.find("Nothing stored"), std::string::npos) << row.title;
    EXPECT_EQ(row.title.find("remembering"), std::string::npos) << row.title;
  }

  rig.door->postponed.reset();
  running = true;
  rig.model->menuWillOpen();
  EXPECT_TRUE(rig.shown(RowId::migrateNow));
  EXPECT_FALSE(MenuRows::find(rig.model->rows(), RowId::migrateNow)->enabled);

  running = false;
  owed = false;
  rig.model->menuWillOpen();
  EXPECT_FALSE(rig.shown(RowId::migrateNow));
  EXPECT_FALSE(rig.shown(RowId::postponed));
  EXPECT_TRUE(rig.shown(RowId::pause15));
}

// The daemon's sentence for a store that waits for its migration says "until it has run"
// and that the menu says what can be done: true of a build that carries its migrator,
// not of one that never runs it, which says what will instead.
TEST(MenuModel, TheWaitingStoreIsToldByWhetherThisBuildCanMigrateIt) {
  const std::string waits =
      "unhealthy: your data waits for a migration to this version's format, so nothing is shown or recorded until it "
      "has run; nothing was changed or lost. Quorvan's menu says what can be done";
  struct Case {
    std::optional<bool> runs;  // none: the seam is not wired
    std::string health;
    bool toldNoMigrator;
    bool postponed = false;  // this build's migration postponed for good
  };
  const Case cases[] = {
      {false, waits, true},
      {true, waits, false},
      {std::nullopt, waits, false},
      {false, "unhealthy: the disk is full", false},
      {true, waits, false, true},
      {true, "unhealthy: the disk is full", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.health + (c.runs ? (*c.runs ? " (runs)" : " (never runs)") : " (unwired)"));
    MenuRig rig([&](MenuModel::Seams& s) {
      if (c.runs) s.runsMigrations = [runs = *c.runs] { return runs; };
    });
    rig.door->healthReading = {GatewayResponse::text(c.health), std::nullopt};
    rig.door->warranted = std::nullopt;
    if (c.postponed) rig.door->postponed = update::PostponedUpdate::redRow;
    rig.model->start();
    rig.settle();
    const auto status = rig.status();
    EXPECT_EQ(status.find("carries no migrator") != std::string::npos, c.toldNoMigrator) << status;
    EXPECT_EQ(status.find("until it has run") != std::string::npos,
              !c.toldNoMigrator && !c.postponed && c.health == waits)
        << status;
    EXPECT_EQ(status.find("failed and is postponed") != std::string::npos, c.postponed && c.health == waits) << status;
  }
}

TEST(MenuModel, ALongRefusalIsLoggedOnce) {
  MenuRig rig;
  rig.door->healthReading = {GatewayResponse::failure("refused"), kit::DoorFault::refused};
  rig.model->start();
  rig.settle();
  for (int i = 0; i < 4; ++i) {
    rig.main->advance(30s);
    rig.settle();
  }
  ASSERT_EQ(rig.door->logs.size(), 1u);
  EXPECT_NE(rig.door->logs[0].find("(m:227)"), std::string::npos);
  EXPECT_EQ(rig.door->logs[0].rfind("[quorvan-menu] ", 0), 0u);
}

TEST(MenuModel, LateAnswersAfterTheModelIsGoneAreDropped) {
  MenuRig rig;
  rig.model->start();
  rig.model.reset();
  rig.settle();
  rig.main->advance(60s);
  SUCCEED();
}


TEST(MenuModel, TheLaunchOpensTheJourneyOnlyWhenItIsWarranted) {
  using Pane = kit::WindowDoor::Pane;
  const std::pair<std::optional<bool>, bool> cases[] = {{true, true}, {false, false}, {std::nullopt, false}};
  for (const auto& [warranted, opens] : cases) {
    MenuRig rig;
    rig.door->warranted = warranted;
    rig.model->start();
    rig.settle();
    const std::vector<std::pair<Pane, bool>> want =
        opens ? std::vector<std::pair<Pane, bool>>{{Pane::onboarding, false}} : std::vector<std::pair<Pane, bool>>{};
    EXPECT_EQ(rig.opened, want) << warranted.value_or(false);
    // Asked again and again, the launch's question opens the journey once at most.
    rig.model->refresh();
    rig.settle();
    EXPECT_EQ(rig.opened, want);
  }
  // A daemon still starting beside the menu cannot tell at first: the first refresh
  // that can tell opens the journey.
  MenuRig rig;
  rig.door->warranted = std::nullopt;
  rig.model->start();
  rig.settle();
  EXPECT_TRUE(rig.opened.empty());
  rig.door->warranted = true;
  rig.main->advance(MenuModel::refreshEvery);
  rig.settle();
  EXPECT_EQ(rig.opened, (std::vector<std::pair<Pane, bool>>{{Pane::onboarding, false}}));
  rig.main->advance(MenuModel::refreshEvery);
  rig.settle();
  EXPECT_EQ(rig.opened.size(), 1u);
}

TEST(MenuModel, TheLaunchRestartsAnOlderDaemonOnceItsServiceIsSeenTo) {
  struct Case {
    std::optional<std::string> daemon;
    bool bounced;
  };
  const Case cases[] = {{"41", true}, {"42", false}, {"43", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    std::vector<std::string> order;
    MenuRig rig([&order](MenuModel::Seams& s) {
      s.ensureService = [&order] { order.push_back("service"); };
      s.bounceDaemon = [&order] { order.push_back("bounce"); };
    });
    rig.door->build = c.daemon;
    rig.model->start();
    rig.settle();
    SCOPED_TRACE(c.daemon.value_or("none"));
    const std::vector<std::string> want = c.bounced ? std::vector<std::string>{"service", "bounce"} : std::vector<std::string>{"service"};
    EXPECT_EQ(order, want);
    EXPECT_EQ(std::count(rig.door->asked.begin(), rig.door->asked.end(), "daemon_build"), 1);
    EXPECT_EQ(rig.door->logs.size(), c.bounced ? 1u : 0u);
  }
}

TEST(MenuModel, TheTimerReopensADroppedSubscriptionBeforeItRefreshes) {
  MenuRig rig;
  rig.model->start();
  rig.settle();
  EXPECT_EQ(rig.door->resubscribed, 0);
  rig.main->advance(MenuModel::refreshEvery);
  rig.settle();
  rig.main->advance(MenuModel::refreshEvery);
  rig.settle();
  EXPECT_EQ(rig.door->resubscribed, 2);
  // Events pushed on the reopened subscription still reach the icon.
  rig.door->onFront(FrontRecording::blocked);
  rig.settle();
  EXPECT_EQ(rig.model->icon().look, wire::IconTrail::hollow);
}

TEST(MenuModel, QuitEndsTheSettingsAppThenTheDaemonThenItselfOnce) {
  // A Cancel install tells the daemon first: the recording the user took back ends
  // before the settings app is waited for.
  const std::pair<wire::ShutdownReason, std::vector<std::string>> orders[] = {
      {wire::ShutdownReason::quit, {"quit settings", "shutdown"}},
      {wire::ShutdownReason::cancelInstall, {"shutdown", "quit settings"}},
  };
  for (const auto& [reason, order] : orders) {
    MenuRig rig([](MenuModel::Seams& s) {
      auto fake = std::static_pointer_cast<FakeDoor>(s.door);
      s.quitSettings = [fake] { fake->asked.push_back("quit settings"); };
    });
    rig.model->quitAll(reason);
    rig.settle();
    EXPECT_EQ(rig.door->asked, order) << wire::ShutdownReasons::word(reason);
    EXPECT_EQ(rig.terminated, 1);
  }
  MenuRig quitting([](MenuModel::Seams& s) {
    auto fake = std::static_pointer_cast<FakeDoor>(s.door);
    s.quitSettings = [fake] { fake->asked.push_back("quit settings"); };
  });
  quitting.model->quitAll();
  quitting.model->quitAll();  // a second click, or the cancel's quit behind the menu's
  quitting.settle();
  EXPECT_EQ(quitting.door->asked, (std::vector<std::string>{"quit settings", "shutdown"}));
  EXPECT_EQ(quitting.terminated, 1);
  // Nothing more is asked of a daemon being shut down.
  quitting.model->refresh();
  quitting.model->reopen();
  quitting.main->advance(MenuModel::refreshEvery);
  quitting.settle();
  EXPECT_EQ(quitting.door->asked.back(), "shutdown");
  EXPECT_EQ(std::count(quitting.door->asked.begin(), quitting.door->asked.end(), "health"), 0);
}

TEST(MenuModel, TheJourneyNoticeCountsOnlyOneAsShown) {
  const std::pair<std::optional<std::string>, bool> notices[] = {
      {"1", true}, {"0", false}, {std::nullopt, false}, {"true", false}, {"", false}};
  for (const auto& [object, shown] : notices) EXPECT_EQ(MenuModel::journeyShown(object), shown) << object.value_or("none");
  // Closing the journey early leaves setup mode only once setup is finished.
  for (const bool finished : {false, true}) {
    MenuRig rig;
    rig.door->warranted = !finished;
    rig.model->start();
    rig.settle();
    rig.model->journeyNotice("1");
    EXPECT_TRUE(rig.model->state().setupMode);
    rig.settle();
    rig.model->journeyNotice("0");
    rig.settle();
    EXPECT_EQ(rig.model->state().setupMode, !finished);
    EXPECT_EQ(rig.shown(RowId::stats), finished);
    EXPECT_EQ(rig.shown(RowId::settings), finished);
  }
}

TEST(MenuModel, ThePulseSaysWithinSecondsThatTheDaemonDoesNotAnswerAndRecoversByItself) {
  for (const bool setup : {false, true}) {
    SCOPED_TRACE(setup ? "in setup mode" : "set up");
    MenuRig rig([](MenuModel::Seams& s) { s.pulseEvery = MenuModel::pulseEvery; });
    rig.door->warranted = setup;
    rig.model->start();
    rig.settle();
    ASSERT_EQ(rig.status(), setup ? "Recording" + std::string(MenuModel::setupUnfinishedTail) : std::string("Recording"));
    const auto before = rig.model->rows();

    // The daemon stops answering: the pulse's question is held, never answered.
    rig.main->advance(MenuModel::pulseEvery + MenuModel::pulseSilence);
    EXPECT_EQ(rig.status(), kit::DoorFaults::silentMessage(MenuModel::pulseSilence));
    EXPECT_NE(rig.model->icon().look, wire::IconTrail::solid);
    EXPECT_NE(rig.model->icon().accessibleName.find("not answering"), std::string::npos);
    // What the menu had stays, but for the status line and the pause rows: a pause
    // asked of a daemon that does not answer would reach no one.
    EXPECT_EQ(rig.shown(RowId::stats), !setup);
    EXPECT_FALSE(rig.shown(RowId::pause15));
    EXPECT_FALSE(rig.shown(RowId::stop));
    // A hung daemon holds one pulse, never a pile of them.
    rig.main->advance(MenuModel::pulseEvery * 5);
    EXPECT_EQ(rig.work->waiting(), 1u);

    // It answers again: the held question comes back late, the next pulse finds it
    // well and the menu reloads by itself, with no click.
    rig.settle();
    rig.main->advance(MenuModel::pulseEvery);
    rig.settle();
    EXPECT_EQ(rig.status(), setup ? "Recording" + std::string(MenuModel::setupUnfinishedTail) : std::string("Recording"));
    EXPECT_EQ(rig.model->icon().look, wire::IconTrail::solid);
    EXPECT_EQ(rig.model->rows(), before);
  }
}

TEST(MenuModel, ThePulseRefreshesWhenTheDaemonMovedOnWithoutTheMenu) {
  MenuRig rig([](MenuModel::Seams& s) { s.pulseEvery = MenuModel::pulseEvery; });
  rig.model->start();
  rig.settle();
  const auto asks = [&] { return std::count(rig.door->asked.begin(), rig.door->asked.end(), "health"); };
  const auto first = asks();
  rig.main->advance(MenuModel::pulseEvery * 3);
  rig.settle();
  EXPECT_EQ(asks(), first) << "a steady daemon costs the pulse alone";
  // Paused from the settings app: the menu follows at the next pulse.
  rig.door->healthReading = {GatewayResponse::text("unhealthy: recording paused (resumes 10:15)"), std::nullopt};
  rig.main->advance(MenuModel::pulseEvery);
  rig.settle();
  EXPECT_EQ(rig.title(RowId::resume), "Resume Recording (auto 10:15)");
  EXPECT_TRUE(rig.shown(RowId::resume));
}

// A setup pass of this very process, with one download `got` of `of` bytes along.
kit::LocalModelsProgress setupPass(std::int64_t got, std::int64_t of) {
  kit::LocalModelsProgress p;
  p.pid = static_cast<std::int32_t>(::getpid());
  p.running = true;
  kit::LocalModelsProgress::Row row;
  row.id = "llm";
  row.label = "Language model";
  row.download = true;
  row.state = got >= of ? std::string(kit::LocalModelsProgress::Row::done) : std::string(kit::LocalModelsProgress::Row::active);
  row.bytes = got;
  row.totalBytes = of;
  row.expected = true;
  p.rows.push_back(row);
  return p;
}

TEST(MenuModel, ModelsRowAppearsOnlyWhileClosedAndFollowsTheSetupEveryHalfSecondWhileOpen) {
  MenuRig rig;
  rig.model->start();
  rig.settle();
  EXPECT_FALSE(rig.shown(RowId::models));
  rig.door->progress = setupPass(25, 100);
  rig.main->advance(MenuModel::tickEvery * 4);
  EXPECT_FALSE(rig.shown(RowId::models)) << "no ticker runs while the menu is closed";

  rig.model->menuWillOpen();
  rig.model->setMenuOpen(true);
  ASSERT_TRUE(rig.shown(RowId::models));
  EXPECT_EQ(rig.title(RowId::models), "Setting up local models \u2014 25%");
  EXPECT_TRUE(rig.model->rows()[0].id == RowId::header);

  rig.door->progress = setupPass(50, 100);
  rig.main->advance(MenuModel::tickEvery);
  EXPECT_EQ(rig.title(RowId::models), "Setting up local models \u2014 50%");

  // The pass ends with every download done while the menu is open: the row fills and
  // stays until the menu closes.
  rig.door->progress = setupPass(100, 100);
  rig.main->advance(MenuModel::tickEvery);
  EXPECT_TRUE(rig.shown(RowId::models));
  EXPECT_EQ(rig.title(RowId::models), "Setting up local models \u2014 100%");
  rig.model->setMenuOpen(false);
  EXPECT_FALSE(rig.shown(RowId::models));

  // A row never appears under the pointer: a pass that starts while the menu is open
  // shows at the next opening.
  rig.model->menuWillOpen();
  rig.model->setMenuOpen(true);
  rig.door->progress = setupPass(10, 100);
  rig.main->advance(MenuModel::tickEvery * 2);
  EXPECT_FALSE(rig.shown(RowId::models));
  rig.model->setMenuOpen(false);
  EXPECT_TRUE(rig.shown(RowId::models));
}

TEST(MenuModel, ModelsRowStaysHiddenForAGoneWriterAndTheTickerStopsWithTheMenu) {
  MenuRig rig;
  auto dead = setupPass(25, 100);
  dead.pid = 0;  // the writer is gone: a stale file says nothing
  rig.door->progress = dead;
  rig.model->menuWillOpen();
  rig.model->setMenuOpen(true);
  EXPECT_FALSE(rig.shown(RowId::models));
  rig.model->setMenuOpen(false);
  rig.model->menuWillOpen();
  rig.model->setMenuOpen(true);
  rig.model->setMenuOpen(false);
  rig.settle();
  const auto before = rig.main->pending();
  rig.main->advance(MenuModel::tickEvery * 3);
  EXPECT_LE(rig.main->pending(), before) << "closed menus leave no ticker behind";
  const int changes = rig.changes;
  rig.main->advance(MenuModel::tickEvery * 3);
  EXPECT_EQ(rig.changes, changes);
}

TEST(MenuRows, ALongStatusSentenceTakesSeveralShortRows) {
  const std::string locked =
      "Quorvan's memory is locked: the login keyring that holds its key is locked or was not found. Unlock the "
      "keyring (log out and in again), or restore the key from your twelve recovery words in Settings \u203a "
      "Recovery, then try again.";
  struct Case {
    std::string sentence;
    std::size_t lines;
  };
  const Case cases[] = {{"Recording", 1}, {"", 1}, {kit::DoorFaults::silentMessage(std::chrono::seconds(2)), 2}, {locked, 4}};
  for (const auto& c : cases) {
    MenuState state;
    state.statusTitle = c.sentence;
    const auto rows = MenuRows::rows(state);
    const auto lines = MenuRows::statusLinesOf(c.sentence);
    EXPECT_EQ(lines.size(), c.lines) << c.sentence;
    for (const auto& line : lines) EXPECT_LE(text::characterCount(line), MenuRows::statusLineWidth + 1) << line;
    std::size_t shown = 1;
    for (const auto id :
         {RowId::statusMore1, RowId::statusMore2, RowId::statusMore3, RowId::statusMore4, RowId::statusMore5})
      shown += MenuRows::find(rows, id)->visible;
    EXPECT_EQ(shown, c.lines);
    if (c.sentence.size() < 200) {
      EXPECT_EQ(MenuRows::statusText(rows), c.sentence) << "nothing lost between lines";
    }
  }
  // Paused: the state row is whole, however long, and what follows it goes under it.
  MenuState pausedState;
  pausedState.paused = true;
  pausedState.statusTitle = kit::HoldWords::pausedTitle("10:15 AM") + ". The pause could not be saved (disk full)";
  const auto pausedRows = MenuRows::rows(pausedState);
  EXPECT_EQ(MenuRows::find(pausedRows, RowId::status)->title,
            "Paused until 10:15 AM \u2014 nothing is recorded, your agents' lines included.");
  EXPECT_TRUE(MenuRows::find(pausedRows, RowId::status)->visible);
  EXPECT_EQ(MenuRows::find(pausedRows, RowId::statusMore1)->title, "The pause could not be saved (disk full)");
  EXPECT_FALSE(MenuRows::find(pausedRows, RowId::statusMore2)->visible);
  // Too long for four lines: the fourth ends in an ellipsis.
  const auto tooLong = MenuRows::statusLinesOf(locked + " " + locked + " " + locked + " " + locked + " " + locked);
  EXPECT_EQ(tooLong.size(), MenuRows::statusLines);
  // The cut falls before the way out, which is kept whole at the end.
  std::string joined;
  for (const auto& line : tooLong) joined += (joined.empty() ? "" : " ") + line;
  EXPECT_NE(joined.find("\u2026 Unlock the keyring"), std::string::npos) << joined;
  EXPECT_TRUE(joined.ends_with("in Settings \u203a Recovery, then try again.")) << joined;
}

// A migration that found this computer's clock behind the store says so under the
// status, in words the migrator's own line gives (its days), until the app ends: two
// rows holding the whole sentence; none without such a line, nor in setup mode.
TEST(MenuModel, AClockBehindTheStoreIsSaidUnderTheStatusAfterAMigration) {
  const auto twoDays = update::MigrationDance::clockBehind(
      {"RUN     V003_ValuesAsStored — values as stored",
       "CLOCK   this computer's clock is behind the store: its newest moment is dated 2 day(s) after this computer's "
       "time; all 48 moment(s) dated after it are kept — set the clock (timedatectl) so new moments are dated after them"});
  ASSERT_TRUE(twoDays);
  EXPECT_TRUE(twoDays->starts_with("This computer's clock is 2 days behind your memories")) << *twoDays;
  EXPECT_NE(twoDays->find("timedatectl"), std::string::npos) << *twoDays;
  const auto oneDay = update::MigrationDance::clockBehind(
      {"CLOCK   this computer's clock is behind the store: its newest moment is dated 1 day(s) after it"});
  ASSERT_TRUE(oneDay);
  EXPECT_TRUE(oneDay->starts_with("This computer's clock is 1 day behind")) << *oneDay;
  EXPECT_FALSE(update::MigrationDance::clockBehind({"RUN     V003_ValuesAsStored", "LATCH   lowered"}));

  struct Case {
    const char* name;
    std::optional<std::string> said;
    bool setup;
    bool first, second;
  };
  const Case cases[] = {
      {"no clock line", std::nullopt, false, false, false},
      {"the clock two days behind", twoDays, false, true, true},
      {"a short sentence", std::string("This computer's clock is behind"), false, true, false},
      {"setup mode", twoDays, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuRig rig;
    rig.door->healthReading = {GatewayResponse::text("healthy"), std::nullopt};
    rig.door->warranted = c.setup;
    rig.model->start();
    rig.settle();
    if (c.said) rig.model->setClockBehind(*c.said);
    rig.settle();
    EXPECT_EQ(rig.shown(RowId::clockBehind), c.first);
    EXPECT_EQ(rig.shown(RowId::clockBehindMore), c.second);
    EXPECT_EQ(rig.status(), c.setup ? "Recording" + std::string(MenuModel::setupUnfinishedTail) : std::string("Recording"))
        << "the status sentence is its own";
    if (c.first) {
      const std::string whole =
          rig.title(RowId::clockBehind) + (c.second ? " " + rig.title(RowId::clockBehindMore) : std::string());
      EXPECT_EQ(whole, *c.said) << "nothing lost between the lines";
      // Still said after the next health read.
      rig.model->refresh();
      rig.settle();
      EXPECT_TRUE(rig.shown(RowId::clockBehind));
    }
  }
}

// A lasting cause is said whole with where its log is: the cut, when one is needed,
// falls before the log, never in it; a sentence that fits is not cut at all.
TEST(MenuRows, ALastingCauseKeepsItsLogWhole) {
  const std::string log = "/home/someone/.local/state/Quorvan/Logs/quorvan.log";
  const std::string cause = "the data folder /home/someone/.local/share/Quorvan is a file, not a folder (move it aside)";
  const std::string wait = "Quorvan stopped unexpectedly 7 times \u2014 restarting in 21 s.";
  struct Case {
    std::string sentence;
    bool cut;
  };
  const Case cases[] = {
      {wait + " Its last start failed: " + cause + ". Its log: " + log + ".", false},
      {wait + " Its last start failed: " + cause + " " + cause + " " + cause + " " + cause + " " + cause + " " + cause +
           ". Its log: " + log + ".",
       true},
      {"Quorvan was stopped at 10:02. Why: it gave up starting, last because " + cause + " " + cause + " " + cause +
           " " + cause + " " + cause + " " + cause + "; mend that (its log: " + log + ")",
       true},
  };
  for (const auto& c : cases) {
    const auto lines = MenuRows::statusLinesOf(c.sentence);
    ASSERT_LE(lines.size(), MenuRows::statusLines) << c.sentence;
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : " ") + line;
    EXPECT_NE(joined.find(log), std::string::npos) << joined;
    EXPECT_EQ(joined.find("\u2026") != std::string::npos, c.cut) << joined;
    if (!c.cut) {
      EXPECT_EQ(joined, c.sentence);
    }
  }
}

TEST(MenuRows, ModelsTitleCarriesTheShareDone) {
  const std::vector<std::pair<ModelsLine, std::string>> cases = {
      {{"Setting up local models\u2026", std::nullopt, false}, "Setting up local models\u2026"},
      {{"Setting up local models", 0.0, false}, "Setting up local models \u2014 0%"},
      {{"Setting up local models", 0.999, false}, "Setting up local models \u2014 99%"},
      {{"Updating the naming model", 1.5, false}, "Updating the naming model \u2014 100%"},
      {{"Setting up local models", 0.3, true}, "Setting up local models \u2014 100%"},
  };
  for (const auto& [line, title] : cases) EXPECT_EQ(MenuRows::modelsTitle(line), title);
}

}  // namespace
}  // namespace quorvan::menu
