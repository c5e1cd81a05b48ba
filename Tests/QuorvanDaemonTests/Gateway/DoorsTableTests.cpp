// Every request family through the gateway's dispatch on a real encrypted store:
// request JSON in, reply JSON out, with the refusal texts, defaults and clamps.
#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvanDaemon/Gateway/Doors/GatewayControl.h"
#include "QuorvanDaemon/StopCause.h"
#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanEngine/Refs/Uri.h"

namespace quorvan::testing {
namespace {

struct Case {
  const char* request;
  const char* reply;
};

void runTable(GatewayFixture& g, const std::vector<Case>& table) {
  for (const auto& c : table) EXPECT_EQ(g.ask(c.request), c.reply) << c.request;
}

TEST(GatewayDoorsTable, ReadsWithoutHandlerOrServiceAnswerTheirVerb) {
  GatewayFixture g;
  runTable(g, {
      {R"j({"read":{"_0":{"search":{"query":"x","limit":3}}}})j", R"j({"unimplemented":{"verb":"search"}})j"},
      {R"j({"read":{"_0":{"tally":{"span":"week"}}}})j", R"j({"unimplemented":{"verb":"tally"}})j"},
      {R"j({"read":{"_0":{"classifierStatus":{}}}})j", R"j({"unimplemented":{"verb":"classifier_status"}})j"},
      {R"j({"read":{"_0":{"connectedApps":{}}}})j", R"j({"unimplemented":{"verb":"connected_apps"}})j"},
      {R"j({"read":{"_0":{"grep":{"query":"x"}}}})j", R"j({"unimplemented":{"verb":"grep"}})j"},
      {R"j({"read":{"_0":{"modsList":{}}}})j", R"j({"unimplemented":{"verb":"mods"}})j"},
      {R"j({"read":{"_0":{"frameStats":{}}}})j", R"j({"unimplemented":{"verb":"frame_stats"}})j"},
      {R"j({"read":{"_0":{"grants":{}}}})j", R"j({"unimplemented":{"verb":"grants"}})j"},
      {R"j({"read":{"_0":{"configScan":{}}}})j", R"j({"unimplemented":{"verb":"memory_config_scan"}})j"},
      {R"j({"read":{"_0":{"grab":{"id":"m:1"}}}})j", R"j({"unimplemented":{"verb":"grab"}})j"},
      {R"j({"read":{"_0":{"primed":{"prompt":"hi"}}}})j", R"j({"unimplemented":{"verb":"primed"}})j"},
      {R"j({"read":{"_0":{"sessionList":{"session":"s1"}}}})j", R"j({"sessions":{}})j"},
      {R"j({"read":{"_0":{"textIndexAudit":{}}}})j", R"j({"unimplemented":{"verb":"text_index_audit"}})j"},
      {R"j({"read":{"_0":{"coverage":{}}}})j", R"j({"unimplemented":{"verb":"coverage"}})j"},
      {R"j({"read":{"_0":{"browse":{"limit":5,"offset":0}}}})j", R"j({"unimplemented":{"verb":"browse"}})j"},
      {R"j({"read":{"_0":{"recall":{"query":"x"}}}})j", R"j({"unimplemented":{"verb":"recall"}})j"},
      {R"j({"read":{"_0":{"modBoard":{"limit":3}}}})j", R"j({"unimplemented":{"verb":"mod_board"}})j"},
      {R"j({"read":{"_0":{"modRunReport":{"run":3}}}})j", R"j({"unimplemented":{"verb":"mod_run_report"}})j"},
      {R"j({"read":{"_0":{"reelStats":{}}}})j", R"j({"unimplemented":{"verb":"reel_stats"}})j"},
      {R"j({"read":{"_0":{"diskUsed":{}}}})j", R"j({"unimplemented":{"verb":"disk_used"}})j"},
      {R"j({"read":{"_0":{"dayPresence":{"day":"today"}}}})j", R"j({"unimplemented":{"verb":"day_get_hours_by_app"}})j"},
      {R"j({"read":{"_0":{"spanHours":{"from":"a","to":"b"}}}})j", R"j({"unimplemented":{"verb":"span_get_hours_by_app"}})j"},
      {R"j({"read":{"_0":{"dayStretches":{"day":"today"}}}})j", R"j({"unimplemented":{"verb":"day_get_stretches"}})j"},
      {R"j({"read":{"_0":{"dayWeb":{"day":"today"}}}})j", R"j({"unimplemented":{"verb":"day_get_web"}})j"},
      {R"j({"read":{"_0":{"getMoment":{"id":"1"}}}})j", R"j({"unimplemented":{"verb":"moment_get"}})j"},
      {R"j({"read":{"_0":{"storageStats":{}}}})j", R"j({"unimplemented":{"verb":"storage_get_stats"}})j"},
      {R"j({"read":{"_0":{"recallStats":{}}}})j", R"j({"unimplemented":{"verb":"recall_stats"}})j"},
      {R"j({"read":{"_0":{"getScreen":{"momentID":1,"window":"w"}}}})j", R"j({"unimplemented":{"verb":"screen_get"}})j"},
      {R"j({"read":{"_0":{"openScreens":{"_0":[]}}}})j", R"j({"unimplemented":{"verb":"screen_open"}})j"},
      {R"j({"read":{"_0":{"titleTrace":{"id":"7"}}}})j",
       R"j({"failure":{"message":"title_trace is not operational in this build"}})j"},
  });
}

TEST(GatewayDoorsTable, SmallReadsAnswerFromTheStoreAndTheDaemon) {
  GatewayFixture g;
  g.store->putSetting("keep_reel_frames", "FALSE");
  g.store->putSetting("keep_everyday_frames", " true");
  g.store->putSetting("diagnostic_logging_enabled", "true");
  g.store->putRule(engine::RuleRow{"r1", "example.com", "site", "never", "user", true});
  // Stored by an old build in another case: read as the site rule it is.
  g.store->putRule(engine::RuleRow{"r2", "x", "Site", "never", "user", true});
  runTable(g, {
      {R"j({"read":{"_0":{"health":{}}}})j", R"j({"text":{"_0":"healthy"}})j"},
      {R"j({"read":{"_0":{"daemonBuild":{}}}})j", R"j({"text":{"_0":"0.1.0 (test)"}})j"},
      {R"j({"read":{"_0":{"frontState":{}}}})j", R"j({"frontState":{"_0":"titleOnly"}})j"},
      {R"j({"read":{"_0":{"meetingLive":{}}}})j", R"j({"flag":{"_0":true}})j"},
      {R"j({"read":{"_0":{"reelKeepState":{}}}})j", R"j({"flag":{"_0":true}})j"},
      {R"j({"read":{"_0":{"frameKeepState":{}}}})j", R"j({"flag":{"_0":false}})j"},
      {R"j({"read":{"_0":{"diagnosticLoggingState":{}}}})j", R"j({"flag":{"_0":true}})j"},
      {R"j({"read":{"_0":{"recoveryState":{}}}})j", R"j({"flag":{"_0":false}})j"},
      {R"j({"read":{"_0":{"getThumbnail":{"momentID":42}}}})j", R"j({"text":{"_0":"no thumbnail for moment 42"}})j"},
      {R"j({"read":{"_0":{"favicons":{"hosts":["a.com","a.com"]}}}})j", R"j({"icons":{"_0":{}}})j"},
      {R"j({"read":{"_0":{"textBrowse":{"scopes":[],"filters":[],"offset":0}}}})j", R"j({"textBrowse":{"_0":{"ready":false,"total":0,"rows":[],"byType":[],"byScope":[],"byKind":[],"byFilter":[],"narrowed":true}}})j"},
      {R"j({"read":{"_0":{"getRules":{}}}})j",
       R"j({"rules":{"_0":[{"id":"r1","kind":"site","value":"example.com","tier":"never","origin":"user","enabled":true},{"id":"r2","kind":"site","value":"x","tier":"never","origin":"user","enabled":true}]}})j"},
  });
}

TEST(GatewayDoorsTable, AllTimeTotalsComeFromTheStore) {
  GatewayFixture g;
  auto reply = g.doors.handlePayload(R"j({"read":{"_0":{"allTime":{"force":true}}}})j");
  const auto* totals = reply.as<wire::reply::AllTime>();
  ASSERT_TRUE(totals) << wire::GatewayResponse::payload(reply);
  EXPECT_EQ(totals->value.moments, 0);
  EXPECT_EQ(totals->value.cpuMs, 0);
  EXPECT_GT(totals->value.storageBytes, 0);
}

TEST(GatewayDoorsTable, ControlRefusalsDefaultsAndClamps) {
  GatewayFixture g;
  runTable(g, {
      {R"j({"control":{"_0":{"pauseFor":{"minutes":0}}}})j",
       R"j({"failure":{"message":"pause_for wants 1...1440 minutes"}})j"},
      {R"j({"control":{"_0":{"pauseFor":{"minutes":1441}}}})j",
       R"j({"failure":{"message":"pause_for wants 1...1440 minutes"}})j"},
      {R"j({"control":{"_0":{"pauseFor":{"minutes":1440}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"a","kind":"bogus","tier":"x"}}}})j",
       R"j({"failure":{"message":"unknown rule kind 'bogus'"}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"a","kind":"app","tier":"always"}}}})j",
       R"j({"failure":{"message":"unknown rule tier 'always'"}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"Example.com","kind":"site","tier":"never"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"example.COM","kind":"site","tier":"usageOnly"}}}})j",
       R"j({"failure":{"message":"a rule for 'example.COM' already exists"}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"example.com","kind":"app","tier":"usageOnly"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"export":{"path":"/tmp/x"}}}})j",
       R"j({"failure":{"message":"export arrives with encryption (not on this build yet)"}})j"},
      {R"j({"control":{"_0":{"generatePhrase":{}}}})j",
       R"j({"failure":{"message":"generate_phrase has no meaning: the key is minted once, alongside the store it locks, and never regenerated (the never-delete key law)"}})j"},
      {R"j({"control":{"_0":{"storeKeyForMigration":{"legs":2}}}})j",
       R"j({"failure":{"message":"this daemon has resolved no store key, so it can hand none"}})j"},
      {R"j({"control":{"_0":{"storeBackup":{"label":"scope-migration"}}}})j",
       R"j({"failure":{"message":"store_backup is not wired on this daemon — nothing was copied"}})j"},
      {R"j({"control":{"_0":{"setFrameKeep":{"_0":true}}}})j",
       R"j({"failure":{"message":"set_frame_keep is not wired on this daemon"}})j"},
      {R"j({"control":{"_0":{"setReelKeep":{"_0":false}}}})j",
       R"j({"failure":{"message":"set_reel_keep is not wired on this daemon"}})j"},
      {R"j({"control":{"_0":{"logUpdate":{"line":"x"}}}})j",
       R"j({"failure":{"message":"log_update is not wired on this daemon — the line was dropped"}})j"},
      {R"j({"control":{"_0":{"requestGrant":{"kind":"camera"}}}})j",
       R"j({"failure":{"message":"request_grant is not wired on this daemon — nothing was asked"}})j"},
      {R"j({"control":{"_0":{"deleteUtterance":{"meeting":"mt","rowid":3,"witness":"w"}}}})j",
       R"j({"lineDelete":{"_0":"notFound"}})j"},
      {R"j({"control":{"_0":{"revealPhrase":{}}}})j", R"j({"text":{"_0":"recovery reveal_phrase"}})j"},
      {R"j({"diagnostic":{"_0":{"log":{"source":"MCP","line":"hello"}}}})j", R"j({"ok":{}})j"},
  });
  EXPECT_EQ(g.store->setting("paused"), "true");
  EXPECT_EQ(g.store->setting("paused_until"), "1700086400");
}

TEST(GatewayDoorsTable, ControlReloadsCaptureAndWipes) {
  GatewayFixture g;
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"addRule":{"value":"news.example","kind":"site","tier":"usageOnly"}}}})j"),
            R"j({"ok":{}})j");
  EXPECT_EQ(g.capture->take(), (std::vector<std::string>{"rules 1", "words", "favicon news.example"}));
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"addConcept":{"_0":"Secret"}}}})j"), R"j({"ok":{}})j");
  EXPECT_TRUE(g.capture->take().empty());  // concepts do not reload the capture rules
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"removeConcept":{"_0":"secret"}}}})j"), R"j({"ok":{}})j");
  EXPECT_EQ(g.store->rules().size(), 2u);  // other letter case: nothing removed
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"resume":{}}}})j"), R"j({"ok":{}})j");
  EXPECT_EQ(g.store->setting("paused"), "false");
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"deleteAll":{}}}})j"), R"j({"ok":{}})j");
  EXPECT_EQ(g.capture->take(), (std::vector<std::string>{"resume", "pause"}));
  EXPECT_EQ(g.restarts, 1);
  EXPECT_EQ(g.store->setting("store.truth_file_lost"), "");
}

TEST(GatewayDoorsTable, ASiteRuleIsKeptAsOneNormalHostAndMatchesEverySpelling) {
  GatewayFixture g;
  runTable(g, {
      {R"j({"control":{"_0":{"addRule":{"value":" Bank.Example. ","kind":"site","tier":"never"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"https://BANK.example/login","kind":"site","tier":"never"}}}})j",
       R"j({"failure":{"message":"a rule for 'https://BANK.example/login' already exists"}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"bank example","kind":"site","tier":"never"}}}})j",
       R"j({"failure":{"message":"'bank example' is not a web site's host"}})j"},
      {"{\"control\":{\"_0\":{\"addRule\":{\"value\":\"B\xC3\xBC" "cher.Example\",\"kind\":\"site\",\"tier\":\"usageOnly\"}}}}",
       R"j({"ok":{}})j"},
  });
  const auto rows = g.store->rules();
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> values{rows[0].value, rows[1].value};
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"bank.example", "xn--bcher-kva.example"}));
  EXPECT_EQ(g.capture->take(),
            (std::vector<std::string>{"rules 1", "words", "favicon bank.example", "rules 2", "words",
                                      "favicon xn--bcher-kva.example"}));
  // Rows stored before hosts were normalised still match, through the exclusions they make.
  auto list = daemon::RuleMap::exclusions({{"old", "Old.Example.", "site", "never", "user", true}});
  engine::Surface page{"firefox", engine::Uri::hostOf("https://www.old.example/"), "https://www.old.example/", "", false};
  EXPECT_EQ(list.identityTreatment(page), engine::Treatment::block);
}

// A word typed with marks at its ends is kept without them, as it matches; one with
// nothing else is refused.
TEST(GatewayDoorsTable, AWordRuleIsKeptWithoutItsQuotesAndFullStop) {
  GatewayFixture g;
  runTable(g, {
      {R"j({"control":{"_0":{"addRule":{"value":"«tallowmere»","kind":"word","tier":"never"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"tallowmere.","kind":"word","tier":"never"}}}})j",
       R"j({"failure":{"message":"a rule for 'tallowmere.' already exists"}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"\"crème brûlée\"","kind":"phrase","tier":"never"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"c++","kind":"word","tier":"never"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"addRule":{"value":"\"?!\"","kind":"word","tier":"never"}}}})j",
       R"j({"failure":{"message":"'\"?!\"' holds no word to keep out"}})j"},
  });
  std::vector<std::string> values;
  for (const auto& r : g.store->rules()) values.push_back(r.value);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"c++", "crème brûlée", "tallowmere"}));
}

// An app rule holds for every name the app's desktop entry gives; a rule for another
// app is untouched by them.
TEST(GatewayDoorsTable, AnAppRuleHoldsForEveryNameOfItsDesktopEntry) {
  const std::vector<engine::AppFamily> families{{"org.example.Quietpad", "Quietpad", "quietpad-bin"},
                                                {"almanac", "Almanac"}};
  auto list = daemon::RuleMap::exclusions({{"r", "org.example.Quietpad", "app", "never", "user", true}}, families);
  const auto window = [](std::string bundle, std::vector<std::string> names) {
    engine::Surface s{std::move(bundle), std::nullopt, std::nullopt, "t", false};
    s.appNames = std::move(names);
    return s;
  };
  EXPECT_EQ(list.identityTreatment(window("Quietpad", {"quietpad"})), engine::Treatment::block);
  EXPECT_EQ(list.identityTreatment(window("Other", {"quietpad-bin"})), engine::Treatment::block);
  EXPECT_EQ(list.identityTreatment(window("org.example.Quietpad", {})), engine::Treatment::block);
  EXPECT_EQ(list.identityTreatment(window("Almanac", {"almanac"})), engine::Treatment::full);
  EXPECT_EQ(daemon::RuleMap::exclusions({{"r", "org.example.Quietpad", "app", "never", "user", true}})
                .identityTreatment(window("Quietpad", {"quietpad"})),
            engine::Treatment::full);
}

TEST(GatewayDoorsTable, RemainingControlAndNotesCasesReachTheirHandlers) {
  GatewayFixture g;
  g.store->putRule(engine::RuleRow{"r1", "example.com", "site", "never", "user", true});
  runTable(g, {
      {R"j({"control":{"_0":{"toggleRule":{"id":"r1","enabled":false}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"connectApp":{"_0":"dev.example.app"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"disconnectApp":{"_0":"dev.example.app"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"forget":{"thingID":"site:example.org"}}}})j", R"j({"ok":{}})j"},
      {R"j({"control":{"_0":{"setDiagnosticLogging":{"_0":false}}}})j", R"j({"ok":{}})j"},
      {R"j({"notes":{"_0":{"modInstall":{"name":"daily","writer":"w"}}}})j",
       R"j({"failure":{"message":"mod_install is unavailable — this daemon has no mod installer"}})j"},
  });
  ASSERT_EQ(g.store->rules().size(), 1u);
  EXPECT_FALSE(g.store->rules()[0].enabled);
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"removeRule":{"id":"r1"}}}})j"), R"j({"ok":{}})j");
  EXPECT_TRUE(g.store->rules().empty());
  EXPECT_EQ(g.store->setting("diagnostic_logging_enabled"), "false");
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"shutdown":{}}}})j"), R"j({"ok":{}})j");
  EXPECT_EQ(g.capture->take().back(), "pause");
}

// The shutdown door stops capture and hands the stop the reason as sent; the stop's
// log line and record name the true cause from it and from who asked. A request without
// the word is an older menu's Quit; a word this build does not know stops all the same
// (a refused quit would record on after the user said stop) and is said as unknown; a
// reason that is no text is a malformed request and stops nothing.
TEST(GatewayDoorsTable, AShutdownStopsForTheReasonItGaveAndNamesIt) {
  const std::string menu = "dev.quorvan.quorvan.menubar", ctl = "dev.quorvan.quorvan.ctl";
  struct Case {
    std::string request;
    std::optional<std::string> client;
    bool stops;
    std::string words;   // the log's (none when it does not stop)
    std::string record;  // the stop record's
  };
  const Case cases[] = {
      {R"j({"shutdown":{}})j", menu, true, "the user's Quit (from the menu)", "you quit Quorvan"},
      {R"j({"shutdown":{"reason":"quit"}})j", menu, true, "the user's Quit (from the menu)", "you quit Quorvan"},
      {R"j({"shutdown":{"reason":"cancel_install"}})j", menu, true,
       "the user's Cancel install (in the setup window, carried out by the menu)", "you cancelled the install"},
      {R"j({"shutdown":{"reason":"cancel_install"}})j", ctl, true, "a Cancel install asked by dev.quorvan.quorvan.ctl",
       "a Cancel install asked by dev.quorvan.quorvan.ctl"},
      {R"j({"shutdown":{}})j", ctl, true, "a shutdown asked by dev.quorvan.quorvan.ctl",
       "a shutdown asked by dev.quorvan.quorvan.ctl"},
      {R"j({"shutdown":{"reason":"quit"}})j", ctl, true, "a shutdown asked by dev.quorvan.quorvan.ctl",
       "a shutdown asked by dev.quorvan.quorvan.ctl"},
      {R"j({"shutdown":{"reason":"reboot_now"}})j", menu, true,
       "a shutdown asked by the menu (dev.quorvan.quorvan.menubar) for a reason this build does not know "
       "(\"reboot_now\"), taken as a quit",
       "a shutdown asked by the menu (dev.quorvan.quorvan.menubar) for a reason this build does not know "
       "(\"reboot_now\"), taken as a quit"},
      {R"j({"shutdown":{"reason":"quit\nSTOP \u2014 forged"}})j", ctl, true,
       "a shutdown asked by dev.quorvan.quorvan.ctl for a reason this build cannot read, taken as a quit",
       "a shutdown asked by dev.quorvan.quorvan.ctl for a reason this build cannot read, taken as a quit"},
      {R"j({"shutdown":{"reason":5}})j", menu, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    GatewayFixture g;
    g.capture->take();
    const std::string reply = g.ask(R"j({"control":{"_0":)j" + c.request + "}}");
    if (!c.stops) {
      EXPECT_EQ(reply, R"j({"failure":{"message":"malformed request"}})j");
      EXPECT_TRUE(g.shutdowns.empty());
      EXPECT_TRUE(g.capture->take().empty());
      continue;
    }
    EXPECT_EQ(reply, R"j({"ok":{}})j");
    ASSERT_EQ(g.shutdowns.size(), 1u);
    EXPECT_EQ(g.capture->take(), std::vector<std::string>{"pause"});
    EXPECT_EQ(daemon::StopCause::shutdownBy(c.client, g.shutdowns[0]), c.words);
    EXPECT_EQ(daemon::StopCause::shutdownRecord(c.client, g.shutdowns[0]), c.record);
  }
}

TEST(GatewayDoorsTable, MalformedAndUnknownRequestsGetTheWireFailure) {
  GatewayFixture g;
  const std::string malformed = R"j({"failure":{"message":"malformed request"}})j";
  for (const char* bad : {"", "{", "[]", "null", R"j({"read":{"_0":{"nope":{}}}})j", R"j({"read":{"_0":{"getDay":{}}}})j",
                          R"j({"control":{"_0":{"pauseFor":{"minutes":"ten"}}}})j", R"j({"teleport":{"_0":{}}})j",
                          R"j({"notes":{"_0":{"write":{"text":5}}}})j"}) {
    EXPECT_EQ(g.ask(bad), malformed) << bad;
  }
}

TEST(GatewayDoorsTable, StorelessGatewayRefusesControlAndNotesButServesRecovery) {
  GatewayFixture g;
  g.doors.control.reset();
  g.doors.notes.reset();
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"pause":{}}}})j"),
            R"j({"failure":{"message":"control unavailable — the store did not open"}})j");
  EXPECT_EQ(g.ask(R"j({"notes":{"_0":{"listPaths":{}}}})j"),
            R"j({"failure":{"message":"notes unavailable — the store did not open"}})j");
  EXPECT_EQ(g.ask(R"j({"control":{"_0":{"enterPhrase":{"words":["a"]}}}})j"), R"j({"text":{"_0":"recovery enter_phrase"}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"health":{}}}})j"), R"j({"text":{"_0":"healthy"}})j");
}

TEST(GatewayDoorsTable, NotesWritesAndTheirRefusals) {
  GatewayFixture g;
  runTable(g, {
      {R"j({"notes":{"_0":{"listPaths":{}}}})j", R"j({"text":{"_0":"No memories filed yet — everything is at /."}})j"},
      {R"j({"notes":{"_0":{"scopeBoard":{}}}})j", R"j({"scopeBoard":{"_0":[{"path":"/","folders":[],"kinds":[]}]}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"t","why":"  ","writer":"w","type":"","path":""}}}})j",
       R"j({"failure":{"message":"why is required — one line: why this is worth keeping"}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"","why":"y","writer":"w","type":"","path":""}}}})j",
       R"j({"failure":{"message":"note text is required — write the note itself, then why it's worth keeping"}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"t","why":"y","writer":"w","type":"two words","path":""}}}})j",
       R"j({"failure":{"message":"a memory's type must be a single lowercase word — letters, digits, dashes, no spaces (got 'two words')"}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"t","why":"y","writer":"w","type":"","path":"","filters":{"status":"in review"}}}}})j",
       R"j({"failure":{"message":"filter 'status' value contains whitespace ('in review') — one fact per filter, as a single token: shorten it to one token, split it into two keys (e.g. status + commit), or put the prose in text"}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"first","why":"y","writer":"w","type":"","path":"  "}}}})j",
       R"j({"text":{"_0":"Saved m:1 under /."}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"see m:1 and m9","why":"y","writer":"w","type":" Rule ","path":"Code"}}}})j",
       R"j({"text":{"_0":"Saved rule m:2 under /code — NEW path (cleaned from \"Code\").\nbare id in what you just wrote: m:1 is 'first'\nbare id in what you just wrote: m:9 does not exist"}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"go","why":"y","writer":"w","type":"shortcut","path":"/code"}}}})j",
       R"j({"text":{"_0":"Saved shortcut m:3 under / — shortcuts are always global; filed at / (was /code)."}})j"},
      {R"j({"notes":{"_0":{"edit":{"id":"m:1"}}}})j",
       R"j({"failure":{"message":"memory_edit needs text, why, type, scope, filters or title — nothing to change otherwise"}})j"},
      {R"j({"notes":{"_0":{"edit":{"id":"m:1","path":"   "}}}})j",
       R"j({"failure":{"message":"memory_edit's 'scope' is empty — omit it to keep the current scope, or pass a new one"}})j"},
      {R"j({"notes":{"_0":{"edit":{"id":"M:1","text":"x"}}}})j",
       R"j({"failure":{"message":"not a memory id: expected m:<number>, got 'M:1'"}})j"},
      {R"j({"notes":{"_0":{"edit":{"id":"m:1","title":"A title"}}}})j", R"j({"noteID":{"_0":"m:1"}})j"},
      {R"j({"notes":{"_0":{"patch":{"id":"m:1","field":"Text","find":"First","replace":"x","replaceAll":false}}}})j",
       R"j({"failure":{"message":"'First' found only with different casing in the memory's text — matching is case-sensitive; copy the exact wording (grab m:1 shows the full field)"}})j"},
      {R"j({"notes":{"_0":{"patch":{"id":"m:1","field":"text","find":"first","replace":"first","replaceAll":false}}}})j",
       R"j({"noteID":{"_0":"m:1"}})j"},
      {R"j({"notes":{"_0":{"patch":{"id":"m:1","field":"text","find":"first","replace":"second","replaceAll":false}}}})j",
       R"j({"noteID":{"_0":"m:1"}})j"},
      {R"j({"notes":{"_0":{"patch":{"id":"m:1","field":"body","find":"a","replace":"b","replaceAll":false}}}})j",
       R"j({"failure":{"message":"memory_patch's 'field' must be text, why or title (got 'body')"}})j"},
      {R"j({"notes":{"_0":{"editFilters":{"id":"1","set":{"status":"open"},"unset":["status"]}}}})j",
       R"j({"failure":{"message":"filter 'status' is in both 'set' and 'unset' — pick one: set it to a new value, or unset it"}})j"},
      {R"j({"notes":{"_0":{"editFilters":{"id":"1","unset":["Not legal!"]}}}})j", R"j({"noteID":{"_0":"m:1"}})j"},
      {R"j({"notes":{"_0":{"editFilters":{"id":"1","set":{"status":"open"}}}}})j", R"j({"noteID":{"_0":"m:1"}})j"},
      {R"j({"notes":{"_0":{"listPaths":{}}}})j", R"j({"text":{"_0":"/ · 0 rules · 2 notes\n/code · 1 rule · 0 notes"}})j"},
      {R"j({"notes":{"_0":{"mapPath":{"folder":"~/src/app/","path":"Code"}}}})j",
       R"j({"text":{"_0":"Mapped /home/tester/src/app → /code (cleaned from \"Code\")."}})j"},
      {R"j({"notes":{"_0":{"mapPath":{"folder":"   ","path":"/code"}}}})j",
       R"j({"failure":{"message":"scope_map_folder needs a folder — the absolute path of the project directory"}})j"},
      {R"j({"notes":{"_0":{"setPath":{"path":"/code","writer":"w"}}}})j",
       R"j({"failure":{"message":"scope_set_for_session is unavailable — this daemon keeps no session scopes"}})j"},
      {R"j({"notes":{"_0":{"selfNames":{}}}})j",
       R"j({"failure":{"message":"self_names is unavailable — the daemon did not open"}})j"},
      {R"j({"notes":{"_0":{"delete":{"id":"99"}}}})j",
       R"j({"failure":{"message":"no note m:99 — nothing to delete"}})j"},
      {R"j({"notes":{"_0":{"delete":{"id":"12"}}}})j",
       R"j({"failure":{"message":"no note m:12 — nothing to delete"}})j"},
      {R"j({"notes":{"_0":{"delete":{"id":" m:3 "}}}})j", R"j({"ok":{}})j"},
      // What the text lost on the way in is said; a text with none is saved plainly.
      {R"j({"notes":{"_0":{"write":{"text":"red \u001b[31mALERT\u001b[0m before\u0000after\u007f","why":"y","writer":"w","type":"","path":""}}}})j",
       R"j({"text":{"_0":"Saved m:4 under /. 4 control characters (terminal codes and marks that draw as nothing or as boxes) taken out of its text."}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"line one\r\n\tline two","why":"y","writer":"w","type":"","path":""}}}})j",
       R"j({"text":{"_0":"Saved m:5 under /."}})j"},
      // A scope a memory already holds is said plainly; a new one is called new, beside
      // the nearest scope that holds one.
      {R"j({"notes":{"_0":{"write":{"text":"again","why":"y","writer":"w","type":"","path":"/code"}}}})j",
       R"j({"text":{"_0":"Saved m:6 under /code."}})j"},
      {R"j({"notes":{"_0":{"write":{"text":"deeper","why":"y","writer":"w","type":"","path":"/code/api"}}}})j",
       R"j({"text":{"_0":"Saved m:7 under /code/api — NEW path; nearest existing: /code."}})j"},
  });
  const auto cleanedNote = g.store->notesStore()->note(4);
  ASSERT_TRUE(cleanedNote);
  EXPECT_EQ(cleanedNote->text, "red ALERT before after");
  auto note = g.store->notesStore()->note(1);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text, "second");
  EXPECT_EQ(note->title, "A title");
  // Seven writes, the edit, two patches (one without change), one filter edit, the
  // no-change filter edit, the mapping and the delete.
  EXPECT_EQ(g.changes, 14);
}

// A scope the store files under another form (cleaned, or cut to the depth it keeps) is
// named in memory_edit's reply; one it files as sent gets the plain answer.
TEST(GatewayDoorsTable, MemoryEditSaysWhereACleanedScopeWasFiled) {
  GatewayFixture g;
  g.ask(R"j({"notes":{"_0":{"write":{"text":"fjord charts","why":"y","writer":"w","type":"","path":"/library"}}}})j");
  runTable(g, {
      {R"j({"notes":{"_0":{"edit":{"id":"m:1","path":"/attic/library/maps/fjords"}}}})j",
       R"j({"text":{"_0":"Updated m:1 — filed at /attic/library/maps (cleaned from \"/attic/library/maps/fjords\")."}})j"},
      {R"j({"notes":{"_0":{"edit":{"id":"m:1","path":"/Grove åland/old"}}}})j",
       R"j({"text":{"_0":"Updated m:1 — filed at /grove-land/old (cleaned from \"/Grove åland/old\")."}})j"},
      {R"j({"notes":{"_0":{"edit":{"id":"m:1","path":"/attic/library/maps"}}}})j", R"j({"noteID":{"_0":"m:1"}})j"},
  });
  auto note = g.store->notesStore()->note(1);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->path, "/attic/library/maps");
}

TEST(GatewayDoorsTable, MemoryTypeReads) {
  GatewayFixture g;
  g.ask(R"j({"notes":{"_0":{"write":{"text":"ship the build on friday","why":"y","writer":"w","type":"ticket","path":"/code","filters":{"status":"open"}}}}})j");
  runTable(g, {
      {R"j({"read":{"_0":{"getByType":{"type":"two words"}}}})j",
       R"j({"failure":{"message":"a memory's type must be a single lowercase word — letters, digits, dashes, no spaces (got 'two words')"}})j"},
      {R"j({"read":{"_0":{"getByType":{"type":"note"}}}})j", R"j({"kindCards":{"scope":"/","cards":[]}})j"},
      {R"j({"read":{"_0":{"listTypes":{"scope":"Code"}}}})j",
       R"j({"kindTypes":{"scope":"/code","types":[{"kind":"ticket","count":1,"filters":[{"key":"status","count":1}]}]}})j"},
  });
  auto reply = g.doors.handlePayload(R"j({"read":{"_0":{"getByType":{"type":"TICKET","path":"/code","filters":{"status":"open"}}}}})j");
  const auto* cards = reply.as<wire::reply::KindCards>();
  ASSERT_TRUE(cards) << wire::GatewayResponse::payload(reply);
  ASSERT_EQ(cards->cards.size(), 1u);
  const auto& card = cards->cards[0];
  EXPECT_EQ(card.id, "m:1");
  EXPECT_EQ(card.kind, "note");
  EXPECT_EQ(card.chapter, "by w");
  EXPECT_EQ(card.memoryKind, "ticket");
  EXPECT_EQ(card.filters, (std::vector<wire::FilterPair>{{"status", wire::FilterValue::string("open")}}));
  EXPECT_EQ(card.title, "ship the build on friday");
}

}  // namespace
}  // namespace quorvan::testing

#include "QuorvanDaemon/Gateway/Search/CombinedSearch.h"

namespace quorvan::testing {
namespace {

TEST(CombinedSearch, RanksThroughTheReadDoorOnAnEmptyStore) {
  GatewayFixture g;
  auto search = std::make_shared<daemon::CombinedSearch>(2, engine::Tuning{}, g.store->notesStore());
  g.doors.read.rank = [search](const std::string& q, engine::Instant now, engine::DataReader& r, engine::TimeWindow w) {
    return search->rank(q, now, r, w);
  };
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"recall":{"query":"release checklist","from":"yesterday"}}}})j"),
            R"j({"cards":{"_0":[]}})j");
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"recall":{"query":"x"}}}})j"), R"j({"cards":{"_0":[]}})j");
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

// The classifier's state is the model server's, asked afresh each time: never a fixed
// "running" while the server is down or the naming model missing.
TEST(GatewayDoorsTable, ClassifierStatusFollowsTheModelServer) {
  bool up = true;
  daemon::GatewayRead read;
  read.modelReady = [&up] { return up; };
  const wire::ReadRequest ask{wire::ReadRequest::ClassifierStatus{}};
  EXPECT_EQ(wire::GatewayResponse::payload(read.serve(ask, engine::Instant(0))), R"j({"text":{"_0":"running"}})j");
  up = false;
  const auto down = read.serve(ask, engine::Instant(0));
  ASSERT_NE(down.as<wire::reply::Text>(), nullptr);
  EXPECT_EQ(down.as<wire::reply::Text>()->value, daemon::classifierDownText);
  // A server that answers while the naming model downloads is not called silent.
  bool answering = true;
  read.modelHostAnswers = [&answering] { return answering; };
  EXPECT_EQ(read.serve(ask, engine::Instant(0)).as<wire::reply::Text>()->value, daemon::classifierModelMissingText);
  answering = false;
  EXPECT_EQ(read.serve(ask, engine::Instant(0)).as<wire::reply::Text>()->value, daemon::classifierDownText);
}

}  // namespace
}  // namespace quorvan::testing
