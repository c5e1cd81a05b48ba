// The settings models on a manual queue: what each operation asks the daemon, in
// order, and what lands in the published state; the two-second poll of the frame
// statistics; the load and error states; the rule groups and the app picker's list.
#include <gtest/gtest.h>

#include "QuorvanWire/StoreMessage.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Fixtures/TempDir.h"
#include "QuorvanSettingsApp/ClassifierModel.h"
#include "QuorvanSettingsApp/ConnectedAppsModel.h"
#include "QuorvanConnectors/MockConnector.h"
#include "QuorvanSettingsApp/DesktopApps.h"
#include "QuorvanSettingsApp/PrivacyModel.h"
#include "QuorvanSettingsApp/RecordingControlModel.h"
#include "QuorvanSettingsApp/RecoveryModel.h"
#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using wire::GatewayRequest;
using wire::GatewayResponse;
namespace reply = wire::reply;

// Answers each verb from a table (a failure for a verb it has no answer for, as an
// unreachable daemon does) and records every verb asked, in order.
class FakeClient final : public wire::QuorvanClient {
 public:
  std::map<std::string, std::deque<GatewayResponse>> once;
  std::map<std::string, GatewayResponse> always;
  std::vector<std::string> asked;
  std::vector<GatewayRequest> requests;
  GatewayResponse send(const GatewayRequest& r) override {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string verb(r.verb());
    asked.push_back(verb);
    requests.push_back(r);
    if (auto it = once.find(verb); it != once.end() && !it->second.empty()) {
      auto out = it->second.front();
      it->second.pop_front();
      return out;
    }
    if (auto it = always.find(verb); it != always.end()) return it->second;
    return GatewayResponse::failure("cannot reach Quorvan");
  }

 private:
  std::mutex lock_;
};

struct SettingsRig {
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::vector<std::string> notes;
  SettingsSeams seams() {
    SettingsSeams s;
    s.client = client;
    s.main = main;
    s.work = work;
    s.note = [this](const std::string& line) { notes.push_back(line); };
    return s;
  }
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
  void clearAsked() { client->asked.clear(); }
};

GatewayResponse flag(bool b) { return reply::Flag{{b}}; }
GatewayResponse frames(std::int64_t shots, std::optional<std::int64_t> bytes,
                       std::optional<wire::PurgeProgress> purge = std::nullopt) {
  return reply::FrameStatsCase{{wire::FrameStats{shots, bytes, purge}}};
}

void daemonUp(FakeClient& c) {
  c.always["diagnostic_logging_state"] = flag(false);
  c.always["self_names"] = GatewayResponse::text("Kim");
  c.always["frame_keep_state"] = flag(true);
  c.always["reel_keep_state"] = flag(true);
  c.always["frame_stats"] = frames(10, 2048);
  c.always["disk_used"] = reply::DiskUsedCase{{wire::DiskUsed{1, 2, 3, std::nullopt}}};
}

TEST(PrivacyModel, StartsWithTheDaemonDefaultsAndLoadsInOrder) {
  SettingsRig rig;
  PrivacyModel model(rig.seams(), std::chrono::seconds(2));
  EXPECT_EQ(model.state().load, PaneLoad::loading);
  EXPECT_FALSE(model.state().frameKeep);
  EXPECT_TRUE(model.state().reelKeep);
  EXPECT_TRUE(rig.client->asked.empty());  // making it sends nothing
  daemonUp(*rig.client);
  bool done = false;
  model.load([&] { done = true; });
  rig.settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(rig.client->asked, (std::vector<std::string>{"diagnostic_logging_state", "self_names", "frame_keep_state",
                                                         "reel_keep_state", "frame_stats", "health"}));
  EXPECT_EQ(model.state().load, PaneLoad::populated);
  EXPECT_EQ(model.state().selfNames, "Kim");
  EXPECT_TRUE(model.state().frameKeep);
  EXPECT_FALSE(model.polling());
}

TEST(PrivacyModel, ADaemonThatIsDownGivesTheErrorStateAndOneThatNeverAnswersDoesNotHang) {
  SettingsRig rig;
  PrivacyModel model(rig.seams(), std::chrono::seconds(2));
  model.load();
  rig.settle();
  EXPECT_EQ(model.state().load, PaneLoad::error);
  EXPECT_EQ(model.state().loadError, "cannot reach Quorvan");

  // A daemon that accepts and stays silent: the jobs are never run, the budget ends it.
  SettingsRig hung;
  PrivacyModel silent(hung.seams(), std::chrono::seconds(2));
  bool done = false;
  silent.load([&] { done = true; });
  for (int i = 0; i < 6; ++i) hung.main->advance(std::chrono::seconds(12));
  EXPECT_TRUE(done);
  EXPECT_EQ(silent.state().load, PaneLoad::error);
  EXPECT_EQ(silent.state().loadError, std::string(silentDaemon));
}

TEST(PrivacyModel, SwitchingScreenshotsOffAsksFirstUnlessNothingWouldBeDeleted) {
  struct Case {
    const char* name;
    std::optional<GatewayResponse> stats;
    bool asks;
  };
  const std::vector<Case> cases{
      {"some screenshots", frames(3, 4096), true},
      {"none stored", frames(0, 0), false},
      {"no figures", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRig rig;
    daemonUp(*rig.client);
    rig.client->always.erase("frame_stats");
    if (c.stats) rig.client->always["frame_stats"] = *c.stats;
    rig.client->always["set_frame_keep"] = reply::Ok{};
    PrivacyModel model(rig.seams(), std::chrono::seconds(2));
    model.toggleFrameKeep(false);
    rig.settle();
    EXPECT_EQ(model.state().confirmingFrameKeepOff, c.asks);
    const bool sent = std::count(rig.client->asked.begin(), rig.client->asked.end(), "set_frame_keep") > 0;
    EXPECT_EQ(sent, !c.asks);
    if (c.asks) {
      // Cancelling sends nothing; confirming writes it off and reads it back.
      rig.clearAsked();
      model.cancelFrameKeepOff();
      EXPECT_FALSE(model.state().confirmingFrameKeepOff);
      rig.settle();
      model.toggleFrameKeep(false);
      rig.settle();
      rig.clearAsked();
      model.confirmFrameKeepOff();
      rig.settle();
      ASSERT_FALSE(rig.client->asked.empty());
      EXPECT_EQ(rig.client->asked[0], "set_frame_keep");
      EXPECT_EQ(rig.client->asked[1], "frame_keep_state");
      EXPECT_EQ(std::get<wire::ControlRequest::SetFrameKeep>(
                    std::get<wire::ControlRequest>(rig.client->requests[rig.client->requests.size() -
                                                                         rig.client->asked.size()]
                                                       .value)
                        .value)
                    .value,
                false);
    }
  }
}

TEST(PrivacyModel, PollsEveryTwoSecondsWhileADeletionRunsAndStopsWithThePane) {
  SettingsRig rig;
  daemonUp(*rig.client);
  rig.client->always["frame_keep_state"] = flag(false);
  rig.client->always["frame_stats"] = frames(5, 100, wire::PurgeProgress{3, 100, {"2026-01-01"}});
  PrivacyModel model(rig.seams(), std::chrono::seconds(2));
  model.paneOpened();
  rig.settle();
  model.load();
  rig.settle();
  ASSERT_TRUE(model.polling());
  rig.clearAsked();
  rig.main->advance(std::chrono::milliseconds(1999));
  rig.settle();
  EXPECT_TRUE(rig.client->asked.empty());  // never at once
  rig.main->advance(std::chrono::milliseconds(1));
  rig.settle();
  EXPECT_EQ(rig.client->asked, std::vector<std::string>{"frame_stats"});

  // The purge ends (only skipped days are left): the poll ends and reads the disk use.
  rig.client->always["frame_stats"] = frames(0, 0, wire::PurgeProgress{1, std::nullopt, {"2026-01-01"}});
  rig.clearAsked();
  rig.main->advance(std::chrono::seconds(2));
  rig.settle();
  EXPECT_EQ(rig.client->asked, (std::vector<std::string>{"frame_stats", "disk_used"}));
  EXPECT_FALSE(model.polling());

  // Hiding the pane cancels a running poll: nothing more is sent.
  rig.client->always["frame_stats"] = frames(5, std::nullopt);
  model.paneOpened();
  rig.settle();
  ASSERT_TRUE(model.polling());
  model.stopPolling();
  rig.clearAsked();
  rig.main->advance(std::chrono::seconds(10));
  rig.settle();
  EXPECT_TRUE(rig.client->asked.empty());
}

TEST(PrivacyModel, FreshFrameBytesUpdateTheDiskTableOnlyWhenItIsKnown) {
  SettingsRig rig;
  daemonUp(*rig.client);
  rig.client->always["frame_stats"] = frames(1, 1048576);
  PrivacyModel model(rig.seams(), std::chrono::seconds(2));
  model.load();
  rig.settle();
  EXPECT_FALSE(model.state().diskUsed);  // no disk use yet: nothing to patch
  model.paneOpened();  // reads the disk use, whose frames figure is still missing
  rig.settle();
  model.toggleFrameKeep(false);  // reads fresh statistics first
  rig.settle();
  ASSERT_TRUE(model.state().diskUsed);
  EXPECT_EQ(model.state().diskUsed->frames, 1048576);
  EXPECT_EQ(model.state().diskUsed->text, 1);
  EXPECT_EQ(model.state().diskUsed->reel, 3);
}

TEST(PrivacyModel, RefusalsAreShownVerbatimAndLogged) {
  struct Case {
    const char* name;
    GatewayResponse reply;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"ok", reply::Ok{}, std::nullopt},
      {"failure", GatewayResponse::failure("malformed request"), "malformed request"},
      {"unimplemented", reply::Unimplemented{"set_reel_keep"},
       "This Quorvan daemon does not accept set_reel_keep yet — quitting and reopening Quorvan picks up the new one."},
      {"odd", GatewayResponse::text("?"), "Quorvan answered that with something this app does not understand."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRig rig;
    daemonUp(*rig.client);
    rig.client->always["set_reel_keep"] = c.reply;
    PrivacyModel model(rig.seams(), std::chrono::seconds(2));
    model.toggleReelKeep(true);
    rig.settle();
    EXPECT_EQ(model.state().reelKeepRefusal, c.refusal);
    if (c.refusal) {
      EXPECT_EQ(rig.notes, std::vector<std::string>{"set_reel_keep refused — " + *c.refusal});
    } else {
      EXPECT_TRUE(rig.notes.empty());
    }
  }
}

TEST(PrivacyModel, SavingNamesSendsTheTidiedListAndTranslatesAnOlderDaemon) {
  SettingsRig rig;
  daemonUp(*rig.client);
  rig.client->once["self_names"].push_back(GatewayResponse::failure("malformed request"));
  PrivacyModel model(rig.seams(), std::chrono::seconds(2));
  model.saveSelfNames("Kim, kim , Lee");
  rig.settle();
  EXPECT_EQ(model.state().selfNamesRefusal, std::string(PrivacyModel::olderDaemonNames));
  const auto& sent = std::get<wire::NotesRequest::SelfNames>(std::get<wire::NotesRequest>(rig.client->requests[0].value).value);
  EXPECT_EQ(sent.names, (std::vector<std::string>{"Kim", "Lee"}));

  rig.client->requests.clear();
  model.saveSelfNames(" , ,");
  rig.settle();
  const auto& blank = std::get<wire::NotesRequest::SelfNames>(std::get<wire::NotesRequest>(rig.client->requests[0].value).value);
  ASSERT_TRUE(blank.names);  // an empty list, never absent
  EXPECT_TRUE(blank.names->empty());
  EXPECT_FALSE(model.state().selfNamesRefusal);  // the daemon answered text
}

TEST(PrivacyModel, MeetingScreenshotsOffWithoutFiguresAsksWithoutPolling) {
  SettingsRig rig;
  daemonUp(*rig.client);
  PrivacyModel model(rig.seams(), std::chrono::seconds(2));
  model.toggleReelKeep(false);
  rig.settle();
  EXPECT_TRUE(model.state().confirmingReelKeepOff);
  EXPECT_FALSE(model.state().reelStats);
  EXPECT_FALSE(model.polling());

  SettingsRig empty;
  daemonUp(*empty.client);
  empty.client->always["reel_stats"] = reply::ReelStatsCase{{wire::ReelStats{0, 0}}};
  empty.client->always["set_reel_keep"] = reply::Ok{};
  PrivacyModel none(empty.seams(), std::chrono::seconds(2));
  none.toggleReelKeep(false);
  empty.settle();
  EXPECT_FALSE(none.state().confirmingReelKeepOff);
  EXPECT_EQ(empty.client->asked, (std::vector<std::string>{"reel_stats", "set_reel_keep", "reel_keep_state", "disk_used"}));
}

wire::Rule rule(std::string id, wire::RuleKind kind, std::string value, wire::RuleTier tier) {
  wire::Rule r;
  r.id = std::move(id);
  r.kind = kind;
  r.value = std::move(value);
  r.tier = tier;
  return r;
}

TEST(RecordingControlModel, AddingASiteReloadsAndFetchesItsFaviconAgainASecondLater) {
  SettingsRig rig;
  const std::vector<wire::Rule> rules{rule("1", wire::RuleKind::site, "example.com", wire::RuleTier::never)};
  rig.client->always["get_rules"] = reply::Rules{{rules}};
  std::map<std::string, wire::Bytes> icons{{"example.com", wire::Bytes::of("png")}};
  rig.client->always["favicons"] = reply::Icons{{icons}};
  rig.client->always["add_rule"] = GatewayResponse::failure("no");  // ignored
  RecordingControlModel model(rig.seams());
  model.add("example.com", wire::RuleKind::site, wire::RuleTier::never);
  rig.settle();
  EXPECT_EQ(rig.client->asked, (std::vector<std::string>{"add_rule", "get_rules", "health", "favicons"}));
  const auto& add = std::get<wire::ControlRequest::AddRule>(std::get<wire::ControlRequest>(rig.client->requests[0].value).value);
  EXPECT_EQ(add.kind, "site");
  EXPECT_EQ(add.tier, "never");
  rig.main->advance(std::chrono::seconds(1));
  rig.settle();
  EXPECT_EQ(rig.client->asked.back(), "favicons");
  EXPECT_EQ(rig.client->asked.size(), 5u);
  EXPECT_EQ(model.state().rules, rules);
  EXPECT_EQ(model.state().siteIcons.count("example.com"), 1u);
}

TEST(RecordingControlModel, WithoutSiteRulesNoFaviconsAreAskedAndADownDaemonIsAnError) {
  SettingsRig rig;
  rig.client->always["get_rules"] =
      reply::Rules{{{rule("1", wire::RuleKind::app, "firefox", wire::RuleTier::usageOnly)}}};
  RecordingControlModel model(rig.seams());
  model.load();
  rig.settle();
  EXPECT_EQ(rig.client->asked, (std::vector<std::string>{"get_rules", "health"}));
  EXPECT_EQ(model.state().load, PaneLoad::populated);

  rig.client->always.erase("get_rules");
  model.load();
  rig.settle();
  EXPECT_EQ(model.state().load, PaneLoad::error);
  EXPECT_EQ(model.state().rules.size(), 1u);  // the last list stays
}

// Recording Control and General say the user's pause and today's agent lines kept out,
// by hold, as health says them, whatever health ranks first; while recording, or when
// health cannot be read, neither.
TEST(RecordingControlModel, BothPanesSayThePauseAndTodaysLinesKeptOutByHold) {
  struct Case {
    const char* name;
    std::optional<std::string> health;  // none: no answer
    std::optional<std::string> pause;
    std::vector<std::string> keptOut;
  };
  const std::string paused = "3 agent lines written while paused were not kept today";
  const std::string terms = "1 agent line written while the terms were not agreed was not kept today";
  const std::string pausedTitle = "Paused until 9:15 AM \u2014 nothing is recorded, your agents' lines included";
  const std::string stoppedTitle = "Stopped \u2014 nothing is recorded, your agents' lines included";
  const std::vector<Case> cases = {
      {"paused, lines kept out", "unhealthy: recording paused (resumes 9:15 AM) \u00b7 " + paused + " \u00b7 " + terms,
       pausedTitle, {paused, terms}},
      {"stopped", "unhealthy: recording stopped (by you \u2014 start it from the menu bar)", stoppedTitle, {}},
      {"paused behind a missing grant",
       "unhealthy: Screen Recording not granted \u00b7 recording paused (resumes 9:15 AM) \u00b7 " + paused, pausedTitle,
       {paused}},
      {"stopped behind setup unfinished",
       "unhealthy: Not recording \u2014 finish setting up to start \u00b7 recording stopped (by you \u2014 start it from "
       "the menu bar)",
       stoppedTitle, {}},
      {"recording, with today's count", "healthy \u00b7 3 rows could not be read \u00b7 " + terms, std::nullopt, {terms}},
      {"recording", "healthy", std::nullopt, {}},
      {"a line that only looks like a count", "healthy \u00b7 agent lines written while paused were kept", std::nullopt, {}},
      {"a grant missing, a note that only mentions a pause",
       "unhealthy: Accessibility not granted \u00b7 rule 'recording paused (resumes 9:15 AM) soon' cannot be read",
       std::nullopt, {}},
      {"no answer", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRig rig;
    rig.client->always["get_rules"] = reply::Rules{{{}}};
    if (c.health) rig.client->always["health"] = GatewayResponse::text(*c.health);
    RecordingControlModel model(rig.seams());
    model.load();
    PrivacyModel general(rig.seams(), std::chrono::seconds(2));
    general.load();
    rig.settle();
    const HoldsShown want{c.pause, c.keptOut};
    EXPECT_EQ(model.state().holds, want);
    EXPECT_EQ(general.state().holds, want);
  }
}

// Rules the daemon could not read are named beside the ones it lists, and a later
// answer without them clears the line.
TEST(RecordingControlModel, NamesTheRulesTheDaemonCouldNotRead) {
  SettingsRig rig;
  reply::Rules answer{{rule("1", wire::RuleKind::word, "zqxwindow", wire::RuleTier::never)}};
  answer.unreadable = std::vector<std::string>{"rule:odd: could not decode column \"value\""};
  answer.unreadableIds = std::vector<std::string>{"odd"};
  answer.unreadableShown = std::vector<std::string>{"gorse\uFFFDbight"};
  rig.client->always["get_rules"] = answer;
  RecordingControlModel model(rig.seams());
  model.load();
  rig.settle();
  EXPECT_EQ(model.state().rules.size(), 1u);
  EXPECT_EQ(model.state().unreadableIds, std::vector<std::string>{"odd"});
  // Named by what can be read of it, so the user can tell what it kept out.
  EXPECT_EQ(RuleGroups::unreadableLine(model.state().unreadableRules, model.state().unreadableShown),
            "1 stored rule could not be read, so nothing is recorded until you remove it: rule:odd: could not decode "
            "column \"value\", which reads \u201Cgorse\uFFFDbight\u201D. Remove it below; add again what it kept out.");
  // Nothing of it reads (an older daemon, or bytes with no letter): not asked to add again what cannot be shown.
  EXPECT_EQ(RuleGroups::unreadableLine(model.state().unreadableRules),
            "1 stored rule could not be read, so nothing is recorded until you remove it: rule:odd: could not decode "
            "column \"value\". Remove it below. Nothing of its pattern can be read, so what it kept out cannot be shown.");
  rig.client->always["get_rules"] = reply::Rules{{rule("1", wire::RuleKind::word, "zqxwindow", wire::RuleTier::never)}};
  model.load();
  rig.settle();
  EXPECT_EQ(RuleGroups::unreadableLine(model.state().unreadableRules), std::nullopt);
  std::vector<std::string> many;
  for (int i = 0; i < 7; ++i) many.push_back("rule:" + std::to_string(i) + ": x");
  EXPECT_EQ(RuleGroups::unreadableLine(many),
            "7 stored rules could not be read, so nothing is recorded until you remove them: rule:0: x; rule:1: x; "
            "rule:2: x; rule:3: x; rule:4: x; and 2 more. Remove them below. Nothing of their patterns can be read, so "
            "what they kept out cannot be shown.");
  const std::vector<std::string> reads{"a", "", "c", "d", "e", "f", "g"};
  EXPECT_EQ(RuleGroups::unreadableLine(many, reads),
            "7 stored rules could not be read, so nothing is recorded until you remove them: rule:0: x, which reads "
            "\u201Ca\u201D; rule:1: x; rule:2: x, which reads \u201Cc\u201D; rule:3: x, which reads \u201Cd\u201D; "
            "rule:4: x, which reads \u201Ce\u201D; and 2 more. Remove them below; add again what they kept out, as far "
            "as it reads above.");
}

TEST(RuleGroups, GroupsSummariesInputsAndDuplicates) {
  const std::vector<wire::Rule> rules{
      rule("1", wire::RuleKind::app, "firefox", wire::RuleTier::never),
      rule("2", wire::RuleKind::word, "salary", wire::RuleTier::never),
      rule("3", wire::RuleKind::phrase, "pay rise", wire::RuleTier::never),
      rule("4", wire::RuleKind::site, "Bank.com", wire::RuleTier::usageOnly),
      rule("5", wire::RuleKind::topic, "health", wire::RuleTier::never),
      rule("6", wire::RuleKind::app, "org.gnome.Gedit", wire::RuleTier::never),
      rule("7", wire::RuleKind::app, "a", wire::RuleTier::never),
      rule("8", wire::RuleKind::app, "b", wire::RuleTier::never),
  };
  const auto words = RuleGroups::of(rules, wire::RuleTier::never, {wire::RuleKind::word, wire::RuleKind::phrase});
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].id, "2");
  EXPECT_TRUE(RuleGroups::of(rules, wire::RuleTier::never, {}).empty());
  const auto apps = RuleGroups::of(rules, wire::RuleTier::never, {wire::RuleKind::app});
  const auto names = [](const std::string& id) -> std::optional<std::string> {
    if (id == "firefox") return "Firefox";
    return std::nullopt;
  };
  EXPECT_EQ(RuleGroups::summary(std::vector<wire::Rule>{}, names), "\u2013");
  EXPECT_EQ(RuleGroups::summary(std::vector<wire::Rule>{apps[0]}, names), "Firefox");
  EXPECT_EQ(RuleGroups::summary(std::vector<wire::Rule>{apps[0], apps[1]}, names), "Firefox, org.gnome.Gedit");
  EXPECT_EQ(RuleGroups::summary(apps, names), "Firefox, org.gnome.Gedit +2");

  EXPECT_TRUE(RuleGroups::duplicate(rules, wire::RuleKind::site, "bank.com"));  // either tier, any case
  EXPECT_FALSE(RuleGroups::duplicate(rules, wire::RuleKind::word, "pay rise"));  // a phrase, not a word

  const std::vector<std::pair<std::string, std::string>> sites{
      {"  HTTPS://www.Example.com/path?q=1", "example.com"},
      {"news.ycombinator.com", "news.ycombinator.com"},
      {"http://user@host.org:8080/x", "host.org"},
      {"   ", ""},
  };
  for (const auto& [typed, host] : sites) EXPECT_EQ(RuleInput::domain(typed), host) << typed;
  EXPECT_EQ(RuleInput::wordKind("  salary \n"), wire::RuleKind::word);
  EXPECT_EQ(RuleInput::wordKind("pay rise"), wire::RuleKind::phrase);
}

// Chromium's advice leads Recording Control while Debian's launcher is there and none of
// its flag files passes the switch; once a file does (the command's own line), it goes.
// The command writes the very line the advice shows, with administrator's rights.
TEST(ChromiumAdvice, AppliesUntilALauncherFilePassesTheSwitch) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // in the folder; none: no folder
    bool folder;
    bool applies;
  } cases[] = {
      {"no launcher folder: not Debian's Chromium", {}, false, false},
      {"Debian's own flags only", {{"default-flags", "# flags\nexport CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --disable-pings\"\n"}},
       true, true},
      {"the switch only in a comment", {{"notes", "# --force-renderer-accessibility would help\n"}}, true, true},
      {"the advice's line in a file of its own", {{"default-flags", "x=1\n"}, {"accessibility", ChromiumAdvice::line}},
       true, false},
      {"the switch among other flags", {{"mine", "  export CHROMIUM_FLAGS=\"--a --force-renderer-accessibility\"\n"}},
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvan::testing::TempDir dir;
    const auto folder = dir.path() / "chromium.d";
    if (c.folder) std::filesystem::create_directories(folder);
    for (const auto& [name, text] : c.files) std::ofstream(folder / name) << text;
    EXPECT_EQ(ChromiumAdvice::applies(folder.string()), c.applies);
  }
  EXPECT_EQ(ChromiumAdvice::command(),
            "echo 'export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --force-renderer-accessibility\"' | sudo tee "
            "/etc/chromium.d/accessibility");
}

TEST(DesktopApps, ReadsVisibleApplicationsWithTheCaptureIds) {
  quorvan::testing::TempDir dir;
  const auto user = dir.path() / "user/applications";
  const auto system = dir.path() / "system/applications";
  std::filesystem::create_directories(user);
  std::filesystem::create_directories(system / "kde");
  const auto write = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
  write(system / "firefox.desktop", "[Desktop Entry]\nType=Application\nName=Firefox\nIcon=firefox\n");
  write(system / "kde/konsole.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\n");
  write(system / "hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n");
  write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");
  write(system / "gedit.desktop", "[Desktop Entry]\nType=Application\nName=Text Editor\n");
  // The user's own entry hides a system one of the same id.
  write(user / "gedit.desktop", "[Desktop Entry]\nType=Application\nName=Gedit\nHidden=true\n");
  write(system / "actions.desktop",
        "[Desktop Entry]\nType=Application\nName=Main\n[Desktop Action new]\nName=Not this one\n");
  // An app the table does not know is ruled by the class its windows carry.
  write(system / "org.example.Pad.desktop",
        "[Desktop Entry]\nType=Application\nName=Pad\nStartupWMClass=PadWindow\n");
  const auto apps = DesktopApps::scan({user.string(), system.string(), (dir.path() / "missing").string()});
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Firefox", "Konsole", "Main", "Pad"}));
  EXPECT_EQ(apps[3].id, "PadWindow");
  EXPECT_EQ(apps[2].id, "actions");
  EXPECT_EQ(apps[0].icon, "firefox");
  EXPECT_EQ(apps[1].id, engine::AppTable::canonical("kde-konsole"));
  EXPECT_EQ(DesktopApps::display(apps, "FIREFOX"), "Firefox");
  EXPECT_FALSE(DesktopApps::display(apps, "nope"));
  EXPECT_EQ(DesktopApps::folders(std::nullopt, std::string("/a::/b"), "/home/u"),
            (std::vector<std::string>{"/home/u/.local/share/applications", "/a/applications", "/b/applications"}));
}

// An app picked from its desktop entry is refused whichever name its windows carry:
// an entry without StartupWMClass gives the rule its file name, while the windows' class
// is often capitalised, and GTK and KDE windows name their desktop file themselves.
TEST(DesktopApps, APickedAppIsRefusedWhateverNameItsWindowsCarry) {
  struct Case {
    const char* file;  // desktop-file id
    const char* entry;
    std::string bundle;              // what the window source reads (the class, or the table's id)
    std::vector<std::string> names;  // the window's other names: instance, named desktop file, executable
  } cases[] = {
      {"gimp", "Name=GNU Image Manipulation Program\nExec=gimp-2.10 %U\n", "Gimp", {"gimp", "gimp-2.10"}},
      {"quietpad", "Name=Quietpad\nExec=quietpad\n", "Quietpad", {"quietpad", "quietpad"}},
      {"org.gnome.TextEditor", "Name=Text Editor\nExec=gnome-text-editor %U\n", "Gnome-text-editor",
       {"gnome-text-editor", "org.gnome.TextEditor"}},
      {"org.kde.kate", "Name=Kate\nExec=kate -b %U\n", "kate", {"kate", "org.kde.kate"}},
      {"org.inkscape.Inkscape", "Name=Inkscape\nExec=inkscape %F\nStartupWMClass=Inkscape\n", "Inkscape",
       {"inkscape", "org.inkscape.Inkscape"}},
      {"ledger", "Name=Ledger\nExec=true\nStartupWMClass=Ledger\n", "Ledger", {"quorvan-test"}},
      // An AppImage integrator's entry: a made-up id, no window class, the image started.
      {"appimagekit_1a2b3c-Obsidian", "Name=Obsidian\nExec=\"/home/u/Applications/Obsidian-1.5.3.AppImage\" %U\n",
       "obsidian", {"obsidian"}},
      {"balenaEtcher-electron", "Name=balenaEtcher\nExec=/opt/balenaEtcher-1.18.11-x86_64.AppImage\n", "balenaEtcher",
       {"balena-etcher"}},
      // A nightly build named with its commit id, or its channel: its windows carry the app's name.
      {"appimagekit_e7c3-Quillmap", "Name=P8 Quillmap Nightly\nExec=/home/u/Apps/Quillmap-e7c3feb-x86_64.AppImage %U\n",
       "Quillmap", {"quillmap"}},
      {"appimagekit_f00-Foo", "Name=Foo Nightly\nExec=/home/u/Apps/Foo_nightly.AppImage\n", "Foo", {"foo"}},
  };
  for (const auto& c : cases) {
    auto app = DesktopApps::parse(c.file, std::string("[Desktop Entry]\nType=Application\n") + c.entry);
    ASSERT_TRUE(app) << c.file;
    const engine::ExclusionList rules({{engine::ExclusionRule::Match::app(app->id), engine::Treatment::block}});
    engine::Surface window{.bundleID = c.bundle, .title = "t", .appNames = c.names};
    EXPECT_EQ(rules.identityTreatment(window), engine::Treatment::block) << c.file << " picked as " << app->id;
    engine::Surface other{.bundleID = "Almanac", .title = "t", .appNames = {"almanac"}};
    EXPECT_EQ(rules.identityTreatment(other), engine::Treatment::full) << c.file;
  }
}

// A rule an earlier build stored for an AppImage pick, with the commit id kept in the
// name, is still shown as that app; another app's rule is not.
TEST(DesktopApps, ARulePickedBeforeStillNamesItsAppImage) {
  const std::vector<DesktopApp> apps{
      *DesktopApps::parse("appimagekit_e7c3-Quillmap", "[Desktop Entry]\nType=Application\nName=P8 Quillmap Nightly\n"
                                                       "Exec=/home/u/Apps/Quillmap-e7c3feb-x86_64.AppImage %U\n"),
      *DesktopApps::parse("quill", "[Desktop Entry]\nType=Application\nName=Quill\nExec=quill\n")};
  EXPECT_EQ(apps[0].id, "Quillmap");
  EXPECT_EQ(apps[0].formerID, "Quillmap-e7c3feb");
  const std::pair<const char*, std::optional<std::string>> shown[] = {
      {"Quillmap", "P8 Quillmap Nightly"}, {"quillmap-E7C3FEB", "P8 Quillmap Nightly"}, {"quill", "Quill"},
      {"Quillmap-x86_64", std::nullopt},  {"e7c3feb", std::nullopt}};
  for (const auto& [value, name] : shown) EXPECT_EQ(DesktopApps::display(apps, value), name) << value;
}

// The app rules that name a browser shortcut (they never held) are found, by the id or
// the earlier id of a pick and in any case; a rule for any other app, a site rule and a
// shipped rule are left alone.
TEST(RuleGroups, FindsTheAppRulesOfBrowserShortcuts) {
  const std::vector<DesktopApp> apps{{"mail-shortcut", "Team Mail", "", "https://www.mail.example/inbox"},
                                     {"firefox", "Firefox", "firefox"},
                                     {"WebApp-notes", "Notes", ""}};
  auto rule = [](std::string id, wire::RuleKind kind, std::string value, wire::RuleOrigin origin = wire::RuleOrigin::user) {
    wire::Rule r;
    r.id = std::move(id);
    r.kind = kind;
    r.value = std::move(value);
    r.tier = wire::RuleTier::never;
    r.origin = origin;
    return r;
  };
  const std::vector<wire::Rule> rules{rule("1", wire::RuleKind::app, "mail-shortcut"),
                                      rule("2", wire::RuleKind::app, "MAIL-SHORTCUT"),
                                      rule("3", wire::RuleKind::app, "firefox"),
                                      rule("4", wire::RuleKind::site, "mail-shortcut"),
                                      rule("5", wire::RuleKind::app, "WebApp-notes"),
                                      rule("6", wire::RuleKind::app, "mail-shortcut", wire::RuleOrigin::shipped)};
  std::vector<std::string> found;
  for (const auto& f : RuleGroups::shortcutAppRules(rules, apps)) {
    found.push_back(f.rule.id);
    EXPECT_EQ(f.app.name, "Team Mail");
  }
  EXPECT_EQ(found, (std::vector<std::string>{"1", "2"}));
}

// A browser shortcut's windows are the browser's: the pick carries its address, so the
// pane can rule out its site. A browser, a web app with a window of its own and an app
// handed an address carry none.
TEST(DesktopApps, ABrowserShortcutIsPickedByItsSite) {
  struct Case {
    const char* file;
    const char* entry;
    std::optional<std::string> site;
  } cases[] = {
      {"mail", "Name=Mail\nExec=firefox --new-window https://mail.example/inbox\n", "https://mail.example/inbox"},
      {"docs", "Name=Docs\nExec=/usr/bin/google-chrome-stable \"https://docs.example\"\n", "https://docs.example"},
      {"wiki", "Name=Wiki\nExec=flatpak run org.mozilla.firefox http://wiki.example\n", "http://wiki.example"},
      {"firefox", "Name=Firefox\nExec=firefox %u\n", std::nullopt},
      {"notes", "Name=Notes\nStartupWMClass=WebApp-notes\nExec=firefox --class WebApp-notes https://notes.example\n",
       std::nullopt},
      {"chat", "Name=Chat\nExec=chromium --app=https://chat.example\n", std::nullopt},
      {"pad", "Name=Pad\nExec=quietpad https://pad.example\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto app = DesktopApps::parse(c.file, std::string("[Desktop Entry]\nType=Application\n") + c.entry);
    ASSERT_TRUE(app) << c.file;
    EXPECT_EQ(app->site, c.site) << c.file;
  }
  EXPECT_EQ(RuleInput::domain("https://mail.example/inbox"), "mail.example");
}

TEST(StorageLabel, WritesMegabytesAndGigabytes) {
  EXPECT_EQ(storageLabel(0), "0 MB");
  EXPECT_EQ(storageLabel(536870912), "512 MB");
  EXPECT_EQ(storageLabel(2147483648), "2.0 GB");
}

}  // namespace

namespace {

struct FakeClipboard {
  std::optional<std::string> held;
  int secretPuts = 0;
  quorvan::settings::SecretClipboard seam() {
    return {[this](const std::string& t) {
              held = t;
              ++secretPuts;
            },
            [this] { return held; }, [this] { held.reset(); }};
  }
};

TEST(RecoveryModel, TheHeadingFollowsWhatTheDaemonSaysOfTheKey) {
  using Fixed = wire::StoreMessage::Fixed;
  using K = RecoveryModel::Keying;
  SettingsRig rig;
  FakeClipboard clip;
  RecoveryModel model(rig.seams(), clip.seam());
  EXPECT_EQ(model.keying(), K::unknown);
  EXPECT_EQ(RecoveryModel::heading(K::unknown).title, "Your memory is encrypted");
  // Each answer in turn, from the one before: a refusal about anything else keeps what was known.
  const std::vector<std::pair<GatewayResponse, K>> reveals{
      {GatewayResponse::failure(wire::StoreMessage(Fixed::revealHasNoKeyBecauseThisBuildHasNone).text()), K::keylessBuild},
      {reply::Phrase{{{"abandon"}}}, K::keyed},
      {GatewayResponse::failure(wire::StoreMessage(Fixed::revealHasNoKeyOnThisMac).text()), K::keyMissing},
      {GatewayResponse::failure("the keyring did not answer"), K::keyMissing},
      {GatewayResponse::failure(wire::StoreMessage(wire::StoreMessage::RevealKeyOpensOnlySideFiles{1}).text()),
       K::keyOpensOnlySideFiles},
      {GatewayResponse::failure(wire::StoreMessage(wire::StoreMessage::RevealKeyOpenedNothing{2, 0}).text()),
       K::keyOpensNothing},
  };
  for (const auto& [answer, keying] : reveals) {
    rig.client->always["reveal_phrase"] = answer;
    model.hide();
    model.reveal();
    rig.settle();
    EXPECT_EQ(model.keying(), keying) << wire::GatewayResponse::payload(answer);
  }
  EXPECT_EQ(RecoveryModel::heading(K::keyMissing).title, "Your memory is locked");
  // A data.db that looks damaged sends the user after no other key's phrase, unless it
  // came from another computer.
  EXPECT_TRUE(RecoveryModel::locked(K::keyOpensOnlySideFiles));
  EXPECT_EQ(RecoveryModel::heading(K::keyOpensOnlySideFiles).title, "Your memory is locked")
      << "a store restored from another computer reads this way too";
  EXPECT_NE(RecoveryModel::heading(K::keyOpensOnlySideFiles).subtitle.find("data.db looks damaged"), std::string::npos);
  EXPECT_EQ(RecoveryModel::heading(K::keyOpensOnlySideFiles).subtitle.find("That key's recovery phrase unlocks it"),
            std::string::npos);
  rig.client->always["enter_phrase"] =
      GatewayResponse::failure(wire::StoreMessage(Fixed::enterHasNothingToUnlockOnThisBuild).text());
  model.adopt("abandon ability");
  rig.settle();
  EXPECT_EQ(model.keying(), K::keylessBuild);
  EXPECT_EQ(RecoveryModel::heading(K::keylessBuild).title, "This Quorvan keeps your memory without a key");
}

TEST(RecoveryModel, RevealsHidesAndWordsItsFailures) {
  SettingsRig rig;
  FakeClipboard clip;
  RecoveryModel model(rig.seams(), clip.seam());
  const std::vector<std::pair<std::optional<GatewayResponse>, RecoveryModel::State>> cases{
      {reply::Phrase{{{"abandon", "ability"}}}, RecoveryModel::Revealed{{"abandon", "ability"}}},
      {GatewayResponse::failure("this computer holds no key"), RecoveryModel::Error{"this computer holds no key"}},
      {reply::Ok{}, RecoveryModel::Error{"recovery phrase unavailable"}},
  };
  for (const auto& [answer, state] : cases) {
    rig.client->always["reveal_phrase"] = *answer;
    model.hide();
    model.revealOrHide();
    rig.settle();
    EXPECT_EQ(model.state(), state);
  }
  rig.client->always["reveal_phrase"] = reply::Phrase{{{"abandon"}}};
  model.revealOrHide();  // after an error the button tries again
  rig.settle();
  rig.clearAsked();
  model.revealOrHide();  // shown: hides, asking nothing
  EXPECT_EQ(model.state(), RecoveryModel::State{RecoveryModel::Hidden{}});
  EXPECT_TRUE(rig.client->asked.empty());
}

TEST(RecoveryModel, TheCopiedPhraseIsSecretAndLeavesTheClipboardAfterAMinute) {
  SettingsRig rig;
  FakeClipboard clip;
  RecoveryModel model(rig.seams(), clip.seam());
  model.copy();  // nothing shown: nothing copied
  EXPECT_EQ(clip.secretPuts, 0);
  rig.client->always["reveal_phrase"] = reply::Phrase{{{"abandon", "ability", "able"}}};
  model.reveal();
  rig.settle();
  model.copy();
  EXPECT_EQ(clip.held, "abandon ability able");
  EXPECT_EQ(clip.secretPuts, 1);
  rig.main->advance(std::chrono::seconds(59));
  EXPECT_EQ(clip.held, "abandon ability able");
  rig.main->advance(std::chrono::seconds(1));
  EXPECT_FALSE(clip.held);

  // Something else copied meanwhile stays where it is.
  model.copy();
  clip.held = "the user's own text";
  rig.main->advance(std::chrono::seconds(60));
  EXPECT_EQ(clip.held, "the user's own text");
}

TEST(RecoveryModel, ATypedPhraseIsSentAsLowerCaseWordsAndTheAnswerShown) {
  EXPECT_EQ(RecoveryModel::words("  Abandon\n ABILITY   able \t"),
            (std::vector<std::string>{"abandon", "ability", "able"}));
  EXPECT_TRUE(RecoveryModel::words(" \n ").empty());
  // A pasted no-break or ideographic space separates words; a zero-width space does not.
  EXPECT_EQ(RecoveryModel::words("Abandon\u00a0ability\u3000able\u200bzoo"),
            (std::vector<std::string>{"abandon", "ability", "able\u200bzoo"}));
  const std::vector<std::pair<GatewayResponse, RecoveryModel::Restore>> cases{
      {GatewayResponse::text("restarting"), RecoveryModel::Accepted{"restarting"}},
      {reply::Ok{}, RecoveryModel::Accepted{std::nullopt}},
      {GatewayResponse::failure("the phrase fails its checksum"), RecoveryModel::Refused{"the phrase fails its checksum"}},
      {reply::Flag{{true}}, RecoveryModel::Refused{"the phrase could not be delivered to Quorvan"}},
  };
  for (const auto& [answer, restore] : cases) {
    SettingsRig rig;
    FakeClipboard clip;
    RecoveryModel model(rig.seams(), clip.seam());
    rig.client->always["enter_phrase"] = answer;
    model.adopt("Abandon  ability");
    EXPECT_EQ(model.restore(), RecoveryModel::Restore{RecoveryModel::Working{}});
    rig.settle();
    EXPECT_EQ(model.restore(), restore);
  }
}

// A taken phrase restarts the daemon: the pane watches until the store opens under a key
// here, and only then says it is unlocked; the old daemon's answers for the key it held,
// and no answer at all, keep it waiting, within its bound.
TEST(RecoveryModel, ATakenPhraseIsCalledUnlockedOnlyOnceTheStoreOpensUnderIt) {
  using Fixed = wire::StoreMessage::Fixed;
  using K = RecoveryModel::Keying;
  const auto opensNothing = GatewayResponse::failure(
      wire::StoreMessage(wire::StoreMessage::RevealKeyOpenedNothing{2, 0}).text());
  const std::optional<GatewayResponse> down;  // restarting: nothing answers
  struct Case {
    const char* what;
    std::vector<std::optional<GatewayResponse>> reveals;  // one per watch
    RecoveryModel::Restore after;
    K keying;
  };
  const std::vector<Case> cases{
      {"the old daemon, then a gap, then the store open", {opensNothing, down, reply::Phrase{{{"abandon"}}}},
       RecoveryModel::Unlocked{}, K::keyed},
      {"the old daemon still answering for the key it held", {opensNothing, opensNothing}, RecoveryModel::Accepted{"restarting"},
       K::keyOpensNothing},
      {"nothing answering yet", {down, down}, RecoveryModel::Accepted{"restarting"}, K::keyOpensNothing},
  };
  for (const auto& c : cases) {
    SettingsRig rig;
    FakeClipboard clip;
    RecoveryModel model(rig.seams(), clip.seam());
    rig.client->always["reveal_phrase"] = opensNothing;
    model.readKeying();
    rig.settle();
    ASSERT_EQ(model.keying(), K::keyOpensNothing);
    rig.client->always["enter_phrase"] = GatewayResponse::text("restarting");
    model.adopt("abandon ability");
    rig.settle();
    ASSERT_EQ(model.restore(), RecoveryModel::Restore{RecoveryModel::Accepted{"restarting"}}) << c.what;
    for (const auto& answer : c.reveals) {
      if (answer) rig.client->always["reveal_phrase"] = *answer;
      else rig.client->always.erase("reveal_phrase");
      rig.main->advance(RecoveryModel::unlockWatchEvery);
      rig.settle();
    }
    EXPECT_EQ(model.restore(), c.after) << c.what;
    EXPECT_EQ(model.keying(), c.keying) << c.what;
  }
  // The watch is bounded: a daemon that never comes back is said, and asked no more.
  SettingsRig rig;
  FakeClipboard clip;
  RecoveryModel model(rig.seams(), clip.seam());
  rig.client->always["enter_phrase"] = reply::Ok{};
  model.adopt("abandon ability");
  rig.settle();
  for (int i = 0; i < RecoveryModel::unlockWatchTries; ++i) {
    rig.main->advance(RecoveryModel::unlockWatchEvery);
    rig.settle();
  }
  EXPECT_EQ(model.restore(), RecoveryModel::Restore{RecoveryModel::Refused{std::string(RecoveryModel::unlockNotBack)}});
  rig.clearAsked();
  rig.main->advance(RecoveryModel::unlockWatchEvery * 3);
  rig.settle();
  EXPECT_TRUE(rig.client->asked.empty());
  // A phrase checked against the key here is not watched: nothing restarts.
  rig.client->always["enter_phrase"] = GatewayResponse::text(wire::StoreMessage(Fixed::phraseIsTheKeyHere).text());
  model.adopt("abandon ability");
  rig.settle();
  rig.clearAsked();
  rig.main->advance(RecoveryModel::unlockWatchEvery * 3);
  rig.settle();
  EXPECT_TRUE(rig.client->asked.empty());
}

}  // namespace

namespace {

TEST(ClassifierModel, ShowsWhatTheDaemonReportsNeverAFixedRunning) {
  using K = ClassifierHealth::Kind;
  const std::vector<std::pair<std::optional<GatewayResponse>, ClassifierHealth>> cases{
      {GatewayResponse::text("running"), {K::running, ""}},
      {GatewayResponse::text("the model server exited"), {K::error, "the model server exited"}},
      {reply::Unimplemented{"classifier_status"},
       {K::error, "This Quorvan daemon does not report the local model's state yet."}},
      {std::nullopt, {K::error, "cannot reach Quorvan"}},  // the daemon is down
  };
  for (const auto& [answer, health] : cases) {
    SettingsRig rig;
    if (answer) rig.client->always["classifier_status"] = *answer;
    ClassifierModel model(rig.seams());
    model.load();
    EXPECT_EQ(model.health().kind, K::loading);
    rig.settle();
    EXPECT_EQ(model.health(), health);
  }
}

}  // namespace

namespace {

std::shared_ptr<connectors::MockConnector> mock(const std::string& id, connectors::ConnectorState state,
                                                bool refuses = false) {
  connectors::MockConnector::Script script;
  script.state = state;
  script.refuses = refuses;
  return std::make_shared<connectors::MockConnector>(connectors::ConnectorIdentity{id, id + " app", "", ""}, script);
}

TEST(ConnectedAppsModel, ScansConnectsAndSaysWhyAButtonIsUnavailable) {
  using S = connectors::ConnectorState;
  SettingsRig rig;
  auto claude = mock("claude-code", S::found);
  auto cursor = mock("cursor", S::notFound);
  auto codex = mock("codex", S::found, true);
  ConnectedAppsModel model({claude, cursor, codex}, rig.main, rig.work, std::nullopt);
  model.scan();
  rig.settle();
  ASSERT_EQ(model.apps().size(), 3u);
  EXPECT_EQ(model.apps()[0].state, S::found);
  EXPECT_FALSE(model.unavailable(model.apps()[0]));
  EXPECT_EQ(model.unavailable(model.apps()[1]), "Not installed on this computer.");

  model.connect("claude-code");
  EXPECT_TRUE(model.apps()[0].busy);
  EXPECT_EQ(model.unavailable(model.apps()[0]), "Working\u2026");
  model.connect("claude-code");  // already busy: nothing more
  rig.settle();
  EXPECT_EQ(model.apps()[0].state, S::connected);
  EXPECT_FALSE(model.apps()[0].busy);

  model.connect("codex");
  rig.settle();
  EXPECT_TRUE(model.apps()[2].refusal.has_value());
  EXPECT_NE(model.apps()[2].state, S::connected);

  // No quorvan-mcp installed: nothing can be connected, and the row says why.
  SettingsRig bare;
  auto opencode = mock("opencode", S::found);
  ConnectedAppsModel without({opencode}, bare.main, bare.work, std::string("no quorvan-mcp here"));
  without.scan();
  bare.settle();
  EXPECT_EQ(without.unavailable(without.apps()[0]), "no quorvan-mcp here");
  without.connect("opencode");
  bare.settle();
  EXPECT_EQ(without.apps()[0].state, S::found);
}

}  // namespace
