// The capture-runner assembly with a fake runner factory: the stored pause is restored
// (a timed pause that ran out while down is ended, a future one is timed), the keep
// switches read their exact texts, every site rule feeds the favicon backfill, the
// runner gets the inputs it needs and a failed build leaves the holders empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QuorvanDaemon/RunnerAssembly.h"
#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/TermsHold.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {
namespace {

using namespace std::chrono_literals;

double wallNow() { return engine::WallClock::now().seconds; }

struct FakeRunner final : live::AssembledLiveRunner {
  std::vector<std::string> calls;
  void startHousekeeping(double distilEvery) override {
    calls.push_back("housekeeping " + std::to_string(int(distilEvery)));
  }
  void start(double beat, double distilEvery, double reelEvery) override {
    calls.push_back("start " + std::to_string(int(beat)) + " " + std::to_string(int(distilEvery)) + " " +
                    std::to_string(int(reelEvery)));
  }
  void stop() override { calls.push_back("stop"); }
  std::optional<double> lastWriteAt() override { return 12.5; }
  std::int64_t frameCount() override { return 0; }
  std::optional<std::string> distilStall() override { return "stuck"; }
  engine::FrontVerdict frontVerdict() override { return engine::FrontVerdict::none; }
  bool meetingLive() override { return false; }
  std::optional<std::function<void(const std::string&)>> nameAgainSeam() override { return std::nullopt; }
};

struct Icons final : engine::FaviconSource {
  std::mutex lock;
  std::vector<std::string> asked;
  std::optional<engine::Bytes> read(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<engine::Bytes> readAny(const std::string& host) override {
    std::lock_guard hold(lock);
    asked.push_back(host);
    return std::nullopt;
  }
};

struct Rig {
  RunnerHolder runners;
  ControlHolder controls;
  PauseHolder pauses;
  ResumeTimer resume;
  std::shared_ptr<engine::InMemoryDataStore> store = std::make_shared<engine::InMemoryDataStore>();
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::shared_ptr<Icons> icons = std::make_shared<Icons>();
  std::shared_ptr<SchedulerHolder> mods = std::make_shared<SchedulerHolder>();
  std::optional<live::LiveRunnerInputs> seen;
  bool failBuild = false;

  RunnerAssembly assembly() {
    return RunnerAssembly{[this](live::LiveRunnerInputs in) -> std::shared_ptr<live::AssembledLiveRunner> {
                            if (failBuild) throw std::runtime_error("moments unreadable");
                            seen = std::move(in);
                            return runner;
                          },
                          std::make_shared<PrimeGate>(),
                          icons,
                          [] { return true; },
                          nullptr,
                          nullptr,
                          nullptr,
                          mods,
                          std::nullopt,
                          nullptr,
                          [] {},
                          [](const std::optional<std::string>&) {},
                          nullptr,
                          nullptr,
                          runners,
                          controls,
                          pauses,
                          resume};
  }
  void set(const std::string& key, const std::string& value) { store->putSetting(key, value); }
};

TEST(RunnerAssembly, RestoresTheStoredPause) {
  struct Case {
    std::optional<std::string> paused;
    std::optional<double> untilFromNow;  // seconds from now
    std::optional<std::string> untilText;
    bool startsPaused;
    bool timerArmed;
    bool settingsReset;
  };
  const std::vector<Case> cases{
      {"true", -60, std::nullopt, false, false, true},   // ran out while down
      {"true", 3600, std::nullopt, true, true, false},   // still running: timed
      {"true", std::nullopt, std::nullopt, true, false, false},
      {"true", std::nullopt, "soon", true, false, false},
      {"true", std::nullopt, " 99999999999", true, false, false},
      {"TRUE", 3600, std::nullopt, false, false, false},  // exact text only
      {std::nullopt, std::nullopt, std::nullopt, false, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    Rig rig;
    if (c.paused) rig.set("paused", *c.paused);
    if (c.untilFromNow) rig.set("paused_until", std::to_string(wallNow() + *c.untilFromNow));
    if (c.untilText) rig.set("paused_until", *c.untilText);
    auto box = rig.assembly().makeRunner(rig.store);
    ASSERT_TRUE(rig.pauses.pause) << i;
    EXPECT_EQ(rig.pauses.pause->halted(), c.startsPaused) << i;
    EXPECT_EQ(rig.resume.pending(), c.timerArmed) << i;
    if (c.settingsReset) {
      EXPECT_EQ(rig.store->setting("paused"), "false") << i;
      EXPECT_EQ(rig.store->setting("paused_until"), "") << i;
    }
    EXPECT_EQ(rig.seen->pause, rig.pauses.pause) << i;
  }
}

TEST(RunnerAssembly, ATimedPauseResumesAtItsInstant) {
  Rig rig;
  rig.set("paused", "true");
  rig.set("paused_until", std::to_string(wallNow() + 0.3));
  rig.assembly().makeRunner(rig.store);
  ASSERT_TRUE(rig.pauses.pause->halted());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rig.pauses.pause->halted() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(rig.pauses.pause->halted());
  EXPECT_EQ(rig.store->setting("paused"), "false");
  EXPECT_EQ(rig.store->setting("paused_until"), "");
  EXPECT_FALSE(rig.resume.pending());
  // The control door re-arms and cancels through the same timer.
  rig.controls.control->scheduleResume(wallNow() + 3600);
  EXPECT_TRUE(rig.resume.pending());
  rig.controls.control->scheduleResume(std::nullopt);
  EXPECT_FALSE(rig.resume.pending());
}

// The holds the user chose, read back at the boot and brought up to it: a Quit ends as
// the daemon starts, a pause that still holds goes on from when it began (or, when its
// start was never stored, from the lanes' last read, else as far back as a line's stamp
// is trusted), one whose timer ran out while the daemon was
// down ends at its timer's end; the pause's edges from then on are stored as they come,
// and so is the day's count of lines kept out.
TEST(RunnerAssembly, TheHoldsTimelineIsBroughtUpToTheBoot) {
  using engine::ChosenHold;
  using engine::HoldInterval;
  const double t = wallNow();
  struct Case {
    const char* name;
    std::string storedHolds;
    std::optional<std::string> paused;
    std::optional<double> until;
    std::vector<HoldInterval> afterBoot;  // an open interval's start, when the boot opened it, is checked apart
    bool openedAtBoot;
    std::optional<double> lastRead = std::nullopt;  // when the lanes last read, stored
  };
  auto at = [](double v) { return engine::HoldTimeline::format({{ChosenHold::pause, v, std::nullopt}}); };
  const std::vector<Case> cases = {
      {"a pause across the restart", at(t - 600), "true", std::nullopt, {{ChosenHold::pause, t - 600, std::nullopt}}, false},
      {"a timed pause that ran out while down", at(t - 600), "true", t - 60, {{ChosenHold::pause, t - 600, t - 60}}, false},
      {"a Quit, and recording since", "quit " + std::to_string(t - 300) + " -\n", std::nullopt, std::nullopt,
       {{ChosenHold::quit, t - 300, t}}, false},
      {"a pause whose start was never stored", "", "true", std::nullopt, {}, true},
      {"nothing held", "", std::nullopt, std::nullopt, {}, false},
      // A line that cannot be read fails closed: its hold is taken from the lanes' last
      // read. A readable one, and nothing held, stay as they were.
      // (Which hold an unreadable line was is not known: the Quit is taken from then too.)
      {"a pause whose line cannot be read", "pause 17x0 -\n", "true", std::nullopt,
       {{ChosenHold::quit, t - 900, t}, {ChosenHold::pause, t - 900, std::nullopt}}, false, t - 900},
      {"a Quit whose line cannot be read", "quit banana -\n", std::nullopt, std::nullopt,
       {{ChosenHold::quit, t - 900, t}}, false, t - 900},
      {"a pause read back, the lanes read since", at(t - 600), "true", std::nullopt,
       {{ChosenHold::pause, t - 600, std::nullopt}}, false, t - 30},
      {"a Quit read back", "quit " + std::to_string(t - 300) + " -\n", std::nullopt, std::nullopt,
       {{ChosenHold::quit, t - 300, t}}, false, t - 900},
      {"nothing held, the lanes read before", "", std::nullopt, std::nullopt, {}, false, t - 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.set(std::string(engine::HoldTimeline::settingsKey), c.storedHolds);
    if (c.paused) rig.set("paused", *c.paused);
    if (c.until) rig.set("paused_until", std::to_string(*c.until));
    if (c.lastRead) {
      rig.set("transcripts.files.last_poll", std::to_string(static_cast<long long>(*c.lastRead * 1000)));
      rig.set("transcripts.sqlite.last_poll", std::to_string(static_cast<long long>((*c.lastRead + 20) * 1000)));
    }
    rig.assembly().makeRunner(rig.store);
    ASSERT_TRUE(rig.pauses.holds);
    EXPECT_EQ(rig.seen->holds, rig.pauses.holds);
    auto intervals = rig.pauses.holds->intervals();
    if (c.openedAtBoot) {
      ASSERT_EQ(intervals.size(), 1u);
      EXPECT_FALSE(intervals[0].to.has_value());
      // No read bounds it: it reaches back as far as a line's stamp is trusted.
      EXPECT_NEAR(intervals[0].from, t - engine::HoldTimeline::stampSlackSeconds, 5);
      continue;
    }
    ASSERT_EQ(intervals.size(), c.afterBoot.size());
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      EXPECT_EQ(intervals[i].source, c.afterBoot[i].source);
      EXPECT_NEAR(intervals[i].from, c.afterBoot[i].from, 0.01);
      ASSERT_EQ(intervals[i].to.has_value(), c.afterBoot[i].to.has_value());
      if (c.afterBoot[i].to) {
        EXPECT_NEAR(*intervals[i].to, *c.afterBoot[i].to, c.afterBoot[i].source == ChosenHold::quit ? 5 : 0.01);
      }
    }
  }
  // The edges from the boot on are stored as they come: what the next boot reads.
  Rig rig;
  rig.assembly().makeRunner(rig.store);
  rig.pauses.pause->pause();
  const auto stored = rig.store->setting(std::string(engine::HoldTimeline::settingsKey));
  ASSERT_TRUE(stored.has_value());
  const auto read = engine::HoldTimeline::parse(*stored);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_NEAR(read[0].from, rig.pauses.holds->intervals()[0].from, 0.001);  // kept to the millisecond
  EXPECT_FALSE(read[0].to.has_value());
  EXPECT_TRUE(rig.pauses.holds->isOpen(ChosenHold::pause));
  rig.pauses.pause->resume(wallNow());
  const auto resumed = engine::HoldTimeline::parse(*rig.store->setting(std::string(engine::HoldTimeline::settingsKey)));
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_TRUE(resumed[0].to.has_value());
  EXPECT_FALSE(rig.pauses.holds->isOpen(ChosenHold::pause));
}

// A start without the terms receipt, over a store that asks for them: the terms hold is
// open once the runner is built, before anything asks capture's hold, from where the
// daemon before left it open or, when it never saw the receipt go (killed first), from
// the lanes' last read. With the receipt there, a hold left open ends at the start.
TEST(RunnerAssembly, AStartWithoutTheTermsReceiptHoldsFromBeforeIt) {
  using engine::ChosenHold;
  const double t = wallNow();
  struct Case {
    const char* name;
    bool receipt;
    std::string storedHolds;
    std::optional<double> lastRead;
    std::optional<double> heldFrom;  // none: no terms hold open after the build
    std::vector<std::pair<double, bool>> lines;  // written at, held
  };
  const std::string leftOpen = "terms " + std::to_string(t - 600) + " -\n";
  const std::vector<Case> cases = {
      {"the daemon before saw it go", false, leftOpen, t - 900, t - 600,
       {{t - 601, false}, {t - 300, true}, {t + 1, true}}},
      {"killed before it saw it go", false, "", t - 900, t - 900, {{t - 901, false}, {t - 300, true}, {t + 1, true}}},
      // No read bounds the hold: it reaches back as far as a line's stamp is trusted, so a
      // line written just before the start is held; one from long before is kept.
      {"the lanes never read", false, "", std::nullopt, t - engine::HoldTimeline::stampSlackSeconds,
       {{t - 300, false}, {t - 100, true}, {t + 1, true}}},
      {"the last read ahead of a clock set back while down", false, "", t + 3600,
       t - engine::HoldTimeline::stampSlackSeconds, {{t - 300, false}, {t - 100, true}, {t + 1, true}}},
      {"the receipt there", true, leftOpen, t - 900, std::nullopt, {{t - 601, false}, {t - 300, true}, {t + 10, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.set(std::string(engine::HoldTimeline::settingsKey), c.storedHolds);
    if (c.lastRead) rig.set("transcripts.files.last_poll", std::to_string(static_cast<long long>(*c.lastRead * 1000)));
    const auto terms = std::make_shared<TermsHold>([receipt = c.receipt] { return receipt; });
    terms->require();
    auto assembly = rig.assembly();
    assembly.termsHold = terms;
    assembly.makeRunner(rig.store);
    ASSERT_TRUE(rig.pauses.holds);
    const auto& holds = *rig.pauses.holds;
    ASSERT_EQ(holds.isOpen(ChosenHold::terms), c.heldFrom.has_value());
    if (c.heldFrom) {
      for (const auto& i : holds.intervals()) {
        if (i.source == ChosenHold::terms && !i.to) {
          EXPECT_NEAR(i.from, *c.heldFrom, c.lastRead && *c.lastRead <= t ? 0.01 : 5);
        }
      }
    }
    for (const auto& [at, held] : c.lines) EXPECT_EQ(holds.holdAt(at) == ChosenHold::terms, held) << at - t;
  }
}

TEST(RunnerAssembly, KeepSwitchesFaviconsAndTheRunnerInputs) {
  Rig rig;
  rig.set("keep_everyday_frames", "True");
  rig.set("keep_reel_frames", "False");
  rig.store->putRule({"r1", "news.example", "site", "never", "user", false});
  rig.store->putRule({"r2", "Editor", "app", "never", "user", true});
  rig.store->putRule({"r3", "docs.example", "site", "never", "user", true});
  auto box = rig.assembly().makeRunner(rig.store);
  ASSERT_TRUE(rig.seen);
  EXPECT_FALSE(rig.seen->frameKeep->isOn());  // only exactly "true" keeps frames
  EXPECT_TRUE(rig.seen->reelKeep->isOn());    // only exactly "false" stops reel frames
  EXPECT_TRUE(rig.seen->titles && rig.seen->momentTitles && rig.seen->meetingTitles && rig.seen->cutModel);
  EXPECT_TRUE(rig.seen->favicons);
  EXPECT_FALSE(rig.seen->modEvents.expired());
  {
    std::lock_guard hold(rig.icons->lock);
    EXPECT_EQ(rig.icons->asked, (std::vector<std::string>{"news.example", "docs.example"}));
  }
  // The boot's adapter and the holders.
  EXPECT_EQ(rig.runners.runner, box);
  ASSERT_TRUE(rig.controls.control);
  box->startHousekeeping();
  box->startBeat();
  box->stop();
  // The housekeeping cadence is the beat's distil cadence, so a later beat keeps it.
  EXPECT_EQ(rig.runner->calls, (std::vector<std::string>{"housekeeping 30", "start 2 30 2", "stop"}));
  EXPECT_EQ(box->lastWriteAt(), 12.5);
  EXPECT_EQ(box->distilStall(), "stuck");
  // The control door pauses and resumes the very switch the runner reads.
  rig.controls.control->capture->pause();
  EXPECT_TRUE(rig.seen->pause->halted());
  rig.controls.control->capture->resume();
  EXPECT_FALSE(rig.seen->pause->halted());
}

TEST(RunnerAssembly, AFailedBuildLeavesTheHoldersEmpty) {
  Rig rig;
  rig.failBuild = true;
  EXPECT_THROW(rig.assembly().makeRunner(rig.store), std::runtime_error);
  EXPECT_FALSE(rig.runners.runner);
  EXPECT_FALSE(rig.controls.control);
}

TEST(RunnerAssembly, MeetingScreenshotsSwitchedOffDropTheStoredReels) {
  quorvan::testing::TempDir dir;
  auto store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                           std::string("reels"));
  const std::string meeting = "meeting:zoom:abc";
  store->putReelFrame(meeting, {2}, engine::Instant(1781049600 + 10));
  ASSERT_EQ(store->reelFrameInstants(meeting).size(), 1u);
  Rig rig;
  auto box = rig.assembly().makeRunner(store);
  ASSERT_TRUE(rig.controls.control);
  EXPECT_EQ(rig.controls.control->handle(wire::ControlRequest{wire::ControlRequest::SetReelKeep{false}}),
            wire::GatewayResponse(wire::reply::Ok{}));
  EXPECT_TRUE(store->reelFrameInstants(meeting).empty()) << "the reply says every reel file was dropped";
  box->stop();
}

// The rules fail closed row by row, over a real store. A row whose pattern reads is
// enforced whatever its other columns hold (an odd `enabled`, kind or tier is taken at
// its strictest; known values whatever their case), and windows no rule names are kept.
// A row whose pattern cannot be read holds capture (the runner's hold halts it, health's
// reason says why and where to remove it); another rule added, or a second boot over the
// same store, does not lift the hold; removing that row does. No rule table at all holds
// capture until it reads.
TEST(RunnerAssembly, RulesFailClosedRowByRow) {
  struct Case {
    const char* name;
    const char* plant;  // SQL run on the store before the boot
    std::vector<const char*> blocked;  // titles the words or rules must stop
    std::vector<const char*> kept;     // titles they must let through
    const char* heldWhy;               // a part of the held reason; none: not held
    const char* removes = nullptr;     // the row whose removal lifts the hold
  };
  const char* insert = "INSERT INTO rule (id, value, kind, tier, origin, enabled) VALUES ";
  const auto sql = [&](const char* values) { return std::string(insert) + values; };
  const std::string odd[] = {
      sql("('a', 'larchmoss', 'word', 'never', 'user', 'yes')"),
      sql("('b', 'quillfen', 'word', 'never', 'user', 0.5)"),
      sql("('c', 'brackenly', 'Word', 'Never', 'User', 1)"),
      sql("('d', 'mossgrit', 'gibberish', 'sometimes', 'elsewhere', 'TRUE')"),
      sql("('e', 'ferngully', 'PHRASE', 'NEVER', 'shipped', x'01')"),
      sql("('f', 'offword', 'word', 'never', 'user', 0)"),
      sql("('g', 'offtoo', 'word', 'never', 'user', 'FALSE')"),
      sql("('nul', 'sec' || char(0) || 'ret', 'word', 'never', 'user', 1)"),
      sql("('blob', x'ff00ff', 'word', 'never', 'user', 1)"),
      sql("('blank', '   ', 'word', 'never', 'user', 1)"),
      // Rows whose id is not text: one beside a readable pattern, one with neither.
      sql("(NULL, 'nullidword', 'word', 'never', 'user', 1)"),
      sql("(x'beef', x'ff00ff', 'word', 'never', 'user', 1)"),
  };
  const std::vector<Case> cases{
      {"odd columns beside a good rule, every pattern readable", "",
       {"Plans zqxwindow - Notes", "larchmoss plans", "quillfen plans", "brackenly plans", "mossgrit plans",
        "ferngully plans"},
       {"Plans - Notes", "offword plans", "offtoo plans"}, nullptr},
      {"a pattern holding a NUL", "nul", {}, {}, "rule:nul: could not decode column \"value\"", "nul"},
      {"a pattern of bytes that are not text", "blob", {}, {}, "rule:blob: could not decode column \"value\"", "blob"},
      {"a blank pattern", "blank", {}, {}, "rule:blank: could not decode column \"value\"", "blank"},
      // Removed by the handle the rules reply gives a row whose id is not text (the good
      // rule is row 1); a text id of that form, "rowid:1", removes no other row.
      {"an id that is NULL", "nullid", {}, {}, "could not decode column \"id\"", "rowid:2"},
      {"an id of bytes, a pattern of bytes", "blobid", {}, {}, "could not decode column", "rowid:2"},
      {"no rule table to read", "DROP TABLE rule", {}, {}, "the rule table could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvan::testing::TempDir dir;
    auto store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                             std::string("rules"));
    store->putRule({"good", "zqxwindow", "word", "never", "user", true});
    store->data()->write([&](sql::Connection& db) {
      const std::string plant = c.plant;
      if (plant.empty()) {
        for (int i = 0; i < 7; ++i) db.execute(odd[i]);
      } else if (plant == "nul") {
        db.execute(odd[7]);
      } else if (plant == "blob") {
        db.execute(odd[8]);
      } else if (plant == "blank") {
        db.execute(odd[9]);
      } else if (plant == "nullid") {
        db.execute(odd[10]);
      } else if (plant == "blobid") {
        db.execute(odd[11]);
      } else {
        db.execute(plant);
      }
    });
    const bool held = c.heldWhy != nullptr;
    for (int boot = 0; boot < 2; ++boot) {  // a second boot over the same store holds the same
      SCOPED_TRACE(boot == 0 ? "first boot" : "second boot");
      Rig rig;
      auto box = rig.assembly().makeRunner(store);
      ASSERT_TRUE(rig.seen && rig.seen->hold);
      EXPECT_EQ(rig.seen->hold->halted(), held);
      EXPECT_EQ(rig.pauses.rulesHeld().has_value(), held);
      EXPECT_FALSE(rig.pauses.halted()) << "held is not the user's pause";
      for (const char* title : c.blocked) EXPECT_TRUE(rig.seen->words->blocks(title)) << title;
      for (const char* title : c.kept) EXPECT_FALSE(rig.seen->words->blocks(title)) << title;
      if (!c.blocked.empty()) {
        // A kind that is not known is also an app and a site rule.
        engine::Surface app{"mossgrit", std::nullopt, std::nullopt, "Notes", false, {}};
        EXPECT_EQ(rig.seen->rules->identityTreatment(app), engine::Treatment::block);
        engine::Surface other{"org.example.Notes", std::nullopt, std::nullopt, "Notes", false, {}};
        EXPECT_EQ(rig.seen->rules->identityTreatment(other), engine::Treatment::full);
      }
      if (held) {
        EXPECT_NE(rig.pauses.rulesHeld()->find(c.heldWhy), std::string::npos) << *rig.pauses.rulesHeld();
        if (c.removes) {
          EXPECT_NE(rig.pauses.rulesHeld()->find("Recording Control"), std::string::npos) << *rig.pauses.rulesHeld();
        }
      }
      if (held && c.removes && boot == 0) {
        // Another rule added reads the rules again, and the hold stays.
        EXPECT_EQ(rig.controls.control->handle(
                      wire::ControlRequest{wire::ControlRequest::AddRule{"otterglade", "word", "never"}}),
                  wire::GatewayResponse(wire::reply::Ok{}));
        EXPECT_TRUE(rig.seen->hold->halted());
        EXPECT_TRUE(rig.seen->words->blocks("otterglade notes"));
      }
      if (held && c.removes && boot == 1) {
        // What the pane offers to remove is what the store named.
        const auto named = store->ruleRows().unreadableIds;
        EXPECT_EQ(named, std::vector<std::string>{c.removes});
        // A handle for the good rule's row removes nothing: its id is text.
        EXPECT_EQ(rig.controls.control->handle(wire::ControlRequest{wire::ControlRequest::RemoveRule{"rowid:1"}}),
                  wire::GatewayResponse(wire::reply::Ok{}));
        EXPECT_TRUE(rig.seen->words->blocks("Plans zqxwindow - Notes"));
        EXPECT_TRUE(rig.seen->hold->halted());
        // Removing the row that cannot be read lifts it; the other rules hold.
        EXPECT_EQ(rig.controls.control->handle(wire::ControlRequest{wire::ControlRequest::RemoveRule{c.removes}}),
                  wire::GatewayResponse(wire::reply::Ok{}));
        EXPECT_FALSE(rig.seen->hold->halted());
        EXPECT_FALSE(rig.pauses.rulesHeld().has_value());
        // Health names the row no more, at once: no restart is needed.
        EXPECT_EQ(store::UnreadableRows::sentence().find("rule:"), std::string::npos) << store::UnreadableRows::sentence();
        EXPECT_TRUE(rig.seen->words->blocks("Plans zqxwindow - Notes"));
        EXPECT_TRUE(rig.seen->words->blocks("otterglade notes"));
        EXPECT_FALSE(rig.seen->words->blocks("Plans - Notes"));
      }
      box->stop();
    }
  }
  store::UnreadableRows::forget();
}

// Two rows that cannot be read: health and the menu say there are two and ask to remove
// them; once one is removed, and then mended in place by a newer build, each sentence
// says what is true at once, the hold staying while a row stays.
TEST(RunnerAssembly, HealthSaysWhatIsTrueAfterEachUnreadableRuleRowGoes) {
  store::UnreadableRows::forget();
  quorvan::testing::TempDir dir;
  auto store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                           std::string("rules"));
  store->putRule({"good", "zqxwindow", "word", "never", "user", true});
  store->data()->write([&](sql::Connection& db) {
    db.execute("INSERT INTO rule (id, value, kind, tier, origin, enabled) VALUES ('one', x'ff00ff', 'word', 'never', 'user', 1)");
    db.execute("INSERT INTO rule (id, value, kind, tier, origin, enabled) VALUES ('two', 'pl' || char(0) || 'ans', 'word', 'never', 'user', 1)");
  });
  Rig rig;
  auto box = rig.assembly().makeRunner(store);
  ASSERT_TRUE(rig.seen && rig.seen->hold);
  ASSERT_TRUE(rig.pauses.rulesHeld().has_value());
  EXPECT_NE(rig.pauses.rulesHeld()->find("while 2 rules of what never to record cannot be read"), std::string::npos)
      << *rig.pauses.rulesHeld();
  EXPECT_NE(rig.pauses.rulesHeld()->find("remove them in Settings"), std::string::npos) << *rig.pauses.rulesHeld();
  EXPECT_NE(store::UnreadableRows::sentence().find("rule:one and 1 more"), std::string::npos) << store::UnreadableRows::sentence();
  // The pane is given what can be read of each (health never is): nothing of bytes that
  // are no text, the letters around a NUL.
  EXPECT_EQ(store->ruleRows().unreadableShown, (std::vector<std::string>{"", "pl\uFFFDans"}));
  EXPECT_EQ(store::UnreadableRows::sentence().find("pl"), std::string::npos) << store::UnreadableRows::sentence();
  EXPECT_EQ(rig.controls.control->handle(wire::ControlRequest{wire::ControlRequest::RemoveRule{"one"}}),
            wire::GatewayResponse(wire::reply::Ok{}));
  EXPECT_TRUE(rig.seen->hold->halted());
  ASSERT_TRUE(rig.pauses.rulesHeld().has_value());
  EXPECT_NE(rig.pauses.rulesHeld()->find("while a rule of what never to record cannot be read (one stored rule could not be decoded: rule:two"),
            std::string::npos)
      << *rig.pauses.rulesHeld();
  EXPECT_NE(rig.pauses.rulesHeld()->find("remove it in Settings"), std::string::npos) << *rig.pauses.rulesHeld();
  EXPECT_EQ(store::UnreadableRows::sentence().find("rule:one"), std::string::npos) << store::UnreadableRows::sentence();
  EXPECT_NE(store::UnreadableRows::sentence().find("1 stored row could not be read"), std::string::npos)
      << store::UnreadableRows::sentence();
  // Mended in place (the pattern reads now), then read again by another rule's change.
  store->data()->write([&](sql::Connection& db) { db.execute("UPDATE rule SET value = 'plans' WHERE id = 'two'"); });
  EXPECT_EQ(rig.controls.control->handle(wire::ControlRequest{wire::ControlRequest::AddRule{"otterglade", "word", "never"}}),
            wire::GatewayResponse(wire::reply::Ok{}));
  EXPECT_FALSE(rig.seen->hold->halted());
  EXPECT_FALSE(rig.pauses.rulesHeld().has_value());
  EXPECT_EQ(store::UnreadableRows::sentence(), "");
  EXPECT_TRUE(rig.seen->words->blocks("the plans"));
  box->stop();
  store::UnreadableRows::forget();
}

TEST(RunnerAssembly, ModEventsReachTheSchedulerOnceItExists) {
  struct Sink final : engine::ModEventSink {
    std::vector<engine::ModEvent> got;
    void event(engine::ModEvent e) override { got.push_back(e); }
  };
  SchedulerHolder holder;
  holder.event(engine::ModEvent::meetingEnded);  // boot window: dropped
  auto sink = std::make_shared<Sink>();
  holder.set(sink);
  holder.event(engine::ModEvent::chapterClosed);
  EXPECT_EQ(sink->got, (std::vector<engine::ModEvent>{engine::ModEvent::chapterClosed}));
}

}  // namespace
}  // namespace quorvan::daemon
