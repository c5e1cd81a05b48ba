// The standing rules read and the text browse read through the gateway on a real
// encrypted store: scope choice (explicit, session, declared, folder mapping, root),
// sightings, notes, cards and the walk; browse pages over the real text index with the
// moment enrichments read from the store, and the index audit.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>

#include "Fixtures/ManualQueue.h"
#include "QuorvanDaemon/Gateway/Reads/OnboardingOrder.h"
#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"
#include "QuorvanRules/Delivery/Mods/UnmappedFolderNote.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::testing {
namespace {

using Reply = wire::GatewayResponse;

struct RulesGateway : GatewayFixture {
  std::shared_ptr<rules::DeclaredPaths> declared = std::make_shared<rules::DeclaredPaths>();
  std::optional<std::string> compiledAt;  // the scope the rules card answers for

  RulesGateway() {
    doors.read.sessions = store->sessions();
    doors.read.declared = declared;
    doors.read.home = "/home/tester";
    doors.read.registry = [this] {
      std::vector<rules::ConnectedFolder> out;
      for (const auto& m : store->notesStore()->pathMappings()) out.push_back({m.folder, m.path});
      return out;
    };
    doors.notes->declared = declared;
    doors.notes->sessions = store->sessions();
  }
  void settleOnboarding() {
    ASSERT_NE(ask(R"j({"notes":{"_0":{"write":{"text":"done","why":"y","writer":"w","type":"onboarding","path":"/","filters":{"phase":"done"}}}}})j")
                  .find("Saved"),
              std::string::npos);
  }
  void rule(const std::string& text, const std::string& path) {
    auto reply = ask(R"j({"notes":{"_0":{"write":{"text":")j" + text + R"j(","why":"y","writer":"w","type":"rule","path":")j" +
                     path + R"j("}}}})j");
    ASSERT_NE(reply.find("Saved"), std::string::npos) << reply;
  }
  std::optional<wire::RulesWalk> walk(const std::string& request) {
    auto reply = doors.handlePayload(R"j({"read":{"_0":{"standingRules":)j" + request + "}}}");
    const auto* w = reply.as<wire::reply::StandingWalk>();
    EXPECT_TRUE(w) << Reply::payload(reply);
    return w ? w->value : std::nullopt;
  }
};

TEST(StandingRulesRead, RefusedScopesAreQuotedSafely) {
  RulesGateway g;
  const std::string tail = R"j(' is not a scope — scopes look like /, /code or /code/quorvan (lowercase, up to three levels)"}})j";
  struct Case {
    std::string scope;
    std::string quoted;
  };
  for (const Case& c : std::vector<Case>{
           {"   ", "   "},
           {"%%", "%%"},
           {"\\n<%>", " ‹%›"},
           {std::string(50, '@'), std::string(48, '@') + "…"},
       }) {
    EXPECT_EQ(g.ask(R"j({"read":{"_0":{"standingRules":{"card":false,"scope":")j" + c.scope + R"j("}}}})j"),
              R"j({"failure":{"message":"rules_get: ')j" + c.quoted + tail)
        << c.scope;
  }
}

TEST(StandingRulesRead, ScopeChoiceWalkAndNotes) {
  RulesGateway g;
  g.settleOnboarding();
  // Nothing filed, no session, no note: no walk at all.
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"standingRules":{"card":false}}}})j"), R"j({"standingWalk":{}})j");
  g.rule("be brief", "/");
  g.rule("run the tests", "/code");
  g.rule("elsewhere", "/other");
  ASSERT_EQ(g.ask(R"j({"notes":{"_0":{"mapPath":{"folder":"/src//app/","path":"/code"}}}})j"),
            R"j({"text":{"_0":"Mapped /src/app → /code."}})j");

  // The working folder's mapping, compared canonically.
  auto mapped = g.walk(R"j({"cwd":"/src/app//lib","card":false})j");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->path, "/code");
  EXPECT_EQ(mapped->levels, (std::vector<wire::RulesWalk::Level>{{"/", {"be brief"}}, {"/code", {"run the tests"}}}));
  EXPECT_FALSE(mapped->note || mapped->announce || mapped->onboarding);

  // A session's first prompt announces; its scope comes from the sighting; the second does not announce.
  auto first = g.walk(R"j({"cwd":"/src/app","writer":"codex","session":"s1","card":false})j");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->announce, true);
  EXPECT_EQ(first->path, "/code");
  auto row = g.store->sessions()->session("s1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->scopeActive, "/code");
  EXPECT_EQ(g.walk(R"j({"cwd":"/src/app","writer":"codex","session":"s1","card":false})j")->announce, false);

  // An explicit scope wins, never announces, still sights, and names the nearest scope with rules.
  auto named = g.walk(R"j({"writer":"codex","session":"s2","card":false,"scope":" /Code/Quorvan "})j");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->path, "/code/quorvan");
  EXPECT_EQ(named->announce, std::nullopt);
  EXPECT_EQ(named->note, "No rules are filed at /code/quorvan. The nearest scope that has rules is /code — nothing "
                         "from it was substituted here.");
  EXPECT_EQ(named->levels.size(), 2u);
  EXPECT_TRUE(g.store->sessions()->session("s2"));

  // The writer's declared path comes before the folder mapping.
  ASSERT_EQ(g.ask(R"j({"notes":{"_0":{"setPath":{"path":"/other","writer":"claude"}}}})j").find("failure"),
            std::string::npos);
  auto declared = g.walk(R"j({"cwd":"/src/app","writer":"claude","card":false})j");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->path, "/other");
  EXPECT_EQ(declared->levels.back().rules, std::vector<std::string>{"elsewhere"});

  // An unmapped working folder gets the folder card; the home folder and "/" do not.
  auto unmapped = g.walk(R"j({"cwd":"/srv/site","card":false})j");
  ASSERT_TRUE(unmapped);
  EXPECT_EQ(unmapped->path, "/");
  EXPECT_EQ(unmapped->note, rules::UnmappedFolderNote::sentence("/srv/site", "/home/tester"));
  for (const char* quiet : {"/home/tester/", "//", "/srv/a<b"}) {
    auto w = g.walk(std::string(R"j({"cwd":")j") + quiet + R"j(","card":false})j");
    ASSERT_TRUE(w) << quiet;
    EXPECT_EQ(w->note, std::nullopt) << quiet;
  }
}

TEST(StandingRulesRead, PendingOnboardingRidesEveryAnswer) {
  RulesGateway g;
  auto w = g.walk(R"j({"cwd":"/srv/site","card":false})j");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->onboarding, daemon::OnboardingOrder::sentence());
  EXPECT_EQ(w->note, std::nullopt);  // no folder card while onboarding is owed
  EXPECT_TRUE(w->levels.empty());
}

TEST(StandingRulesRead, CompiledCardOrTheWalkWithACardMissLine) {
  RulesGateway g;
  g.settleOnboarding();
  g.rule("be brief", "/");
  TempDir traces;
  engine::Trace::redirect((traces / "trace.log").string(), (traces / "daemon.log").string());
  engine::Trace::setEnabled(true);

  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"standingRules":{"card":true,"scope":"/code"}}}})j"),
            R"j({"standingWalk":{"_0":{"path":"/code","levels":[{"path":"/","rules":["be brief"]}],"overflow":0,"note":"No rules are filed at /code."}}})j");
  g.doors.read.rulesCard = [](const std::string& scope) -> std::optional<std::string> {
    if (scope == "/code") return "CARD for /code";
    return std::nullopt;
  };
  g.doors.read.rulesPointer = [](const std::string& scope) -> std::optional<std::string> { return "see " + scope; };
  auto card = g.doors.handlePayload(R"j({"read":{"_0":{"standingRules":{"card":true,"scope":"/code"}}}})j");
  const auto* compiled = card.as<wire::reply::RulesCard>();
  ASSERT_TRUE(compiled) << Reply::payload(card);
  EXPECT_EQ(compiled->card, "CARD for /code");
  EXPECT_EQ(compiled->pointer, "see /code");
  EXPECT_EQ(compiled->announce, std::nullopt);
  EXPECT_TRUE(g.walk(R"j({"card":true})j"));  // nothing compiled at "/": the walk

  std::ifstream in(traces / "trace.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  engine::Trace::setEnabled(false);  // this also wipes the trace
  EXPECT_NE(all.find("CARD MISS — card asked for at /code but nothing is compiled there or at any ancestor (no card "
                     "seam wired); serving the wholesale walk"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("CARD MISS — card asked for at / but nothing is compiled there or at any ancestor; serving"),
            std::string::npos)
      << all;
}

// ---- text browse ------------------------------------------------------------------------------

using quorvan::testing::ManualQueue;

struct BrowseGateway : GatewayFixture {
  ManualQueue queue;
  std::shared_ptr<recall::TextIndex> index =
      recall::TextIndex::make(recall::BrowseIndex::defaultMaintainedKinds(), queue.schedule());
  BrowseGateway() {
    store->setTextIndex(index);
    doors.read.textIndex = index;
  }
  // The store and the warmed index hold each other; the daemon parts them at shutdown too.
  ~BrowseGateway() { store->setTextIndex(nullptr); }
  void warm() {
    index->warm(store, store->notesStore(), std::make_shared<recall::EncryptedBrowseStore>(*store));
    queue.run();
  }
  void moment(std::int64_t id, const std::string& title, const std::string& bundle,
              const std::vector<std::string>& refs = {}, std::optional<std::string> agentTool = std::nullopt) {
    engine::Moment m;
    m.id = id;
    m.at = engine::Instant(now - 1000 + static_cast<double>(id));
    m.window = engine::WindowID{bundle, id};
    m.app = "App";
    m.title = title;
    m.bundleID = bundle;
    m.focusState = engine::FocusState::focused;
    if (agentTool) m.sub = engine::Sub::agent(*agentTool, "session-" + std::to_string(id));
    store->append(m, std::nullopt, refs, {});
  }
  wire::TextBrowseAnswer browse(const std::string& request) {
    auto reply = doors.handlePayload(R"j({"read":{"_0":{"textBrowse":)j" + request + "}}}");
    const auto* b = reply.as<wire::reply::TextBrowse>();
    EXPECT_TRUE(b) << Reply::payload(reply);
    return b ? b->value : wire::TextBrowseAnswer{};
  }
};

TEST(TextBrowseRead, WarmingThenPagesOfMemoriesWithCountsAndAudit) {
  BrowseGateway g;
  const char* warming = R"j({"textBrowse":{"_0":{"ready":false,"total":0,"rows":[],"byType":[],"byScope":[],"byKind":[],"byFilter":[],"narrowed":true}}})j";
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"textBrowse":{"term":"deploy","scopes":[],"filters":[],"offset":0}}}})j"), warming);
  EXPECT_EQ(g.ask(R"j({"read":{"_0":{"textIndexAudit":{}}}})j"),
            R"j({"textIndexAudit":{"_0":{"ready":false,"rows":0,"memories":0,"moments":0,"meetings":0,"pending":0,"added":0,"removed":0,"megabytes":0}}})j");
  for (const char* write : {
           R"j({"notes":{"_0":{"write":{"text":"deploy on friday","why":"y","writer":"w","type":"todo","path":"/code","filters":{"status":"open"}}}}})j",
           R"j({"notes":{"_0":{"write":{"text":"deployment checklist","why":"y","writer":"w","type":"note","path":"/"}}}})j",
           R"j({"notes":{"_0":{"write":{"text":"lunch","why":"y","writer":"w","type":"note","path":"/"}}}})j",
       }) {
    ASSERT_NE(g.ask(write).find("Saved"), std::string::npos);
  }
  g.warm();
  auto all = g.browse(R"j({"term":"deploy","kind":"Memory","scopes":[],"filters":[],"offset":-3})j");
  EXPECT_TRUE(all.ready);
  EXPECT_EQ(all.total, 2);
  ASSERT_EQ(all.rows.size(), 2u);
  EXPECT_EQ(all.order, "relevance");  // a term narrows: relevance by default
  for (const auto& row : all.rows) {
    EXPECT_TRUE(row.framed);
    EXPECT_GE(row.score, 0);
    EXPECT_LE(row.score, 1);
  }
  auto byType = all.byType;
  EXPECT_EQ(byType.size(), 2u);

  auto open = g.browse(R"j({"term":"deploy","scopes":[],"filters":[{"key":"status","value":"open"}],"offset":0,"order":"oldest"})j");
  ASSERT_EQ(open.rows.size(), 1u);
  EXPECT_EQ(open.rows[0].title, "deploy on friday");
  EXPECT_EQ(open.rows[0].scope, "/code");
  EXPECT_EQ(open.rows[0].filters, (std::vector<wire::FilterPair>{{"status", wire::FilterValue::string("open")}}));
  EXPECT_EQ(open.order, "oldest");

  auto newest = g.browse(R"j({"scopes":[],"filters":[],"offset":0,"limit":1})j");
  EXPECT_EQ(newest.total, 3);
  EXPECT_EQ(newest.rows.size(), 1u);
  EXPECT_EQ(newest.order, "newest");

  auto audit = g.doors.handlePayload(R"j({"read":{"_0":{"textIndexAudit":{"reindex":true}}}})j");
  const auto* a = audit.as<wire::reply::TextIndexAudit>();
  ASSERT_TRUE(a) << Reply::payload(audit);
  EXPECT_TRUE(a->value.ready);
  EXPECT_EQ(a->value.memories, 3);
  EXPECT_EQ(a->value.added, 0);
  EXPECT_EQ(a->value.removed, 0);
}

// Every page carries the generation of its kind's rows: a memory filed moves the
// memories' pages; a moment captured, or a read that changes nothing, does not, so the
// capture's steady moments never make a memories list read itself again.
TEST(TextBrowseRead, EachPageCarriesItsKindsGeneration) {
  BrowseGateway g;
  ASSERT_NE(g.ask(R"j({"notes":{"_0":{"write":{"text":"first","why":"y","writer":"w","type":"note","path":"/"}}}})j")
                .find("Saved"),
            std::string::npos);
  g.moment(1, "A window", "org.example.editor");
  g.warm();
  auto memories = [&] {
    const auto page = g.browse(R"j({"scopes":[],"filters":[],"offset":0,"limit":1})j");
    EXPECT_TRUE(page.generation);
    return page.generation.value_or(-1);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    bool moves;
  };
  const Case cases[] = {
      {"nothing written", [] {}, false},
      {"a moment captured", [&] { g.moment(2, "Another window", "org.example.editor"); }, false},
      {"a memory filed",
       [&] {
         g.ask(R"j({"notes":{"_0":{"write":{"text":"second","why":"y","writer":"w","type":"note","path":"/"}}}})j");
       },
       true},
      {"nothing more", [] {}, false},
  };
  for (const auto& c : cases) {
    const auto before = memories();
    c.act();
    g.queue.run();
    EXPECT_EQ(memories() != before, c.moves) << c.what;
  }
}

TEST(TextBrowseRead, MomentPagesCarryFramesTranscriptDetailsAndPassages) {
  BrowseGateway g;
  const std::string claude = engine::TranscriptIdentity::pseudoBundle("claude");
  g.moment(1, "deploy dashboard", "com.example.Editor", {}, "codex");  // framed: no details
  g.moment(2, "deploy review", claude, {"file:/a", "file:/b", "file:/c", "file:/d", "file:/e"});
  g.moment(3, "deploy script", "com.example.Terminal", {}, "codex");  // unframed agent moment
  g.moment(4, "deploy later", "com.example.Editor");
  g.store->putFrame(1, engine::Bytes{1, 2, 3}, engine::Instant(g.now - 999));
  g.store->putCleanText(2, std::string(1500, 'x') + " ", true, 0);
  g.store->putCleanText(3, "first line\nthe redeploy went out; then deploy again after lunch", true, 0);
  g.warm();

  auto page = g.browse(R"j({"term":"deploy","kind":"moment","scopes":[],"filters":[],"offset":0,"order":"newest"})j");
  ASSERT_EQ(page.rows.size(), 4u);
  std::map<std::string, wire::TextBrowseRow> rows;
  for (const auto& r : page.rows) rows[r.id] = r;
  EXPECT_TRUE(rows["1"].framed);
  EXPECT_FALSE(rows["1"].sessionTool);
  EXPECT_FALSE(rows["4"].framed);
  EXPECT_FALSE(rows["4"].sessionTool);

  const auto& transcript = rows["2"];
  EXPECT_EQ(transcript.sessionTool, "claude");
  EXPECT_EQ(transcript.app, claude);
  ASSERT_TRUE(transcript.abstract);
  EXPECT_EQ(transcript.abstract->size(), 1200u);
  ASSERT_TRUE(transcript.files);
  EXPECT_EQ(*transcript.files, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  EXPECT_EQ(transcript.fileCount, 5);

  const auto& agent = rows["3"];
  EXPECT_EQ(agent.sessionTool, "codex");
  EXPECT_EQ(agent.app, std::nullopt);
  EXPECT_EQ(agent.passage, "first line the redeploy went out; then deploy again after lunch");
  EXPECT_EQ(agent.abstract, "first line\nthe redeploy went out; then deploy again after lunch");
}

TEST(TextBrowseRead, AbstractBudgetAndPassageCapOverAPage) {
  BrowseGateway g;
  const std::string claude = engine::TranscriptIdentity::pseudoBundle("claude");
  std::vector<std::string> ids;
  for (std::int64_t id = 1; id <= 56; ++id) {
    g.moment(id, "t", claude);
    g.store->putCleanText(id, id == 56 ? "deploy " + std::string(493, 'y') : "deploy " + std::string(1300, 'x'), true, 0);
    ids.push_back(std::to_string(id));
  }
  ids.push_back("not-a-number");
  const auto& read = g.doors.read;
  auto cards = read.transcriptCards(ids, {});
  ASSERT_EQ(cards.size(), 56u);  // an id that is not a number gets nothing
  for (std::int64_t id = 1; id <= 54; ++id) EXPECT_EQ(cards[std::to_string(id)].abstract->size(), 1200u) << id;
  EXPECT_FALSE(cards["55"].abstract);  // 54 × 1200 + 1200 would pass the page's budget
  ASSERT_TRUE(cards["56"].abstract);   // a shorter one that still fits is kept
  EXPECT_EQ(cards["56"].abstract->size(), 500u);
  EXPECT_EQ(read.momentPassages(ids, {"deploy"}).size(), 8u);
  EXPECT_EQ(read.framedRows({"3", "x"}), (std::set<std::string>{"x"}));
}

TEST(TextBrowseRead, PassagesStartAtWordsAndMarkCuts) {
  using daemon::GatewayRead;
  const std::string filler(200, 'z');
  struct Case {
    std::string text;
    std::vector<std::string> needles;
    std::optional<std::string> passage;
  };
  for (const Case& c : std::vector<Case>{
           {"see Deploy now", {"dep"}, "see Deploy now"},
           {"redeploy, then deploy", {"deploy"}, "redeploy, then deploy"},
           {"redeploy only", {"deploy"}, std::nullopt},
           {"a deployment and a dep", {"dep", "deployment"}, "a deployment and a dep"},
           {"x9deploy", {"deploy"}, std::nullopt},
           {"-deploy", {"deploy"}, "-deploy"},
           {filler + " deploy " + filler, {"deploy"},
            "…" + std::string(59, 'z') + " deploy " + std::string(59, 'z') + "…"},
           {"0123456789deploy\nnext", {"deploy"}, std::nullopt},
           {"012345678 deploy\nnext", {"deploy"}, "012345678 deploy next"},
       }) {
    EXPECT_EQ(GatewayRead::passage(c.text, c.needles), c.passage) << c.text;
  }
}

}  // namespace
}  // namespace quorvan::testing
