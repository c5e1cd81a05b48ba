// The kit's pure texts and decisions: door faults, refusal notices, client lineage, the
// MCP gateway name, the menu header and health, the onboarding trigger, the window door.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanKit/ClientLineage.h"
#include "QuorvanKit/DoorFault.h"
#include "QuorvanKit/MCPGatewayName.h"
#include "QuorvanKit/HoldWords.h"
#include "QuorvanKit/MenuHealth.h"
#include "QuorvanKit/OnboardingTrigger.h"
#include "QuorvanKit/WindowDoor.h"

using namespace quorvan;
using namespace quorvan::kit;
namespace fs = std::filesystem;

TEST(DoorFault, TextsAndRules) {
  EXPECT_EQ(DoorFaults::fromRaw("refused"), DoorFault::refused);
  EXPECT_EQ(DoorFaults::fromRaw("Refused"), std::nullopt);
  EXPECT_EQ(DoorFaults::fromRaw(""), std::nullopt);
  EXPECT_EQ(DoorFaults::message(DoorFault::silent),
            "Quorvan is running but did not answer in 3s \u2014 it may be busy starting up; try again in a moment.");
  EXPECT_EQ(DoorFaults::message(DoorFault::skew), wire::WireContract::mismatchMessage);
  using P = wire::ClientProfile;
  EXPECT_NE(DoorFaults::menuLine(DoorFault::refused, P::dev), DoorFaults::menuLine(DoorFault::refused, P::production));
  EXPECT_EQ(DoorFaults::menuLine(DoorFault::refused, P::dev), DoorFaults::message(DoorFault::refused));
  for (auto p : {P::dev, P::production})
    EXPECT_EQ(DoorFaults::menuLine(DoorFault::absent, p), DoorFaults::message(DoorFault::absent));
  EXPECT_EQ(DoorFaults::staleRefusalMessage("2.4.0"),
            "Quorvan updated to 2.4.0 \u2014 this session's connector is from before the update. Restart this session "
            "(or reconnect the MCP server) to continue. Nothing is wrong.");
  EXPECT_EQ(DoorFaults::staleRefusalMessage(std::nullopt).rfind("Quorvan updated \u2014 this session", 0), 0u);
  EXPECT_EQ(DoorFaults::forDoubleFailure(false), DoorFault::absent);
  EXPECT_EQ(DoorFaults::forDoubleFailure(true), DoorFault::refused);

  using A = RefusalNotice::Action;
  EXPECT_EQ(RefusalNotice::decide(DoorFault::refused, 44.9, false), A::wait);
  EXPECT_EQ(RefusalNotice::decide(DoorFault::refused, 45, false), A::report);
  EXPECT_EQ(RefusalNotice::decide(DoorFault::refused, 45, true), A::wait);
  EXPECT_EQ(RefusalNotice::decide(DoorFault::refused, std::nullopt, false), A::wait);
  EXPECT_EQ(RefusalNotice::decide(DoorFault::silent, 100, false), A::wait);
}

TEST(ClientLineage, JudgesAndProbesInstallRoots) {
  const std::string fam(ClientLineage::family);
  EXPECT_EQ(ClientLineage::judge(true, fam + ".menubar", "2.4.0"), ClientLineage::stale("2.4.0"));
  EXPECT_EQ(ClientLineage::judge(true, fam, std::nullopt), ClientLineage::stale(std::nullopt));
  EXPECT_EQ(ClientLineage::judge(true, fam + "x", "1"), ClientLineage::foreign());
  EXPECT_EQ(ClientLineage::judge(false, fam, "1"), ClientLineage::foreign());
  EXPECT_EQ(ClientLineage::judge(true, std::nullopt, "1"), ClientLineage::foreign());

  quorvan::testing::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share/quorvan");
  const std::string exe = (root / "bin/quorvan-mcp").string();
  quorvan::testing::writeFile(exe, "new binary");  // written after this process started
  auto manifest = [&](const std::string& json) { quorvan::testing::writeFile(root / "share/quorvan/install.json", json); };
  manifest(R"({"identifier":")" + fam + R"(.menubar","version":"2.4.0","build":"311"})");
  EXPECT_EQ(ClientLineage::probe(exe), ClientLineage::stale("2.4.0"));
  manifest(R"({"identifier":")" + fam + R"(","build":"311"})");
  EXPECT_EQ(ClientLineage::probe(exe), ClientLineage::stale("311"));
  manifest(R"([1,2])");
  EXPECT_EQ(ClientLineage::probe(exe), ClientLineage::foreign());
  // Not replaced: modified long before this process started.
  manifest(R"({"identifier":")" + fam + R"("})");
  fs::last_write_time(exe, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  EXPECT_EQ(ClientLineage::probe(exe), ClientLineage::foreign());
  // A loose tool outside an install root.
  quorvan::testing::writeFile(dir / "loose", "x");
  EXPECT_EQ(ClientLineage::probe((dir / "loose").string()), ClientLineage::foreign());
  EXPECT_EQ(ClientLineage::probe(std::nullopt), ClientLineage::foreign());
}

TEST(MCPGatewayName, OnlyTestNamesOverrideTheProductionName) {
  const std::string production = "dev.quorvan.quorvan.gateway";
  const std::string prefix = MCPGatewayName::testPrefix();
  EXPECT_EQ(prefix, "dev.quorvan.quorvan.test.");
  const std::string key(MCPGatewayName::overrideKey);
  struct Case {
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, production},
      {" " + prefix + "gw1\n", prefix + "gw1"},
      {prefix, production},
      {prefix + "  \n", production},
      {"com.evil.gateway", production},
      {"DEV.quorvan.quorvan.test.gw", production},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"HOME", "/h"}};
    if (c.value) env[key] = *c.value;
    EXPECT_EQ(MCPGatewayName::resolve(env), c.want) << c.value.value_or("<none>");
  }
}

TEST(MenuHealth, HeaderAndDecisions) {
  EXPECT_EQ(MenuHeaderTitle::title("Quorvan", "1.4.2", "311"), "Quorvan (v1.4.2 \u00b7 build 311)");
  EXPECT_EQ(MenuHeaderTitle::title("Quorvan", std::nullopt, std::nullopt), "Quorvan (v? \u00b7 build ?)");

  using H = MenuHealth;
  auto text = [](const char* t) { return wire::GatewayResponse::text(t); };
  const auto P = wire::ClientProfile::production;
  struct Case {
    wire::GatewayResponse health;
    std::optional<DoorFault> fault;
    H want;
  };
  const Case cases[] = {
      {text("healthy"), std::nullopt, {H::Recording{}}},
      {text("Healthy"), std::nullopt, {H::Attention{"Healthy"}}},
      // Recording still, with the windows on screen that are not recorded named; the
      // other notes (rows an old store holds) are not the menu's.
      {text("healthy \u00b7 3 rows could not be read"), std::nullopt, {H::Recording{}}},
      {text("healthy \u00b7 2 browser windows are not recorded: their page address cannot be read (Chromium: no page)"),
       std::nullopt,
       {H::Recording{"2 browser windows are not recorded: their page address cannot be read (Chromium: no page)"}}},
      {text("healthy \u00b7 3 rows could not be read \u00b7 1 browser window is not recorded: its page address cannot "
            "be read (Firefox: 2 pages) \u00b7 mods cannot run: no bwrap"),
       std::nullopt,
       {H::Recording{"1 browser window is not recorded: its page address cannot be read (Firefox: 2 pages)"}}},
      // A window taken as private because its check could not decide is left out too;
      // once health no longer names it, neither does the menu.
      {text("healthy \u00b7 1 browser window is taken as private and not recorded: its private-window check could "
            "not decide (Firefox ESR: the browser's program could not be read)"),
       std::nullopt,
       {H::Recording{"1 browser window is taken as private and not recorded: its private-window check could not "
                     "decide (Firefox ESR: the browser's program could not be read)"}}},
      {text("healthy \u00b7 1 browser window is not recorded: a \u00b7 2 browser windows are taken as private and not "
            "recorded: b"),
       std::nullopt,
       {H::Recording{"1 browser window is not recorded: a; 2 browser windows are taken as private and not recorded: b"}}},
      {text("unhealthy: a store is not open \u00b7 1 browser window is not recorded: x"), std::nullopt,
       {H::Attention{"a store is not open \u00b7 1 browser window is not recorded: x"}}},
      {text("unhealthy: recording paused (resumes 3:05 PM)"), std::nullopt, {H::Paused{"3:05 PM"}}},
      // The lines kept out "while paused" today are a note, not the verdict: a daemon in
      // trouble is not taken for one paused, and a pause keeps its resume time.
      {text("unhealthy: Screen Recording not granted \u00b7 3 agent lines written while paused were not kept today"),
       std::nullopt, {H::Attention{"Screen Recording not granted \u00b7 3 agent lines written while paused were not kept today"}}},
      {text("unhealthy: recording paused (resumes 3:05 PM) \u00b7 2 agent lines written while paused were not kept today"),
       std::nullopt, {H::Paused{"3:05 PM"}}},
      {text("recording paused (resumes )"), std::nullopt, {H::Paused{}}},
      {text("recording stopped (by you \u2014 start it from the menu bar)"), std::nullopt, {H::Paused{}}},
      // A pause behind a verdict ranked above it, said after the verdict: the verdict
      // reads as it would unpaused, and the pause holds beside it.
      {text("unhealthy: Screen Recording not granted \u00b7 recording paused (resumes 3:05 PM) \u00b7 2 agent lines "
            "written while paused were not kept today"),
       std::nullopt,
       {H::Attention{"Screen Recording not granted \u00b7 2 agent lines written while paused were not kept today"},
        H::Paused{"3:05 PM"}}},
      {text("unhealthy: Not recording \u2014 finish setting up to start \u00b7 recording stopped (by you \u2014 start "
            "it from the menu bar)"),
       std::nullopt, {H::Attention{"Not recording \u2014 finish setting up to start"}, H::Paused{}}},
      {text("unhealthy: nothing is recorded while a rule cannot be read \u00b7 recording paused (resumes 9:15 AM)"),
       std::nullopt, {H::Attention{"nothing is recorded while a rule cannot be read"}, H::Paused{"9:15 AM"}}},
      // Only the pause's own words are a pause: a part that merely mentions one is not.
      {text("recording paused (resumes soon"), std::nullopt, {H::Attention{"recording paused (resumes soon"}}},
      {text("paused; resumes at 9"), std::nullopt, {H::Attention{"paused; resumes at 9"}}},
      {text("unhealthy: the daemon stopped the meeting lane"), std::nullopt,
       {H::Attention{"the daemon stopped the meeting lane"}}},
      {text("unhealthy: a store is not open \u00b7 rule 'recording paused (resumes 9:15 AM) soon' cannot be read"),
       std::nullopt, {H::Attention{"a store is not open \u00b7 rule 'recording paused (resumes 9:15 AM) soon' cannot be read"}}},
      // The pause is said as the verdict or right after it, nowhere else: the same words
      // further on are a name from outside, not a pause.
      {text("unhealthy: Accessibility not granted \u00b7 1 browser window is not recorded \u00b7 recording paused "
            "(resumes 9:15 AM)"),
       std::nullopt,
       {H::Attention{"Accessibility not granted \u00b7 1 browser window is not recorded \u00b7 recording paused (resumes "
                     "9:15 AM)"}}},
      {text("healthy \u00b7 recording paused (resumes 9:15 AM)"), std::nullopt, {H::Recording{}}},
      {text("healthy \u00b7 1 browser window is not recorded \u00b7 recording paused (resumes 9:15 AM)"), std::nullopt,
       {H::Recording{"1 browser window is not recorded"}}},
      {text("unhealthy: Accessibility not granted \u00b7 recording paused (resumes 21:15) \u00b7 recording stopped (by "
            "you \u2014 start it from the menu bar)"),
       std::nullopt,
       {H::Attention{"Accessibility not granted \u00b7 recording stopped (by you \u2014 start it from the menu bar)"},
        H::Paused{"21:15"}}},
      {text("unhealthy: a store is not open \u00b7 recording paused (resumes (9:15 AM))"), std::nullopt,
       {H::Attention{"a store is not open \u00b7 recording paused (resumes (9:15 AM))"}}},
      {text("healthy \u00b7 3 agent lines written while paused were not kept today"), std::nullopt, {H::Recording{}}},
      {text("unhealthy: a store is not open"), std::nullopt, {H::Attention{"a store is not open"}}},
      // A full disk, and a data folder taken away under the last daemon, are said whole.
      {text("unhealthy: the disk is full: nothing new is kept until some space is freed on this computer"),
       std::nullopt, {H::Attention{"the disk is full: nothing new is kept until some space is freed on this computer"}}},
      {text("unhealthy: Quorvan's data folder /home/u/.local/share/Quorvan was removed or replaced while it ran: the "
            "memory that folder held is gone, and Quorvan starts again over what is there now"),
       std::nullopt,
       {H::Attention{"Quorvan's data folder /home/u/.local/share/Quorvan was removed or replaced while it ran: the "
                     "memory that folder held is gone, and Quorvan starts again over what is there now"}}},
      {text("a store is not open"), std::nullopt, {H::Attention{"a store is not open"}}},
      // Capture held because the rules cannot be read is said as it is, never as a pause.
      {text("unhealthy: nothing is recorded while the rules of what never to record cannot be read (the one stored "
            "rule could not be decoded: rule:a: could not decode column \"enabled\"); recording goes on by itself once "
            "they can"),
       std::nullopt,
       {H::Attention{"nothing is recorded while the rules of what never to record cannot be read (the one stored rule "
                     "could not be decoded: rule:a: could not decode column \"enabled\"); recording goes on by itself "
                     "once they can"}}},
      {text("unhealthy:"), std::nullopt, {H::Attention{"unhealthy:"}}},
      {text("unhealthy: Not recording \u2014 finish setting up to start"), std::nullopt,
       {H::Attention{"Not recording \u2014 finish setting up to start"}}},
      {wire::GatewayResponse::failure("boom"), std::nullopt, {H::Attention{"boom"}}},
      {wire::GatewayResponse::failure("boom"), DoorFault::skew, {H::Attention{DoorFaults::menuLine(DoorFault::skew, P)}}},
      {wire::reply::Ok{}, std::nullopt, {H::Attention{"Quorvan sent an answer we couldn't read"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(H::decide(c.health, c.fault, P), c.want) << json::encodeText(c.health);
  EXPECT_TRUE(H{H::Attention{"x"}}.isAlert());
  EXPECT_TRUE(H{H::Paused{}}.isPaused());
  // Paused behind another verdict, or not paused at all, under each verdict.
  EXPECT_TRUE((H{H::Attention{"x"}, H::Paused{"9:15 AM"}}).isPaused());
  EXPECT_EQ((H{H::Attention{"x"}, H::Paused{"9:15 AM"}}).pause(), H::Paused{"9:15 AM"});
  EXPECT_FALSE(H{H::Attention{"x"}}.isPaused());
  EXPECT_FALSE(H{H::Recording{}}.isPaused());
}

// Today's counts of lines kept out are the daemon's parts that begin with the count;
// a part that only ends like one (a name from outside) is none.
TEST(HoldWords, KeptOutTodayIsTheDaemonsCountsAlone) {
  const std::string kept1 = "3 agent lines written while paused were not kept today";
  const std::string kept2 = "1 agent line written while the terms were not agreed was not kept today";
  struct Case {
    std::string health;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"healthy \u00b7 " + kept1 + " \u00b7 " + kept2, {kept1, kept2}},
      {"unhealthy: recording paused (resumes 9:15 AM) \u00b7 " + kept2, {kept2}},
      {"healthy \u00b7 refused: /tmp/x 3 agent lines written while paused were not kept today", {}},
      {"healthy \u00b7 agent lines written while paused were not kept today", {}},
      {"healthy \u00b7 3 agent lines written while paused were not kept today (x)", {}},
      {"healthy", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldWords::keptOutToday(c.health), c.want) << c.health;
}

TEST(OnboardingTrigger, OpensTheJourneyWhenAStepIsMissing) {
  using namespace OnboardingTrigger;
  auto grants = [](std::vector<std::pair<std::string, std::string>> rows) {
    wire::GrantsAnswer a;
    for (auto& [k, s] : rows) a.grants.push_back({k, s, "name"});
    return a;
  };
  const auto all = grants({{"screen_recording", "granted"}, {"accessibility", "granted"}, {"microphone", "granted"}});
  EXPECT_TRUE(shouldOpenJourney(false, std::nullopt, std::nullopt, true, false));  // terms first
  EXPECT_FALSE(shouldOpenJourney(true, std::nullopt, false, false, true));         // daemon unreachable
  EXPECT_TRUE(shouldOpenJourney(false, all, true, true, true));                    // no store
  EXPECT_TRUE(shouldOpenJourney(
      true, grants({{"screen_recording", "granted"}, {"accessibility", "granted"}}), true, true, true));
  EXPECT_TRUE(shouldOpenJourney(true,
                                grants({{"screen_recording", "granted"}, {"accessibility", "denied"},
                                        {"accessibility", "granted"}, {"microphone", "granted"}}),
                                true, true, true));
  EXPECT_TRUE(shouldOpenJourney(
      true, grants({{"screen_recording", "Granted"}, {"accessibility", "granted"}, {"microphone", "granted"}}), true,
      true, true));
  EXPECT_TRUE(shouldOpenJourney(true, all, true, false, true));  // recovery words not passed
  EXPECT_FALSE(shouldOpenJourney(true, all, std::nullopt, true, true));
  EXPECT_TRUE(shouldOpenJourney(true, all, false, true, true));
  EXPECT_FALSE(shouldOpenJourney(true, all, true, true, true));
  // No microphone to grant: once waived, only the other two grants count.
  const auto noMic = grants({{"screen_recording", "granted"}, {"accessibility", "granted"}, {"microphone", "unknown"}});
  EXPECT_TRUE(shouldOpenJourney(true, noMic, true, true, true));
  EXPECT_FALSE(shouldOpenJourney(true, noMic, true, true, true, true));
  EXPECT_TRUE(shouldOpenJourney(true, grants({{"screen_recording", "granted"}, {"microphone", "unknown"}}), true, true,
                                true, true));

  EXPECT_EQ(helloReceived(wire::GatewayResponse::failure("x")), std::nullopt);
  EXPECT_EQ(helloReceived(wire::reply::KindCards{"/", {}}), false);
  EXPECT_EQ(helloReceived(wire::reply::KindCards{"/", {wire::Card{}}}), true);
}

TEST(WindowDoor, ArgumentsNotificationsAndTheJourneyRule) {
  using namespace WindowDoor;
  EXPECT_EQ(argument(Pane::stats), "--window=stats");
  EXPECT_EQ(requested({"/bin/s", "--window=bogus", "--window=stats"}), Pane::stats);
  EXPECT_EQ(requested({"/bin/s", "--window=Stats"}), std::nullopt);
  EXPECT_EQ(requested({"/bin/s", "--window"}), std::nullopt);
  EXPECT_EQ(requested({"/bin/s", "--window=editor", "--window=settings"}), Pane::editor);
  EXPECT_EQ(userInfo(false), std::nullopt);
  EXPECT_EQ(userInfo(true), (std::map<std::string, std::string>{{"front", "1"}}));
  using Info = std::map<std::string, std::any>;
  EXPECT_TRUE(wantsFront(Info{{"front", std::string("1")}}));
  EXPECT_FALSE(wantsFront(Info{{"front", 1}}));
  EXPECT_FALSE(wantsFront(Info{{"front", true}}));
  EXPECT_FALSE(wantsFront(Info{{"front", std::string("yes")}}));
  EXPECT_FALSE(wantsFront(std::nullopt));
  EXPECT_EQ(journeyDoor(false, true, true), JourneyDoorAction::build);
  EXPECT_EQ(journeyDoor(true, false, true), JourneyDoorAction::refresh);
  EXPECT_EQ(journeyDoor(true, true, true), JourneyDoorAction::front);
  EXPECT_EQ(journeyDoor(true, true, false), JourneyDoorAction::nothing);
}
