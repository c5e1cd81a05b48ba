#include <gtest/gtest.h>

#include "FakeEditorStore.h"
#include "QuorvanEditorFaces/EditorLineEraser.h"
#include "QuorvanEditorFaces/EditorMeetings.h"
#include "QuorvanEditorFaces/EditorModsModel.h"
#include "QuorvanEditorFaces/EditorMoments.h"
#include "QuorvanEditorFaces/EditorRunSheet.h"
#include "QuorvanFoundations/WallClock.h"

using namespace quorvan::editor;
using quorvan::editor::testing::FakeEditorStore;
using R = EditorLineEraseResult;

namespace {

EditorTranscript::Line line(std::int64_t id, std::string text, double at = 10, std::string witness = "w") {
  return {id, "Ana", std::move(text), std::move(witness), at};
}

EditorTranscript words(std::vector<EditorTranscript::Line> lines) {
  EditorTranscript t;
  t.id = "meeting:zoom:1";
  t.lines = std::move(lines);
  return t;
}

R eraseWith(FakeEditorStore& store, const EditorTranscript::Line& shown) {
  std::optional<R> out;
  EditorLineEraser::erase(shown, "meeting:zoom:1", store, [&](R r) { out = r; });
  EXPECT_TRUE(out.has_value());
  return out.value_or(R{});
}

}  // namespace

TEST(LineEraser, EveryOutcome) {
  auto shown = line(7, "hello");
  auto renumbered = words({line(9, "hello", 10, "w2")});
  struct Case {
    const char* name;
    std::vector<EditorLineDelete> deletes;
    std::vector<EditorTranscriptResult> reads;
    R want;
    std::size_t deleteCalls;
  } cases[] = {
      {"at once", {EditorLineDeleted{words({})}}, {}, {R::Case::erased, words({}), {}}, 1},
      {"at once, nothing re-read", {EditorLineDeleted{}}, {}, {R::Case::erased, std::nullopt, {}}, 1},
      {"failed", {EditorFailed{"no door"}}, {}, {R::Case::failed, std::nullopt, "no door"}, 1},
      {"renumbered, retried", {EditorLineRefused{}, EditorLineDeleted{words({})}}, {EditorTranscriptWords{renumbered}},
       {R::Case::erased, words({}), {}}, 2},
      {"renumbered, refused again", {EditorLineRefused{}, EditorLineRefused{}}, {EditorTranscriptWords{renumbered}},
       {R::Case::stuck, renumbered, {}}, 2},
      {"twins", {EditorLineRefused{}}, {EditorTranscriptWords{words({line(8, "hello"), line(9, "hello")})}},
       {R::Case::stuck, words({line(8, "hello"), line(9, "hello")}), {}}, 1},
      {"words changed", {EditorLineRefused{}}, {EditorTranscriptWords{words({line(7, "bye")})}},
       {R::Case::changed, words({line(7, "bye")}), {}}, 1},
      {"gone", {EditorLineRefused{}}, {EditorTranscriptWords{words({line(3, "x")})}},
       {R::Case::unchanged, words({line(3, "x")}), {}}, 1},
      {"time differs slightly", {EditorLineRefused{}},
       {EditorTranscriptWords{words({line(9, "hello", std::nextafter(10.0, 11.0))})}},
       {R::Case::unchanged, words({line(9, "hello", std::nextafter(10.0, 11.0))}), {}}, 1},
      {"read failed", {EditorLineRefused{}}, {EditorFailed{"offline"}}, {R::Case::failed, std::nullopt, "offline"}, 1},
  };
  for (const auto& c : cases) {
    FakeEditorStore store;
    store.deletes.assign(c.deletes.begin(), c.deletes.end());
    store.reads.assign(c.reads.begin(), c.reads.end());
    EXPECT_EQ(eraseWith(store, shown), c.want) << c.name;
    EXPECT_EQ(store.deleteCalls.size(), c.deleteCalls) << c.name;
  }
  FakeEditorStore store;
  store.deletes = {EditorLineRefused{}, EditorLineDeleted{}};
  store.reads = {EditorTranscriptWords{renumbered}};
  eraseWith(store, shown);
  EXPECT_EQ(store.deleteCalls[1], std::make_tuple(std::string("meeting:zoom:1"), std::int64_t{9}, std::string("w2")));
}

TEST(MeetingsFace, TextsAndStates) {
  EditorMeeting m;
  m.id = "meeting:zoom:1";
  m.day = "Mar 4";
  m.from = "09:00";
  m.to = "09:30";
  EXPECT_EQ(MeetingsText::spanLabel(m), "Mar 4 \xC2\xB7 09:00\xE2\x80\x93" "09:30");
  m.from = m.to = "";
  EXPECT_EQ(MeetingsText::spanLabel(m), "Mar 4");
  EXPECT_EQ(MeetingsText::whoLabel({}), "no other speakers named");
  EXPECT_EQ(MeetingsText::whoLabel({"Ana", "Bo"}), "Ana, Bo");

  FakeEditorStore store;
  MeetingsFaceModel face(store);
  face.appeared();
  EXPECT_EQ(store.meetingLoads, 1);
  EXPECT_EQ(face.subheading(), "Reading your meetings\xE2\x80\xA6");
  store.meetingsAreLoaded = true;
  store.meetingList = std::vector<EditorMeeting>{};
  EXPECT_EQ(face.subheading(), "0 meetings");
  EXPECT_EQ(face.emptyText(), "No meetings recorded yet.");
  store.meetingList = std::vector<EditorMeeting>{m};
  EXPECT_EQ(face.subheading(), "1 meeting");
  store.meetingsErr = "daemon gone";
  EXPECT_EQ(face.subheading(), "daemon gone");
  EXPECT_FALSE(face.emptyText().has_value());
}

TEST(MeetingsFace, OpenDropsStaleReadsAndDeletesOneLineAtATime) {
  FakeEditorStore store;
  std::vector<std::function<void()>> held;
  store.held = &held;
  EditorMeeting a{"meeting:zoom:a", "A", std::nullopt, "d", "", "", "", {}, 2};
  EditorMeeting b{"meeting:zoom:b", "B", std::nullopt, "d", "", "", "", {}, 2};
  MeetingsFaceModel face(store);
  store.reads = {EditorTranscriptWords{words({line(1, "from a")})}, EditorTranscriptWords{words({line(1, "x"), line(2, "y")})}};
  face.openMeeting(a);
  EXPECT_EQ(face.transcriptState(), "Reading the transcript\xE2\x80\xA6");
  face.openMeeting(b);
  held[0]();  // A's answer arrives after B opened: dropped
  EXPECT_FALSE(face.transcript().has_value());
  held[1]();
  ASSERT_TRUE(face.transcript().has_value());
  EXPECT_EQ(face.transcript()->lines.size(), 2u);
  held.clear();

  store.deletes = {EditorLineRefused{}};
  store.reads = {EditorTranscriptWords{words({line(1, "changed words"), line(2, "y")})}};
  face.erase(face.transcript()->lines[0]);
  EXPECT_EQ(face.deletingLine(), 1);
  face.erase(face.transcript()->lines[1]);  // one at a time
  EXPECT_EQ(store.deleteCalls.size(), 1u);
  held[0]();
  held[1]();
  EXPECT_EQ(face.deleteError(), std::string(MeetingsText::changed));
  EXPECT_FALSE(face.deletingLine().has_value());
  held.clear();

  store.deletes = {EditorLineDeleted{}};
  face.erase(face.transcript()->lines[1]);
  face.dismiss();
  EXPECT_FALSE(face.deletingLine().has_value());
  held[0]();  // arrives with no meeting open: dropped
  EXPECT_FALSE(face.open().has_value());
  EXPECT_FALSE(face.transcript().has_value());
}

TEST(MomentsFace, TextsGroupingAndKeys) {
  EXPECT_EQ(MomentsFaceModel::subheadingText(std::nullopt), "");
  EXPECT_EQ(MomentsFaceModel::subheadingText(1), "1 moment in all");
  EXPECT_EQ(MomentsFaceModel::subheadingText(0), "0 moments in all");

  auto day = quorvan::engine::WallClock::span("2026-03-04")->start.seconds;
  auto mk = [](std::string id, double at, bool framed = true, std::optional<std::string> bundle = {}) {
    EditorMoment m;
    m.id = std::move(id);
    m.at = quorvan::engine::Instant(at);
    m.framed = framed;
    m.bundle = std::move(bundle);
    return m;
  };
  auto days = MomentsFaceModel::byDay({mk("1", day + 86400 + 60), mk("2", day + 86340), mk("3", day + 86400 + 30)});
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].moments.size(), 2u);
  EXPECT_EQ(days[1].moments[0].id, "2");
  auto merged = MomentsFaceModel::folded({mk("1", 0), mk("2", 0)}, {mk("2", 0), mk("3", 0)});
  EXPECT_EQ(merged.size(), 3u);

  MomentViewport v;
  std::string prefix = EditorMoment::transcriptBundlePrefix();
  std::vector<EditorMoment> all{mk("10", 0), mk("11", 0, false), mk("12", 0, true, prefix + "codex"),
                                mk("13", 0, true, prefix), mk("x", 0)};
  for (const auto& m : all) v.appeared(m.id);
  v.disappeared("13");
  EXPECT_EQ(v.keys(all), (std::vector<std::int64_t>{10}));
  v.appeared("13");
  EXPECT_EQ(v.keys(all), (std::vector<std::int64_t>{10, 13}));
}

TEST(MomentsFace, PagingFoldsAndReloadsAfterAWrite) {
  FakeEditorStore store;
  EditorAsk ask;
  ask.kind = EditorKind::moment;
  MomentsFaceModel face(store, [&](const std::function<void(EditorAsk&)>& change) { change(ask); });
  auto page = [](int from, int n) {
    std::vector<EditorMoment> out;
    for (int i = from; i < from + n; ++i) {
      EditorMoment m;
      m.id = std::to_string(i);
      m.framed = true;
      out.push_back(m);
    }
    return out;
  };
  EditorAnswer first;
  first.ask = ask;
  first.state.kind = EditorAnswerState::Case::settled;
  first.total = 200;
  first.moments = page(0, 50);
  face.appeared(first);
  EXPECT_EQ(face.days().front().moments.size(), 48u);
  face.itemAppeared("47");  // the last shown tile
  EXPECT_EQ(face.visibleCount(), 96);
  EXPECT_EQ(ask.offset, 50);
  EXPECT_EQ(ask.limit, 94);
  EditorAnswer second = first;
  second.ask = ask;
  second.moments = page(48, 50);  // overlaps by two
  face.answerChanged(second);
  EXPECT_EQ(face.loaded().size(), 98u);

  // An accepted write: the grid empties, asks for the first page, and takes the answer
  // even though its ask equals the last one.
  face.generationChanged();
  EXPECT_TRUE(face.loaded().empty());
  EXPECT_EQ(ask.offset, 0);
  EditorAnswer again = first;
  again.ask = ask;
  face.answerChanged(again);
  again.moments = page(0, 50);
  face.answerChanged(again);
  EXPECT_EQ(face.loaded().size(), 50u);

  EditorAnswer pending = again;
  pending.state.kind = EditorAnswerState::Case::pending;
  pending.moments.clear();
  face.answerChanged(pending);
  EXPECT_EQ(face.loaded().size(), 50u);
}

TEST(MomentsFace, StateLinesAndHeading) {
  FakeEditorStore store;
  MomentsFaceModel face(store, [](const std::function<void(EditorAsk&)>&) {});
  EditorAnswer a;
  using C = EditorAnswerState::Case;
  struct Case {
    C state;
    std::optional<std::int64_t> count;
    std::optional<std::string> line;
  } cases[] = {
      {C::pending, std::nullopt, "Reading your screens\xE2\x80\xA6"},
      {C::warming, std::nullopt, "Your screens will be ready in a moment \xE2\x80\x94 the index is still building."},
      {C::settled, std::nullopt, "No moments captured yet."},
      {C::settled, 0, "No moments captured yet."},
      {C::settled, 5, std::nullopt},
      {C::failed, 5, "it broke"},
  };
  for (const auto& c : cases) {
    a.state = {c.state, c.state == C::failed ? "it broke" : ""};
    store.moments = c.count;
    face.appeared(a);
    EXPECT_EQ(face.emptyLine(), c.line);
  }
  EXPECT_EQ(face.heading(quorvan::engine::Instant(0)), "Moments");
  store.worldValue = EditorWorld::someData;
  EXPECT_EQ(face.heading(quorvan::engine::Instant(0)), "Today");
}

TEST(MomentText, ToolsTitlesAndFiles) {
  EXPECT_EQ(MomentText::toolName("CLAUDE"), "Claude Code");
  EXPECT_EQ(MomentText::toolName("GitHub-Copilot"), "Copilot");
  EXPECT_EQ(MomentText::toolName("gemini"), "Gemini");
  EXPECT_EQ(MomentText::toolName("7up"), "7up");
  EXPECT_FALSE(MomentText::isSessionID("agent-0123456789abcde"));
  EXPECT_TRUE(MomentText::isSessionID("agent-0123456789abcdef"));
  EXPECT_FALSE(MomentText::isSessionID("agent-0123456789abcdeg"));
  EXPECT_TRUE(MomentText::isSessionID("0123ABCD-0123-4567-89ab-0123456789AB"));
  EXPECT_FALSE(MomentText::isSessionID("0123ABCD-0123-4567-0123456789AB"));

  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"/a/x.txt", "/b/x.txt"}, {"a/x.txt", "b/x.txt"}},
      {{"/p/a/x", "/q/a/x"}, {"p/a/x", "q/a/x"}},
      {{"/p/q/a/x", "/r/q/a/x"}, {"q/a/x", "q/a/x"}},
      {{"x", "/a/x"}, {"x", "a/x"}},
      {{"/a/b/", "/c/b/"}, {"a/b/", "c/b/"}},
      {{"/a/x", "/b/x", "/c/y"}, {"a/x", "b/x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MomentText::displayNames(c.in), c.out);

  EditorMoment m;
  m.files = {"/a/x.txt", "/b/y.txt"};
  m.fileCount = 5;
  m.abstract = "one\n\ntwo  three";
  EXPECT_EQ(MomentText::filesLine(m), "x.txt \xC2\xB7 y.txt \xC2\xB7 +3");
  EXPECT_EQ(MomentText::filesTooltip(m), "Files seen (5)\n/a/x.txt\n/b/y.txt\n\xE2\x80\xA6 and 3 more");
  EXPECT_EQ(MomentText::abstract(m), "one two three");
  EXPECT_EQ(MomentText::lightboxBody(m), "one\n\ntwo  three");
  m.title = "  agent-0123456789abcdef ";
  EXPECT_EQ(MomentText::title(m).rfind("Session at ", 0), 0u);
}

TEST(ModsModel, WordsFormatsAndOrphans) {
  struct Case {
    const char* word;
    std::string words;
    EditorMods::Tone tone;
  } cases[] = {
      {"ok", "ok", EditorMods::Tone::good},
      {"authFailure", "sign-in needed", EditorMods::Tone::needsYou},
      {"skippedNoHarness", "skipped \xE2\x80\x94 no runner", EditorMods::Tone::neutral},
      {"timedOut", "timed out", EditorMods::Tone::fault},
      {"OK", "OK", EditorMods::Tone::fault},
      {"", "", EditorMods::Tone::fault},
  };
  for (const auto& c : cases) {
    auto o = EditorRunOutcome::from(c.word);
    EXPECT_EQ(EditorMods::words(o), c.words);
    EXPECT_EQ(EditorMods::tone(o), c.tone);
  }
  for (auto [s, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {7322, "2h 2m"}})
    EXPECT_EQ(EditorMods::Format::duration(s), text);
  EXPECT_EQ(EditorMods::Format::turns(std::nullopt), "\xE2\x80\x94");

  EditorModRun run;
  run.mod = "notes";
  run.startedAt = quorvan::engine::Instant(100);
  run.endedAt = quorvan::engine::Instant(101.5);
  EXPECT_EQ(EditorMods::seconds(run), 2);
  run.endedAt = quorvan::engine::Instant(99);
  EXPECT_EQ(EditorMods::seconds(run), 0);
  EXPECT_EQ(EditorMods::lane(run), "notes");
  EXPECT_EQ(EditorMods::id(run), "notes/@100.0");
  run.report = " \n ";
  EXPECT_FALSE(EditorMods::hasReport(run));
  run.report = std::string(EditorMods::truncationMark);
  EXPECT_TRUE(EditorMods::hasReport(run) && EditorMods::reportTruncated(run));

  EditorModRejection rej{"notes", "/", "digest", "bad trigger"};
  EXPECT_EQ(EditorMods::id(rej), "notes/digest|bad trigger");
  EditorModBehavior b{"digest", "cron 0 9 * * *", true, std::vector<std::string>{}, 50, std::nullopt};
  EXPECT_EQ(EditorMods::powers(b), "no tools granted \xC2\xB7 up to 50 store changes");
  b.wake = false;
  EXPECT_EQ(EditorMods::powers(b), "runs in your session \xE2\x80\x94 your tools, no ceiling");

  EditorModsBoard board;
  board.mods.push_back({"notes", "/", 1, "", {}, {}});
  auto r2 = run;
  r2.mod = "notes-2";
  board.runs = {run, r2};
  EXPECT_EQ(EditorMods::runsOf(board, "notes").size(), 1u);
  ASSERT_EQ(EditorMods::orphanRuns(board).size(), 1u);
  EXPECT_EQ(EditorMods::orphanRuns(board)[0].mod, "notes-2");
  EXPECT_EQ(EditorMods::emptyLine(board, true, "err"), "err");
  EXPECT_EQ(EditorMods::emptyLine(std::nullopt, false, std::nullopt), "Reading your mods\xE2\x80\xA6");
  EXPECT_EQ(EditorMods::emptyLine(EditorModsBoard{}, true, std::nullopt)->rfind("No mods installed.", 0), 0u);
  EXPECT_FALSE(EditorMods::emptyLine(board, true, std::nullopt).has_value());
}

// A run log with no run says why: nothing has fired yet only where something can fire.
TEST(ModsModel, AnEmptyRunLogSaysWhetherAnythingCanFire) {
  EditorModsBoard board;
  board.mods.push_back({"armed", "/", 1, "", {}, {{"digest", "cron * * * * *", true, {}, {}, {}}}});
  board.mods.push_back({"refused", "/", 1, "", {}, {}});
  board.mods.push_back({"bare", "/", 1, "", {}, {}});
  board.rejected.push_back({"refused", "/", std::string("digest"), "bad trigger"});
  board.rejected.push_back({"bare", "/", std::nullopt, "no data.md"});
  EXPECT_EQ(EditorMods::noRunsLine(board, board.mods[0]), EditorMods::Format::noRuns);
  EXPECT_EQ(EditorMods::noRunsLine(board, board.mods[1]),
            "Nothing can fire: this mod's behaviors were refused \xE2\x80\x94 see Refused below.");
  EXPECT_EQ(EditorMods::noRunsLine(board, board.mods[2]), "Nothing can fire: this mod has no behaviors.");
  // Both sides are said whole: what a run is kept from (the bus address, the runtime
  // folder, the daemon's and its supervisor's environment, tools past its grant) and
  // what a program of the user's can still reach (files, other programs' environment,
  // the bus at its fixed place, the keyring through it and the store key in it, with
  // which the grant no longer holds).
  board.runEnvironment = {"PATH", "HOME"};
  const auto line = EditorMods::environmentLine(board).value_or("");
  for (const char* part : {"variables: PATH, HOME.", "no session bus address and no runtime folder",
                           "Quorvan's daemon or of quorvan-service", "tools: line grants", "max-mutations",
                           "read and write your files", "any other program of yours", "/run/user",
                           "login keyring", "Quorvan's store key", "without asking Quorvan",
                           "there the grant does not hold"})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  EXPECT_FALSE(EditorMods::environmentLine(EditorModsBoard{}).has_value());
}

// A daemon that sandboxes its runs says what the sandbox gave them: the board says that
// and nothing more (no promise of the older words). Where no sandbox can be made, each
// mod's card says whether it runs: without one when its data.md allows it, not at all
// when a behavior grants less than every memory tool, and nothing when it grants all.
TEST(EditorModsFormat, TheBoardSaysWhatTheSandboxGaveARun) {
  EditorModsBoard board;
  board.runEnvironment = {"PATH", "HOME"};
  board.runReach = {"A run's agent starts in a sandbox of its own.", "It keeps the network."};
  EXPECT_EQ(EditorMods::environmentLine(board).value_or(""),
            "A run starts its agent with only these of your session's environment variables: PATH, HOME. A run's "
            "agent starts in a sandbox of its own. It keeps the network.");
  const std::vector<std::string> every{"memory_get_by_type", "grab", "search", "memory_add",
                                       "memory_patch", "memory_edit_filters", "memory_edit", "memory_delete"};
  auto mod = [](std::string slug, std::vector<std::string> tools, bool unsandboxed) {
    EditorInstalledMod m{slug, "/", 1, "", {}, {}, unsandboxed};
    m.behaviors.push_back({"run", "cron * * * * *", true, tools, 5, std::nullopt});
    return m;
  };
  struct Case {
    EditorInstalledMod mod;
    const char* says;  // null: nothing
  };
  const Case cases[] = {
      {mod("narrow", {"search"}, false), "Does not run: its agent must start in a sandbox"},
      {mod("allowed", {"search"}, true), "Runs WITHOUT a sandbox: its data.md says sandbox: off"},
      {mod("everything", every, false), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mod.slug);
    EXPECT_FALSE(EditorMods::sandboxLine(board, c.mod).has_value()) << "a sandbox can be made: nothing to say";
    board.runSandboxTrouble = "bubblewrap (bwrap) is not installed";
    const auto line = EditorMods::sandboxLine(board, c.mod);
    board.runSandboxTrouble.clear();
    if (!c.says) {
      EXPECT_FALSE(line.has_value()) << *line;
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find(c.says), std::string::npos) << *line;
    EXPECT_NE(line->find("bwrap) is not installed"), std::string::npos) << *line;
  }
}

// Opening a run whose preview was cut asks the store for its whole report by the run's
// number and shows it in place of the preview; meanwhile, and when the read fails, the
// preview shows with its "shown in part" note. A whole preview, or a run an older
// daemon gave no number, asks nothing. An answer for a run no longer open is dropped.
TEST(ModsModel, OpeningARunReadsItsWholeReport) {
  const std::string whole = std::string(6000, 'w') + " the end.";
  const std::string preview = std::string(4096, 'w') + std::string(EditorMods::truncationMark);
  EditorModRun cut;
  cut.mod = "notes";
  cut.behavior = "digest";
  cut.outcome = EditorRunOutcome::from("ok");
  cut.report = preview;
  cut.id = 12;

  struct Case {
    const char* name;
    std::optional<std::int64_t> id;
    std::optional<std::string> report;
    std::vector<std::int64_t> asked;
    bool loading;                          // right after opening
    std::string body;                      // once answered
    std::optional<std::string> stateLine;  // once answered
    bool shownInPart;                      // once answered
  };
  const std::string unknown = quorvan::wire::replytext::modRunUnknown(13);
  const Case cases[] = {
      {"a cut preview, read whole", 12, preview, {12}, true, whole, std::nullopt, false},
      {"a number the daemon lacks", 13, preview, {13}, true, preview, RunSheetText::unreadable(unknown), true},
      {"a whole preview", 12, std::string("All tidy."), {}, false, "All tidy.", std::nullopt, false},
      {"no number (an older daemon)", std::nullopt, preview, {}, false, preview, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEditorStore store;
    store.fullReports[12] = whole;
    std::vector<std::function<void()>> held;
    store.held = &held;
    EditorRunSheet sheet(store);
    int changes = 0;
    sheet.onChange([&] { ++changes; });
    auto run = cut;
    run.id = c.id;
    run.report = c.report;
    sheet.open(run);
    EXPECT_EQ(store.reportAsks, c.asked);
    EXPECT_EQ(sheet.loading(), c.loading);
    EXPECT_EQ(sheet.body(), *c.report);  // the preview at once
    if (c.loading) {
      EXPECT_EQ(sheet.stateLine(), std::string(RunSheetText::reading));
      EXPECT_TRUE(sheet.shownInPart());
      for (auto& f : held) f();
    }
    EXPECT_FALSE(sheet.loading());
    EXPECT_EQ(sheet.body(), c.body);
    EXPECT_EQ(sheet.stateLine(), c.stateLine);
    EXPECT_EQ(sheet.shownInPart(), c.shownInPart);
    EXPECT_GE(changes, c.loading ? 2 : 1);
  }

  // A: opened, then B: A's answer lands on B's sheet and is dropped; B's is shown.
  FakeEditorStore store;
  store.fullReports = {{12, whole}, {14, "B whole"}};
  std::vector<std::function<void()>> held;
  store.held = &held;
  EditorRunSheet sheet(store);
  auto b = cut;
  b.id = 14;
  sheet.open(cut);
  sheet.open(b);
  ASSERT_EQ(held.size(), 2u);
  held[0]();
  EXPECT_TRUE(sheet.loading());
  EXPECT_EQ(sheet.body(), preview);
  held[1]();
  EXPECT_EQ(sheet.body(), "B whole");
  // Closed before the answer: nothing is shown, nothing open.
  held.clear();
  sheet.open(cut);
  sheet.close();
  held[0]();
  EXPECT_FALSE(sheet.run().has_value());
  EXPECT_EQ(sheet.body(), "");
}
