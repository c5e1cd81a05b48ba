// Whether the daemon answers, as every settings window hears it: a daemon that stops
// answering is heard within one beat and one budget, one that fails at once at the
// first failure; no second probe piles up behind a blocked one, and the late answer of
// the blocked one is heard as the daemon being back. The Stats model keeps the figures
// it showed when a reload of the same day is not answered.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "QuorvanSettingsApp/DaemonPulse.h"
#include "QuorvanSettingsApp/DashboardModel.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using namespace std::chrono_literals;
using wire::GatewayRequest;
using wire::GatewayResponse;

// Answers the health read as the daemon does ("healthy" text), or as the client does
// when the daemon is gone (a failure sentence); counts what it was asked.
class HealthClient final : public wire::QuorvanClient {
 public:
  std::atomic<bool> gone{false};
  std::atomic<int> asked{0};
  GatewayResponse send(const GatewayRequest& r) override {
    ++asked;
    EXPECT_EQ(r.verb(), "health");
    if (gone) return GatewayResponse::failure("Quorvan is not running.");
    return GatewayResponse::text("healthy");
  }
};

struct PulseRig {
  std::shared_ptr<HealthClient> client = std::make_shared<HealthClient>();
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::unique_ptr<DaemonPulse> pulse;
  std::vector<bool> heard;
  std::shared_ptr<void> token;
  PulseRig() {
    SettingsSeams s;
    s.client = client;
    s.main = main;
    s.work = work;
    pulse = std::make_unique<DaemonPulse>(s, PulseTiming{1500ms, 2000ms});
    token = pulse->watch([this](bool answering) { heard.push_back(answering); });
  }
  // The daemon answers whatever is waiting.
  void answer() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
};

TEST(DaemonPulse, AHungDaemonIsHeardWithinABeatAndABudgetAndItsLateAnswerIsTheRecovery) {
  PulseRig rig;
  rig.pulse->start();
  rig.answer();
  for (int i = 0; i < 4; ++i) {
    rig.main->advance(1500ms);
    rig.answer();
  }
  EXPECT_EQ(rig.client->asked, 5);
  EXPECT_TRUE(rig.heard.empty()) << "an answering daemon is never announced";

  // Stopped: the next probe blocks.
  rig.main->advance(1500ms);
  EXPECT_EQ(rig.work->waiting(), 1u);
  rig.main->advance(1999ms);
  EXPECT_TRUE(rig.heard.empty()) << "within the budget";
  rig.main->advance(1ms);
  EXPECT_EQ(rig.heard, (std::vector<bool>{false}));
  EXPECT_FALSE(rig.pulse->answering());

  rig.main->advance(30s);
  EXPECT_EQ(rig.work->waiting(), 1u) << "no probe piles up behind the blocked one";
  EXPECT_EQ(rig.heard.size(), 1u);

  rig.answer();  // continued: the blocked call returns
  EXPECT_EQ(rig.heard, (std::vector<bool>{false, true}));
  EXPECT_TRUE(rig.pulse->answering());
  rig.main->advance(1500ms);
  rig.answer();
  EXPECT_EQ(rig.heard.size(), 2u);
}

TEST(DaemonPulse, AGoneDaemonIsHeardAtItsFirstFailureAndADroppedWatchHearsNothing) {
  PulseRig rig;
  rig.client->gone = true;
  rig.pulse->start();
  rig.answer();
  EXPECT_EQ(rig.heard, (std::vector<bool>{false}));
  rig.main->advance(1500ms);
  rig.answer();
  EXPECT_EQ(rig.heard.size(), 1u) << "told once";

  rig.client->gone = false;
  rig.main->advance(1500ms);
  rig.answer();
  EXPECT_EQ(rig.heard, (std::vector<bool>{false, true}));

  rig.token.reset();
  rig.client->gone = true;
  rig.main->advance(1500ms);
  rig.answer();
  EXPECT_FALSE(rig.pulse->answering());
  EXPECT_EQ(rig.heard.size(), 2u);
}

TEST(DaemonPulse, EndingWhileAProbeIsBlockedLeavesNothingBehind) {
  PulseRig rig;
  rig.pulse->start();
  rig.pulse.reset();
  rig.answer();  // the blocked call returns after the pulse is gone
  rig.main->advance(10s);
  EXPECT_EQ(rig.client->asked, 1);
  EXPECT_TRUE(rig.heard.empty());
}

// The Stats model over a daemon that answers one load and then stops answering.
class FadingClient final : public wire::QuorvanClient {
 public:
  std::atomic<bool> silent{false};
  GatewayResponse send(const GatewayRequest& r) override {
    if (silent) return GatewayResponse::failure(std::string(silentDaemon));
    const auto& read = std::get<wire::ReadRequest>(r.value).value;
    if (std::get_if<wire::ReadRequest::DayPresence>(&read)) {
      wire::DayPresence d;
      d.active = 900;
      d.apps = {{"Code", 30, 7, 900, false, {}}};
      return wire::reply::Presence{d, std::nullopt};
    }
    if (std::get_if<wire::ReadRequest::AllTime>(&read)) return wire::reply::AllTime{{wire::AllTimeTotals{}}};
    if (std::get_if<wire::ReadRequest::DayStretches>(&read)) return wire::reply::Stretches{{wire::DayStretchReport{}}};
    if (std::get_if<wire::ReadRequest::DayAttention>(&read))
      return wire::reply::Attention{{wire::AttentionReport{"", 60, 600, 0, 3}}};
    if (std::get_if<wire::ReadRequest::DayWeb>(&read)) return wire::reply::Web{{wire::WebReport{"", 10, {}}}};
    return GatewayResponse::failure("unexpected");
  }
};

TEST(DashboardModel, AReloadTheDaemonDoesNotAnswerKeepsTheFiguresShown) {
  auto client = std::make_shared<FadingClient>();
  auto main = std::make_shared<kit::ManualMainQueue>();
  auto work = std::make_shared<kit::ManualWork>();
  SettingsSeams s;
  s.client = client;
  s.main = main;
  s.work = work;
  DashboardModel model(s, [] { return std::time_t(1741528800); });
  auto settle = [&] {
    while (work->runAll() + main->runReady() > 0) {
    }
  };
  model.load(false);
  settle();
  ASSERT_TRUE(model.today() && model.allTime() && model.todayFocus() && model.todayAttention() && model.todayWeb());
  const auto before = *model.today();

  client->silent = true;
  model.load(false);
  settle();
  EXPECT_FALSE(model.isLoading());
  ASSERT_TRUE(model.today() && model.allTime() && model.todayFocus() && model.todayAttention() && model.todayWeb());
  EXPECT_EQ(*model.today(), before);
  EXPECT_EQ(model.todayAttention()->humansSeconds, 600);

  // A day move empties the page: an unanswered read leaves the new day's figure absent.
  model.goToPreviousDay();
  settle();
  EXPECT_FALSE(model.today());
  EXPECT_FALSE(model.todayAttention());
}

}  // namespace

// A pane whose first read failed: a daemon that is up and says why its store cannot
// serve is quoted as it said it (the data that waits for a migration is not "could not
// be reached", and the door's own words stay out); any other failure is a daemon that
// could not be reached, with the reason.
TEST(PaneLoadFailure, ADaemonThatAnsweredIsQuotedAndOnlyASilentOneIsUnreachable) {
  const std::string waits =
      "your data waits for a migration to this version's format, so nothing is shown or recorded until it has run; "
      "nothing was changed or lost. Quorvan's menu says what can be done";
  struct Case {
    std::string loadError, line;
  };
  const Case cases[] = {
      {"reads unavailable \u2014 " + waits, "Y" + waits.substr(1) + "."},
      {"notes unavailable \u2014 the disk is full", "The disk is full."},
      {"control unavailable \u2014 the store did not open.", "The store did not open."},
      {"Quorvan isn't running \u2014 start it to access your memory.",
       "Quorvan could not be reached: Quorvan isn't running \u2014 start it to access your memory."},
      {"reads unavailable \u2014 ", "Quorvan could not be reached: reads unavailable \u2014 "},
      {"self_names is unavailable \u2014 the daemon did not open",
       "Quorvan could not be reached: self_names is unavailable \u2014 the daemon did not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loadError);
    EXPECT_EQ(loadFailureLine(c.loadError), c.line);
  }
}

// A daemon gone silent may come back by itself (a crash its supervisor restarts, a busy
// moment); one stopped on purpose does not, and the windows never promise it does then.
TEST(DaemonDownLine, AWindowPromisesAReturnOnlyWhereOneCanCome) {
  const std::string stopped = "Quorvan was stopped at 14:02 and stays stopped until it is started again (no crash: "
                              "nothing restarts it by itself). Why: SIGTERM from pid 4711 (kill, uid 1000).";
  EXPECT_EQ(daemonDownLine(std::nullopt), std::string(daemonSilentLine));
  EXPECT_NE(daemonDownLine(std::nullopt).find("reloads by itself"), std::string::npos);
  const std::string line = daemonDownLine(stopped);
  EXPECT_EQ(line.rfind(stopped, 0), 0u) << line;
  EXPECT_EQ(line.find("by itself when"), std::string::npos) << line;
  EXPECT_EQ(line.find("may be busy"), std::string::npos) << line;
}
