// The live store's writes, mods board and rules picture over a scripted gateway: each
// request as sent, each reply as the user reads it (the daemon's refusals word for
// word), and what an accepted write refreshes before it answers. The seeded store's
// picture and refusals beside them.
#include <gtest/gtest.h>

#include "QuorvanEditor/SeededStore.h"
#include "QuorvanWire/ContractRepliesText.h"
#include "ScriptedLive.h"

namespace quorvan::editor {
namespace {

namespace reply = wire::reply;
using wire::GatewayRequest;
using wire::GatewayResponse;

template <class T>
const T* readOf(const GatewayRequest& r) {
  const auto* read = std::get_if<wire::ReadRequest>(&r.value);
  return read ? std::get_if<T>(&read->value) : nullptr;
}

template <class T>
const T* notesOf(const GatewayRequest& r) {
  const auto* notes = std::get_if<wire::NotesRequest>(&r.value);
  return notes ? std::get_if<T>(&notes->value) : nullptr;
}

wire::TextBrowseRow ruleRow(std::string id, std::string scope, std::string title,
                            std::vector<std::pair<std::string, std::string>> filters = {}) {
  wire::TextBrowseRow row;
  row.id = std::move(id);
  row.type = "rule";
  row.scope = std::move(scope);
  row.title = std::move(title);
  for (auto& [k, v] : filters) row.filters.push_back({k, wire::FilterValue::string(v)});
  return row;
}

GatewayResponse browse(std::vector<wire::TextBrowseRow> rows, std::vector<wire::NameCount> byType = {}) {
  wire::TextBrowseAnswer b;
  b.ready = true;
  b.total = static_cast<std::int64_t>(rows.size());
  b.rows = std::move(rows);
  b.byType = std::move(byType);
  b.narrowed = false;
  return reply::TextBrowse{{b}};
}

wire::ScopeBoardEntry scopeEntry(std::string path, std::vector<std::string> folders = {}) {
  return {std::move(path), std::move(folders), {}};
}

// ---- writes -----------------------------------------------------------------------------------

TEST(EditorLiveWrites, EachReplyBecomesTheOutcomeAndAnAcceptedWriteRefreshesWhatItTouched) {
  using Write = std::function<void(EditorLiveStore&, EditorStore::Done<EditorWriteOutcome>)>;
  const Write add = [](EditorLiveStore& s, auto done) { s.addRule("Tabs.", "House style.", {}, "/code", done); };
  const Write edit = [](EditorLiveStore& s, auto done) { s.editRuleLine("m:4", "Tabs.", "Spaces.", done); };
  const Write map = [](EditorLiveStore& s, auto done) { s.mapFolder("/home/u/app", "/code/app", done); };
  const std::string strange = "Quorvan answered the write with something this mod does not understand.";
  struct Case {
    const char* name;
    Write write;
    GatewayResponse reply;
    EditorWriteOutcome want;
    std::vector<std::string> verbs;  // every request, the write first
  };
  const Case cases[] = {
      {"add saved", add, reply::NoteID{"m:7", std::nullopt}, EditorWriteOutcome::wrote("Saved m:7."),
       {"notes.write", "read.textBrowse"}},
      {"add worded", add, GatewayResponse::text("Filed."), EditorWriteOutcome::wrote("Filed."),
       {"notes.write", "read.textBrowse"}},
      {"edit worded", edit, GatewayResponse::text("Patched m:4."), EditorWriteOutcome::wrote("Patched m:4."),
       {"notes.patch"}},
      {"map worded", map, GatewayResponse::text("Mapped."), EditorWriteOutcome::wrote("Mapped."),
       {"notes.mapPath", "notes.scopeBoard"}},
      {"edit without a door", edit, reply::Unimplemented{"memory_patch"},
       EditorWriteOutcome::refused("This build of Quorvan has no memory_patch door."), {"notes.patch"}},
      {"add refused", add, GatewayResponse::failure("memory_add: why is empty \xE2\x80\x94 say why it matters"),
       EditorWriteOutcome::refused("memory_add: why is empty \xE2\x80\x94 say why it matters"), {"notes.write"}},
      {"map refused", map, GatewayResponse::failure("scope_map_folder: '/home/u/app' is not a folder"),
       EditorWriteOutcome::refused("scope_map_folder: '/home/u/app' is not a folder"), {"notes.mapPath"}},
      {"map strange", map, reply::ScopeBoard{}, EditorWriteOutcome::refused(strange), {"notes.mapPath"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRig rig;
    rig.client->answer = [&c](const GatewayRequest& r) -> GatewayResponse {
      const auto v = EditorLiveStore::verb(r);
      if (v == "read.textBrowse") return browse({}, {{"rule", 3}});
      if (v == "notes.scopeBoard") return reply::ScopeBoard{{{scopeEntry("/code/app", {"/home/u/app"})}}};
      return c.reply;
    };
    std::optional<EditorWriteOutcome> got;
    c.write(rig.store, [&](EditorWriteOutcome o) { got = o; });
    rig.drain();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << got->words;
    EXPECT_EQ(rig.client->verbs(), c.verbs);
    EXPECT_EQ(rig.store.generation(), c.want.ok ? 1 : 0);
  }
}

TEST(EditorLiveWrites, RequestsCarryWhatTheUserTypedAndAnIllegalFileNameSendsNothing) {
  LiveRig rig;
  rig.client->answer = [](const GatewayRequest&) { return GatewayResponse::failure("kept"); };
  std::vector<EditorWriteOutcome> outcomes;
  auto keep = [&](EditorWriteOutcome o) { outcomes.push_back(o); };

  rig.store.addRule("Tabs.", "House style.", EditorRulePlacement{"rules"}, "/code", keep);
  rig.store.addRule("Tabs.", "House style.", EditorRulePlacement{" bad name"}, "/code", keep);
  rig.drain();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], EditorWriteOutcome::refused(
                             "\xE2\x80\x9Crules\xE2\x80\x9D isn\xE2\x80\x99t a legal rules-file name: one lowercase word, "
                             "letters, digits and dashes, no leading or trailing dash, and not one of the reserved "
                             "words. It becomes a filename and a card attribute."));
  EXPECT_NE(outcomes[1].words.find("\xE2\x80\x9C bad name\xE2\x80\x9D"), std::string::npos);
  EXPECT_TRUE(rig.client->verbs().empty());

  rig.store.addRule("Tabs.", "House style.", EditorRulePlacement{"Work"}, "/code", keep);
  rig.store.addRule("Be brief.", "Fewer tokens.", EditorRulePlacement{}, "/", keep);
  rig.store.editRuleLine("m:4", "Tabs.", "Spaces.", keep);
  rig.store.mapFolder("/home/u/app", "/code/app", keep);
  rig.drain();
  const auto sent = rig.client->requests();
  ASSERT_EQ(sent.size(), 4u);
  wire::NotesRequest::Write filed{"Tabs.", "House style.", "quorvan-editor", "rule", "/code",
                                  wire::FilterMap{{"rules-file", wire::FilterValue::string("Work")}},
                                  std::nullopt, std::nullopt, std::nullopt};
  ASSERT_NE(notesOf<wire::NotesRequest::Write>(sent[0]), nullptr);
  EXPECT_EQ(*notesOf<wire::NotesRequest::Write>(sent[0]), filed);  // capitals kept: the daemon normalises
  const auto* inlined = notesOf<wire::NotesRequest::Write>(sent[1]);
  ASSERT_NE(inlined, nullptr);
  EXPECT_FALSE(inlined->filters.has_value());
  EXPECT_EQ(inlined->path, "/");
  const auto* patch = notesOf<wire::NotesRequest::Patch>(sent[2]);
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(*patch, (wire::NotesRequest::Patch{"m:4", "text", "Tabs.", "Spaces.", false}));
  const auto* mapPath = notesOf<wire::NotesRequest::MapPath>(sent[3]);
  ASSERT_NE(mapPath, nullptr);
  EXPECT_EQ(*mapPath, (wire::NotesRequest::MapPath{"/home/u/app", "/code/app"}));
  EXPECT_EQ(rig.store.generation(), 0);
}

TEST(EditorLiveWrites, AMappedFolderIsOnTheBoardWhenTheWriteAnswersAndAFailedReloadKeepsTheOldBoard) {
  LiveRig rig;
  bool boardAnswers = true;
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    const auto v = EditorLiveStore::verb(r);
    if (v == "notes.mapPath") return GatewayResponse::text("Mapped.");
    if (v == "notes.write") return reply::NoteID{"m:9", std::nullopt};
    if (v == "read.textBrowse") return browse({}, {{"note", 2}, {"rule", 1}});
    if (!boardAnswers) return GatewayResponse::failure("store locked");
    return reply::ScopeBoard{{{scopeEntry("/"), scopeEntry("/code/app", {"/home/u/app"})}}};
  };
  bool checked = false;
  rig.store.mapFolder("/home/u/app", "/code/app", [&](EditorWriteOutcome o) {
    EXPECT_TRUE(o.ok);
    ASSERT_EQ(rig.store.scopeBoard().size(), 2u);
    EXPECT_EQ(rig.store.scopeBoard()[1].folders, std::vector<std::string>{"/home/u/app"});
    ASSERT_NE(rig.store.rootScope().find("/code/app"), nullptr);
    checked = true;
  });
  rig.drain();
  EXPECT_TRUE(checked);

  boardAnswers = false;
  std::optional<EditorWriteOutcome> second;
  rig.store.mapFolder("/home/u/other", "/other", [&](EditorWriteOutcome o) { second = o; });
  rig.drain();
  EXPECT_EQ(second, EditorWriteOutcome::wrote("Mapped."));  // the write stands; the board stays as it was
  EXPECT_EQ(rig.store.scopeBoard().size(), 2u);
  EXPECT_EQ(rig.store.generation(), 2);

  // A memory write asks the baseline question, whose answer republishes the type counts.
  rig.store.addRule("Tabs.", "House style.", {}, "/code", [](EditorWriteOutcome) {});
  rig.drain();
  EXPECT_EQ(rig.store.memoryTypeCounts(), (std::vector<EditorCount>{{"note", 2, {}}, {"rule", 1, {}}}));
  const auto requests = rig.client->requests();  // a copy: the pointer below reads into it
  const auto* baseline = readOf<wire::ReadRequest::TextBrowse>(requests.back());
  ASSERT_NE(baseline, nullptr);
  EXPECT_EQ(baseline->limit, 1);
  EXPECT_FALSE(baseline->type.has_value());
}

// ---- the mods board ---------------------------------------------------------------------------

TEST(EditorLiveMods, ReadsTheBoardOnceAndWordsEachFailure) {
  wire::ModBoardAnswer answer;
  answer.mods = {{"tidy", "/", 3, "keeps things tidy", {"data.md"}, {{"nightly", "cron 0 3 * * *", true, {{"memory_add"}}, 5, "holding"}}}};
  answer.rejected = {{"loud", "/code", std::string("shout"), "no trigger"}};
  answer.runs = {{"tidy", "nightly", "/", "cron", 100.5, 160.0, 0, 4, "timedOut", "/tmp/out", "Done.", 2},
                 {"tidy", "nightly", "/", "cron", 200, 201, std::nullopt, std::nullopt, "OK", std::nullopt,
                  std::nullopt, std::nullopt}};
  const std::string older(EditorLiveStore::olderDaemonMods);
  struct Case {
    const char* name;
    GatewayResponse reply;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"board", reply::ModBoard{{answer}}, std::nullopt},
      {"no door", reply::Unimplemented{"mod_board"}, older},
      {"older daemon", GatewayResponse::failure("malformed request"), older},
      {"other failure", GatewayResponse::failure("malformed request: limit"), "malformed request: limit"},
      {"strange", GatewayResponse::text("?"),
       "Quorvan answered the mods board with something this mod does not understand."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRig rig;
    rig.client->answer = [&c](const GatewayRequest&) { return c.reply; };
    rig.store.loadMods();
    rig.store.loadMods();  // one read at a time
    rig.drain();
    const auto requests = rig.client->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto* asked = readOf<wire::ReadRequest::ModBoard>(requests[0]);
    ASSERT_NE(asked, nullptr);
    EXPECT_FALSE(asked->limit.has_value());  // the daemon's own default
    EXPECT_EQ(rig.store.modsError(), c.error);
    EXPECT_EQ(rig.store.modsLoaded(), !c.error);
    EXPECT_EQ(rig.store.modsBoard().has_value(), !c.error);
  }

  const auto board = EditorLiveStore::board(answer);
  EXPECT_EQ(board.mods[0].behaviors[0],
            (EditorModBehavior{"nightly", "cron 0 3 * * *", true, {{"memory_add"}}, 5, "holding"}));
  EXPECT_EQ(board.rejected[0], (EditorModRejection{"loud", "/code", std::string("shout"), "no trigger"}));
  EXPECT_EQ(board.runs[0].startedAt, Instant(100.5));
  EXPECT_EQ(board.runs[0].outcome.kind, EditorRunOutcome::Case::timedOut);
  EXPECT_EQ(board.runs[1].outcome, (EditorRunOutcome{EditorRunOutcome::Case::other, "OK"}));  // case matters
  EXPECT_EQ(EditorLiveStore::board(wire::ModBoardAnswer{}), EditorModsBoard{});
}

// Opening a run asks for its whole report by the number the board gave it; each reply
// becomes the report or the sentence the user reads (the daemon's own words, or that
// it is older than the read).
TEST(EditorLiveMods, ARunsWholeReportIsAskedByItsNumberAndEachReplyWorded) {
  wire::ModBoardAnswer answer;
  answer.runs = {{"tidy", "nightly", "/", "cron", 100, 160, 0, 4, "ok", std::nullopt, "Done.", 2, std::nullopt, 7}};
  EXPECT_EQ(EditorLiveStore::board(answer).runs[0].id, 7);
  const std::string older(EditorLiveStore::olderDaemonReport);
  const std::string unknown = wire::replytext::modRunUnknown(7);
  struct Case {
    const char* name;
    GatewayResponse reply;
    EditorRunReport want;
  };
  const Case cases[] = {
      {"the report", GatewayResponse::text("All tidy, every line."), {"All tidy, every line.", std::nullopt}},
      {"no such run", GatewayResponse::failure(unknown), {std::nullopt, unknown}},
      {"no door", reply::Unimplemented{"mod_run_report"}, {std::nullopt, older}},
      {"older daemon", GatewayResponse::failure("malformed request"), {std::nullopt, older}},
      {"strange", reply::ModBoard{{answer}},
       {std::nullopt, "Quorvan answered for the run's report with something this mod does not understand."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRig rig;
    rig.client->answer = [&c](const GatewayRequest&) { return c.reply; };
    std::optional<EditorRunReport> got;
    rig.store.modRunReport(7, [&](EditorRunReport r) { got = r; });
    rig.drain();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    const auto requests = rig.client->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto* asked = readOf<wire::ReadRequest::ModRunReport>(requests[0]);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->run, 7);
  }
  // The demo worlds hold no runs, and say so as the daemon does of a number it lacks.
  SeededStore seeded(SeedWorld::someData);
  std::optional<EditorRunReport> demo;
  seeded.modRunReport(7, [&](EditorRunReport r) { demo = r; });
  EXPECT_EQ(demo, (EditorRunReport{std::nullopt, unknown}));
}

TEST(EditorLiveMods, AFailureKeepsTheLastBoardAndAReloadReadsAgain) {
  LiveRig rig;
  GatewayResponse next = reply::ModBoard{{wire::ModBoardAnswer{}}};
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    const auto v = EditorLiveStore::verb(r);
    if (v == "read.modBoard") return next;
    if (v == "notes.scopeBoard") return reply::ScopeBoard{};
    if (v == "read.meetingList") return GatewayResponse::text("No transcribed meetings for all.");
    return browse({});
  };
  rig.store.loadMods();
  rig.drain();
  ASSERT_TRUE(rig.store.modsLoaded());
  rig.store.loadMods();
  rig.drain();
  EXPECT_EQ(rig.client->requests().size(), 1u);  // read and kept: nothing sent

  next = GatewayResponse::failure("ledger locked");
  rig.store.load();
  rig.drain();
  EXPECT_FALSE(rig.store.modsLoaded());  // a reload clears the flag but does not read the board
  rig.store.loadMods();
  rig.drain();
  EXPECT_EQ(rig.store.modsBoard(), EditorModsBoard{});
  EXPECT_EQ(rig.store.modsError(), "ledger locked");
  EXPECT_FALSE(rig.store.modsLoaded());
}

// ---- the rules picture ------------------------------------------------------------------------

// A card of the new shape (modules addressed by path) for /code: two modules there and
// one of another scope.
constexpr const char* kCodeCard =
    "Global rules:\n- Be brief.  \xC2\xB7m:3\xC2\xB7\n<rules root=\"/home/u/.quorvan/rules\">\n"
    "<style trigger=\"when styling\" file=\"code/style.md\" rev=\"2\"/>\n"
    "<empty trigger=\"when idle\" file=\"code/empty.md\" rev=\"1\"/>\n"
    "<style trigger=\"when styling\" file=\"other/style.md\" rev=\"5\"/>\n";

GatewayResponse walkOf(std::string path) {
  wire::RulesWalk walk;
  walk.path = std::move(path);
  walk.levels = {{"/", {"Be brief."}}, {"/code", {"Tabs."}}};
  walk.overflow = 2;
  return reply::StandingWalk{{walk}};
}

std::vector<wire::TextBrowseRow> filedRows() {
  return {ruleRow("m:1", "/code", "Tabs.", {{"rules-file", " Style "}}),
          ruleRow("m:2", "/code/app", "Wrap at 100.", {{"rules-file", "style"}}),
          ruleRow("m:3", "/code", "Old tag.", {{"topic", "Legacy"}}),
          ruleRow("m:4", "/code", "Be kind."),
          ruleRow("m:5", "/code", "Reserved.", {{"rules-file", "rules"}})};
}

struct PictureRig : LiveRig {
  GatewayResponse card = GatewayResponse::failure("unset");
  GatewayResponse walk = GatewayResponse::failure("unset");
  PictureRig() {
    client->answer = [this](const GatewayRequest& r) -> GatewayResponse {
      if (const auto* s = readOf<wire::ReadRequest::StandingRules>(r)) return s->card ? card : walk;
      if (readOf<wire::ReadRequest::TextBrowse>(r)) return browse(filedRows());
      if (readOf<wire::ReadRequest::MeetingList>(r)) return GatewayResponse::text("No transcribed meetings for all.");
      return reply::ScopeBoard{{{scopeEntry("/"), scopeEntry("/code"), scopeEntry("/code/app")}}};
    };
    store.load();
    drain();
  }
  EditorRulesPicture picture(const std::string& scope) {
    std::optional<EditorRulesPicture> out;
    const auto before = client->requests().size();
    store.rulesPicture(scope, [&](EditorRulesPicture p) { out = std::move(p); });
    drain();
    const auto all = client->requests();
    sent.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return out.value_or(EditorRulesPicture{});
  }
  std::vector<GatewayRequest> sent;
};

TEST(EditorLiveRules, TheCardTheStackAndTheFiledRulesMakeOnePicture) {
  PictureRig rig;
  rig.card = reply::RulesCard{"/code", std::nullopt, kCodeCard, std::nullopt, std::nullopt, std::nullopt};
  rig.walk = walkOf("/code");
  const auto p = rig.picture("/code");

  ASSERT_EQ(rig.sent.size(), 3u);
  const auto* cardAsk = readOf<wire::ReadRequest::StandingRules>(rig.sent[0]);
  const auto* walkAsk = readOf<wire::ReadRequest::StandingRules>(rig.sent[1]);
  const auto* filedAsk = readOf<wire::ReadRequest::TextBrowse>(rig.sent[2]);
  ASSERT_TRUE(cardAsk && walkAsk && filedAsk);
  EXPECT_TRUE(cardAsk->card);
  EXPECT_FALSE(walkAsk->card);
  EXPECT_EQ(cardAsk->scope, "/code");
  EXPECT_FALSE(cardAsk->writer.has_value());
  EXPECT_EQ(filedAsk->type, "rule");
  EXPECT_EQ(filedAsk->scopes, std::vector<std::string>{"/code"});
  EXPECT_EQ(filedAsk->limit, 500);

  ASSERT_TRUE(p.card.has_value());
  ASSERT_EQ(p.card->files.size(), 3u);
  EXPECT_EQ(p.card->files[0].ruleCount, 1);  // only the rule filed at /code itself counts
  EXPECT_EQ(p.card->files[1].ruleCount, std::nullopt);  // nothing filed for it
  EXPECT_EQ(p.card->files[2].ruleCount, std::nullopt);  // another scope's module
  EXPECT_EQ(p.stack, (EditorRulesStack{"/code", {{"/", {{"", "Be brief.", "/"}}}, {"/code", {{"", "Tabs.", "/code"}}}}, 2}));
  EXPECT_FALSE(p.gap.has_value());
  // A new-shape card leaves topic tags undelivered; a reserved name delivers nothing either.
  const std::string unreadable(EditorRulesFiles::unreadableGroup);
  EXPECT_EQ(p.filed, (std::vector<EditorRuleFileGroup>{
                         {"inline rules", EditorRuleTier::inlineTier, {{"m:4", "Be kind.", "/code"}}},
                         {unreadable, EditorRuleTier::undelivered, {{"m:3", "Old tag.", "/code"}, {"m:5", "Reserved.", "/code"}}},
                         {"style", EditorRuleTier::file, {{"m:1", "Tabs.", "/code"}, {"m:2", "Wrap at 100.", "/code/app"}}}}));
}

TEST(EditorLiveRules, EachMissingPieceShowsAsTheGap) {
  const std::string strange = "Quorvan answered the rules card with something this mod does not understand.";
  const GatewayResponse goodCard =
      reply::RulesCard{"/code", std::nullopt, kCodeCard, std::nullopt, std::nullopt, std::nullopt};
  const EditorRulesStack emptyStack{"/code", {}, 0};
  struct Case {
    const char* name;
    GatewayResponse card, walk;
    bool hasCard;
    std::optional<EditorRulesStack> stack;
    std::optional<EditorRulesGap> gap;
  };
  const Case cases[] = {
      {"card of another scope", reply::RulesCard{"/", std::nullopt, "Global rules:\n", {}, {}, {}}, walkOf("/code"),
       false, EditorRulesStack{"/code", {{"/", {{"", "Be brief.", "/"}}}, {"/code", {{"", "Tabs.", "/code"}}}}, 2},
       EditorRulesGap::scopeMismatch("/code", "/")},
      {"stack fails after a card", goodCard, GatewayResponse::failure("walk failed"), true, std::nullopt,
       EditorRulesGap::failed("walk failed")},
      {"stack of another path after a card", goodCard, walkOf("/"), true, std::nullopt,
       EditorRulesGap::scopeMismatch("/code", "/")},
      {"nothing compiled, walk elsewhere", reply::StandingWalk{{std::nullopt}}, walkOf("/"), false, std::nullopt,
       EditorRulesGap::nothingCompiled("/code")},
      {"card fails, no walk", GatewayResponse::failure("boom"), reply::StandingWalk{{std::nullopt}}, false, emptyStack,
       EditorRulesGap::failed("boom")},
      {"card fails, walk fails too", GatewayResponse::failure("boom"), GatewayResponse::failure("again"), false,
       std::nullopt, EditorRulesGap::failed("boom")},
      {"strange card", GatewayResponse::text("?"), GatewayResponse::text("?"), false, std::nullopt,
       EditorRulesGap::failed(strange)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureRig rig;
    rig.card = c.card;
    rig.walk = c.walk;
    const auto p = rig.picture("/code");
    EXPECT_EQ(p.card.has_value(), c.hasCard);
    EXPECT_EQ(p.stack, c.stack);
    EXPECT_EQ(p.gap, c.gap);
    ASSERT_EQ(rig.sent.size(), 3u);
    // Without a card the topic tag stays a legacy group of its own.
    const bool legacy = std::any_of(p.filed.begin(), p.filed.end(), [](const EditorRuleFileGroup& g) {
      return g.tier == EditorRuleTier::legacy && g.name == "legacy";
    });
    EXPECT_EQ(legacy, !c.hasCard);
  }
}

TEST(EditorLiveRules, AScopeOffTheBoardIsNotAskedAboutAndTheRootAsksEveryScope) {
  PictureRig rig;
  auto p = rig.picture("/nowhere");
  ASSERT_EQ(rig.sent.size(), 1u);  // the filed rules only
  const auto* filedAsk = readOf<wire::ReadRequest::TextBrowse>(rig.sent[0]);
  ASSERT_NE(filedAsk, nullptr);
  EXPECT_EQ(filedAsk->scopes, std::vector<std::string>{"/nowhere"});
  EXPECT_EQ(p.gap, EditorRulesGap::unaddressableScope("/nowhere"));
  EXPECT_FALSE(p.card || p.stack);
  EXPECT_EQ(p.filed.size(), 4u);  // with no card the topic tag keeps a legacy group

  rig.card = reply::StandingWalk{{std::nullopt}};
  rig.walk = reply::StandingWalk{{std::nullopt}};
  p = rig.picture("/");
  ASSERT_EQ(rig.sent.size(), 3u);
  filedAsk = readOf<wire::ReadRequest::TextBrowse>(rig.sent[2]);
  ASSERT_NE(filedAsk, nullptr);
  EXPECT_TRUE(filedAsk->scopes.empty());
  EXPECT_EQ(p.stack, (EditorRulesStack{"/", {}, 0}));
}

// ---- the seeded store -------------------------------------------------------------------------

TEST(SeededStoreRules, ADemoWorldCompilesNothingAndRefusesEveryWrite) {
  for (auto world : {SeedWorld::dayZero, SeedWorld::someData, SeedWorld::powerUser}) {
    SeededStore store(world);
    std::optional<EditorRulesPicture> p;
    store.rulesPicture("/", [&](EditorRulesPicture got) { p = got; });
    ASSERT_TRUE(p.has_value());  // answered before the call returns
    EXPECT_EQ(p->gap, EditorRulesGap::nothingCompiled("/"));
    EXPECT_FALSE(p->card || p->stack);
    EXPECT_TRUE(p->filed.empty());  // the demo worlds file no rule memories
    std::vector<EditorWriteOutcome> outcomes;
    store.editRuleLine("m:1", "a", "b", [&](EditorWriteOutcome o) { outcomes.push_back(o); });
    store.mapFolder("/home/u", "/", [&](EditorWriteOutcome o) { outcomes.push_back(o); });
    for (const auto& o : outcomes) EXPECT_EQ(o, EditorWriteOutcome::refused(std::string(SeededStore::refusal)));
    EXPECT_TRUE(store.modsLoaded());
    EXPECT_FALSE(store.modsBoard().has_value());
  }
}

// ---- the meeting list over time --------------------------------------------------------------

// The daemon's meeting list as the store reads it, one line per meeting.
std::string meetingListOf(int meetings) {
  std::string out = "# meetings \u2014 all (" + std::to_string(meetings) + ")\n";
  for (int i = 1; i <= meetings; ++i)
    out += "- meeting:zoom:" + std::to_string(i) + " \u00B7 2026-12-19 09:0" + std::to_string(i) +
           "\u201310:00 \u00B7 58m \u00B7 Ana, Speaker 1 \u00B7 40 lines\n";
  return out;
}

// A call recorded while the window is open: the list is read again on entering the face,
// and, while the face looks, once the daemon says the meeting ended, until it is listed.
TEST(EditorLiveMeetings, ANewMeetingIsPickedUpOnEnteringAndAfterItEnds) {
  LiveRig rig;
  int listed = 1;
  bool live = false;
  int listReads = 0;
  rig.client->answer = [&](const GatewayRequest& r) -> GatewayResponse {
    if (readOf<wire::ReadRequest::MeetingList>(r)) {
      ++listReads;
      return GatewayResponse::text(meetingListOf(listed));
    }
    if (readOf<wire::ReadRequest::MeetingLive>(r)) return reply::Flag{{live}};
    if (readOf<wire::ReadRequest::TextBrowse>(r)) return browse({});
    return reply::ScopeBoard{{{scopeEntry("/")}}};
  };
  rig.store.load();
  rig.drain();
  ASSERT_TRUE(rig.store.meetingsLoaded());
  ASSERT_EQ(rig.store.meetings()->size(), 1u);

  listed = 2;  // recorded while the face was out of sight
  rig.store.loadMeetings();
  EXPECT_TRUE(rig.store.meetingsLoaded()) << "the list read before stays on screen meanwhile";
  rig.drain();
  EXPECT_EQ(rig.store.meetings()->size(), 2u);

  // A call starts, then ends; its lines are transcribed a while after.
  auto look = [&] {
    rig.store.watchMeetings();
    rig.drain();
  };
  live = true;
  look();
  const int before = listReads;
  look();
  EXPECT_EQ(listReads, before) << "nothing is read while the call goes on";
  live = false;
  look();
  EXPECT_EQ(listReads, before + 1);
  EXPECT_EQ(rig.store.meetings()->size(), 2u);  // not transcribed yet
  look();
  EXPECT_EQ(listReads, before + 2) << "read again while the ended meeting is missing";
  listed = 3;
  look();
  EXPECT_EQ(rig.store.meetings()->size(), 3u);
  look();
  look();
  EXPECT_EQ(listReads, before + 3) << "once it is listed the looks stop reading the list";
  EXPECT_EQ(rig.store.meetings()->at(2).id, "meeting:zoom:3");
}

}  // namespace
}  // namespace quorvan::editor
