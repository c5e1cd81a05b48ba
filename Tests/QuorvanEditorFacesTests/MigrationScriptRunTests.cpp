// The generated scope migration script run by the system's Python against a stand-in
// MCP server (a small script answering the tools it is asked for), so the apply path's
// outcomes are seen end to end: the moves it sends, the failed writes it names, its exit
// status and the restore hint.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEditorFaces/EditorMigrationWriter.h"

using namespace quorvan::editor;

namespace {

// Answers one tool call from the three JSON-RPC lines on its input, over a little store of
// notes kept in the JSON file STORE (id -> path) that memory_edit really re-files. Listings
// answer a whole subtree, as the daemon's do; scope_list_all counts each path's own notes.
// memory_edit files the scope in the store's normal form, cut to three pieces, as the
// daemon does. The memory_edit of FAIL_ID, when set, is refused; that of MISFILE_ID files
// the memory at /misfiled. Every call is appended to CALLS. With STALL_AT set, the daemon
// stops at that memory_edit for STALL_FOR seconds: every call until then hangs unanswered,
// as quorvan-mcp does over a stopped daemon. With KILL_AT set, the script itself is killed
// (SIGKILL) at that memory_edit, before it is applied. With FILE_INTO set, an agent files
// one new note there (m:101, m:102, ...) at each memory_edit up to the FILE_UPTO-th. Each
// store_backup names a copy of its own (-093000, -093001, ...).
constexpr const char* kFakeServer = R"PY(#!/usr/bin/env python3
import json, os, re, signal, sys, time
lines = [json.loads(l) for l in sys.stdin if l.strip()]
call = lines[2]["params"]
name, args = call["name"], call["arguments"]
with open(os.environ["CALLS"], "a") as f:
    f.write(name + " " + json.dumps(args, sort_keys=True) + "\n")
edits = sum(1 for l in open(os.environ["CALLS"]) if l.startswith("memory_edit "))
mark = os.environ["CALLS"] + ".stalled-until"
if name == "memory_edit" and str(edits) == os.environ.get("STALL_AT") and not os.path.exists(mark):
    with open(mark, "w") as f:
        f.write(str(time.time() + float(os.environ["STALL_FOR"])))
if os.path.exists(mark):
    until = float(open(mark).read())
    if time.time() < until:
        time.sleep(until - time.time())
if name == "memory_edit" and str(edits) == os.environ.get("KILL_AT"):
    os.kill(os.getppid(), signal.SIGKILL)
    sys.exit(0)
with open(os.environ["STORE"]) as f:
    notes = json.load(f)
if name == "memory_edit" and os.environ.get("FILE_INTO") and edits <= int(os.environ["FILE_UPTO"]):
    notes["m:" + str(100 + edits)] = os.environ["FILE_INTO"]
    with open(os.environ["STORE"], "w") as f:
        json.dump(notes, f)
def under(path, scope):
    return scope == "/" or path == scope or path.startswith(scope + "/")
def answer(text, error=False):
    result = {"content": [{"type": "text", "text": text}]}
    if error:
        result["isError"] = True
    print(json.dumps({"jsonrpc": "2.0", "id": 1, "result": {}}))
    print("not json")
    print(json.dumps({"jsonrpc": "2.0", "id": 2, "result": result}))
if name == "memory_list_types":
    n = sum(1 for p in notes.values() if under(p, args["scope"]))
    answer("1 type under " + args["scope"] + ": note (" + str(n) + ") [status(1)]" if n else
           "no memory types under " + args["scope"])
elif name == "memory_get_by_type":
    ids = sorted((i for i, p in notes.items() if under(p, args["scope"])), key=lambda i: int(i[2:]))
    answer(str(len(ids)) + " note memories under " + args["scope"] + ":\n\n" +
           "\n".join(i + " \u00b7 \"t\"" for i in ids))
elif name == "scope_list_all":
    paths = sorted(set(notes.values()))
    answer("\n".join(p + " \u00b7 0 rules \u00b7 " + str(list(notes.values()).count(p)) + " notes" for p in paths)
           if paths else "No memories filed yet \u2014 everything is at /.")
elif name == "store_backup":
    if os.environ.get("NO_BACKUP"):
        answer("store_backup is not a tool of this server", True)
    else:
        made = sum(1 for l in open(os.environ["CALLS"]) if l.startswith("store_backup "))
        answer("backup verified: /srv/q/data.db.scope-migration-20261217-0930%02d (42 notes)" % (made - 1))
elif name == "memory_edit":
    refused = args["id"] == os.environ.get("FAIL_ID")
    said = "Updated " + args["id"] + "."
    if args["id"] == os.environ.get("MISFILE_ID"):
        notes[args["id"]] = "/misfiled"
        with open(os.environ["STORE"], "w") as f:
            json.dump(notes, f)
    elif not refused:
        # The store files a scope in its normal form: pieces lower-cased, runs of anything
        # but a-z and 0-9 made one dash, no more than three pieces.
        pieces = [re.sub(r"-+$", "", re.sub(r"^-+", "", re.sub(r"[^a-z0-9]+", "-", p.lower())))
                  for p in args["scope"].split("/")]
        filed = "/" + "/".join([p for p in pieces if p][:3])
        notes[args["id"]] = filed
        if filed != args["scope"]:
            said = ("Updated " + args["id"] + " \u2014 filed at " + filed + " (cleaned from \"" + args["scope"] +
                    "\").")
        with open(os.environ["STORE"], "w") as f:
            json.dump(notes, f)
    answer(said, refused)
else:
    answer("mapped")
)PY";

std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  std::array<char, 4096> buf{};
  while (p && std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  int status = p ? ::pclose(p) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ScriptRig {
  quorvan::testing::TempDir tmp;
  std::string server = (tmp / "fake-mcp").string();
  std::string calls = (tmp / "calls.txt").string();
  std::string store = (tmp / "store.json").string();
  std::string script;
  // The board the script was written from: /code with two notes, /code/app with one.
  explicit ScriptRig(const std::string& notes = R"({"m:5": "/code", "m:6": "/code", "m:7": "/code/app"})",
                     const std::string& to = "/work") {
    std::ofstream(server) << kFakeServer;
    std::ofstream(store) << notes;
    ::chmod(server.c_str(), 0755);
    EditorScopeRow code{"/code", {"/home/u/code"}, {{"note", 2, {}}}};
    EditorScopeRow app{"/code/app", {}, {{"note", 1, {}}}};
    auto plan = EditorScopeMigration::rename({code, app}, "/code", to);
    // Planned as an editor that did not know the store's rules would plan it (each path
    // moved as it is, a refusal never made): the script itself must still catch a move
    // the store files elsewhere.
    for (std::size_t i = 0; i < plan.affected.size(); ++i)
      plan.destinations[i] = EditorScopePaths::reparent(plan.affected[i].path, "/code", to);
    plan.refusal.reset();
    writeScript(plan);
  }
  // A script written from the given plan, over a store holding `notes`.
  ScriptRig(const std::string& notes, const EditorScopeMigration& plan) {
    std::ofstream(server) << kFakeServer;
    std::ofstream(store) << notes;
    ::chmod(server.c_str(), 0755);
    writeScript(plan);
  }
  void writeScript(const EditorScopeMigration& plan) {
    auto written = EditorMigrationWriter::write(plan, "2026-12-17", (tmp / "migrations").string(), server);
    EXPECT_TRUE(written.ok) << written.words;
    script = written.words;
  }
  std::pair<int, std::string> go(const std::string& env, const std::string& args) {
    return run("env CALLS=" + calls + " STORE=" + store + " XDG_DATA_HOME=/data " + env + " python3 " + script + " " + args);
  }
};

}  // namespace

TEST(MigrationScriptRun, DryRunPreviewsAndWritesNothing) {
  ScriptRig rig;
  auto [status, out] = rig.go("", "");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("3 memories to move across 2 scopes"), std::string::npos) << out;
  EXPECT_NE(out.find("  /code/app -> /work/app   (1 memories)"), std::string::npos) << out;
  EXPECT_NE(out.find("  /code -> /work   (2 memories)"), std::string::npos) << out;
  EXPECT_NE(out.find("  folder /home/u/code -> /work"), std::string::npos) << out;
  EXPECT_NE(out.find("DRY RUN - nothing written."), std::string::npos);
  EXPECT_EQ(slurp(rig.calls).find("memory_edit"), std::string::npos);
}

TEST(MigrationScriptRun, ApplyMovesEachMemoryByItsOwnScopeAfterTheBackup) {
  ScriptRig rig;
  auto [status, out] = rig.go("", "--apply");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("backup verified: /srv/q/data.db.scope-migration-20261217-093000 (42 notes)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("applied 4/4; failures: 0"), std::string::npos) << out;
  auto calls = slurp(rig.calls);
  EXPECT_LT(calls.find("store_backup {\"label\": \"scope-migration\"}"), calls.find("memory_edit")) << calls;
  EXPECT_NE(calls.find("memory_edit {\"id\": \"m:7\", \"scope\": \"/work/app\"}"), std::string::npos) << calls;
  EXPECT_NE(calls.find("memory_edit {\"id\": \"m:5\", \"scope\": \"/work\"}"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("memory_edit {\"id\": \"m:7\", \"scope\": \"/work\"}"), std::string::npos) << calls;
  EXPECT_NE(calls.find("scope_map_folder {\"folder\": \"/home/u/code\", \"scope\": \"/work\"}"), std::string::npos);
}

TEST(MigrationScriptRun, FailedWritesExitNonZeroNameThemAndTheRestoreClearsTheLog) {
  ScriptRig rig;
  auto [status, out] = rig.go("FAIL_ID=m:6", "--apply");
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("FAILED: m:6"), std::string::npos) << out;
  EXPECT_NE(out.find("applied 3/4; failures: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("not moved as planned: m:6"), std::string::npos) << out;
  // The hint restores the store the copy was made of (the daemon's, named by the copy).
  EXPECT_NE(out.find("restore with: rm -f '/srv/q/data.db-wal' '/srv/q/data.db-shm' && cp "
                     "'/srv/q/data.db.scope-migration-20261217-093000' '/srv/q/data.db'"),
            std::string::npos)
      << out;
}

TEST(MigrationScriptRun, NoBackupNoWrites) {
  ScriptRig rig;
  auto [status, out] = rig.go("NO_BACKUP=1", "--apply");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("BACKUP FAILED: store_backup is not a tool of this server. Nothing written."), std::string::npos)
      << out;
  EXPECT_EQ(slurp(rig.calls).find("memory_edit"), std::string::npos);
}

// The store moved on after the script was written: a scope below a listed one that the
// board never showed. Its memory is not the preview's to move, and the counts say only
// what was listed and done.
TEST(MigrationScriptRun, AMemoryInAnUnlistedSubScopeStaysWhereItIs) {
  ScriptRig rig(R"({"m:5": "/code", "m:6": "/code", "m:7": "/code/app", "m:8": "/code/app/gauges",
                    "m:9": "/code/tides", "m:3": "/home"})");
  auto [dry, preview] = rig.go("", "");
  EXPECT_EQ(dry, 0) << preview;
  EXPECT_NE(preview.find("3 memories to move across 2 scopes"), std::string::npos) << preview;
  EXPECT_NE(preview.find("  /code/app -> /work/app   (1 memories)"), std::string::npos) << preview;
  EXPECT_NE(preview.find("  /code -> /work   (2 memories)"), std::string::npos) << preview;
  EXPECT_NE(preview.find("  /code/app/gauges stays   (1 memories, not in the preview)"), std::string::npos) << preview;
  EXPECT_NE(preview.find("  /code/tides stays   (1 memories, not in the preview)"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("  /home "), std::string::npos) << preview;  // outside the moved scope

  auto [status, out] = rig.go("", "--apply");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("applied 4/4; failures: 0"), std::string::npos) << out;
  auto calls = slurp(rig.calls);
  EXPECT_EQ(calls.find("\"id\": \"m:8\""), std::string::npos) << calls;
  EXPECT_EQ(calls.find("\"id\": \"m:9\""), std::string::npos) << calls;
  auto after = slurp(rig.store);
  for (const char* filed : {"\"m:5\": \"/work\"", "\"m:6\": \"/work\"", "\"m:7\": \"/work/app\"",
                            "\"m:8\": \"/code/app/gauges\"", "\"m:9\": \"/code/tides\"", "\"m:3\": \"/home\""})
    EXPECT_NE(after.find(filed), std::string::npos) << filed << " in " << after;
}

TEST(MigrationScriptRun, AFailedScopeListStopsBeforeAnyWrite) {
  ScriptRig rig;
  std::ofstream(rig.store) << "not json";  // every answer of the stand-in fails
  auto [status, out] = rig.go("", "--apply");
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("DISCOVERY FAILED for the scope list: no answer from quorvan-mcp"), std::string::npos) << out;
  EXPECT_EQ(slurp(rig.calls).find("memory_edit"), std::string::npos);
}

// A memory the store filed elsewhere than planned: the read-back finds where it landed
// and counts it a failure, with the restore hint and what a restore drops, while the
// moves that landed where planned count as done.
TEST(MigrationScriptRun, AMemoryFiledElsewhereThanPlannedIsAFailure) {
  ScriptRig rig;
  auto [status, out] = rig.go("MISFILE_ID=m:7", "--apply");
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("FAILED: m:7 landed at a scope the read-back could not find, not /work/app"), std::string::npos) << out;
  EXPECT_NE(out.find("applied 3/4; failures: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("not moved as planned: m:7"), std::string::npos) << out;
  EXPECT_NE(out.find("restore with: "), std::string::npos) << out;
  EXPECT_NE(out.find("everything written since then is lost with it"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAILED: m:5"), std::string::npos) << out;
}

// What the Scopes face checked when it wrote a script, checked again when the script
// runs against the store as it is then: what it must refuse before any write, and the
// plain moves and previewed merges it must still apply.
TEST(MigrationScriptRun, ApplyChecksAgainWhatTheSheetChecked) {
  const EditorScopeRow root{"/", {}, {{"note", 1, {}}}};
  const EditorScopeRow code{"/code", {}, {{"note", 2, {}}}};
  const EditorScopeRow app{"/code/app", {}, {{"note", 1, {}}}};
  const std::string notes = R"({"m:4": "/", "m:5": "/code", "m:6": "/code", "m:7": "/code/app")";
  // A plan as an editor that skipped its own checks would write it.
  auto unchecked = [](EditorScopeMigration m, std::vector<EditorScopeRow> affected, std::vector<std::string> to) {
    m.refusal.reset();
    m.affected = std::move(affected);
    m.destinations = std::move(to);
    m.merges.assign(m.affected.size(), false);
    return m;
  };
  struct Case {
    const char* name;
    EditorScopeMigration plan;
    std::string laterNotes;  // filed after the script was written
    bool applies;
    std::vector<std::string> said;
    std::vector<std::string> edits;  // memory_edit calls made (all of them when it applies)
  };
  const Case cases[] = {
      {"plain rename", EditorScopeMigration::rename({root, code, app}, "/code", "/work"), "", true,
       {"applied 3/3; failures: 0"},
       {R"("id": "m:5", "scope": "/work")", R"("id": "m:6", "scope": "/work")", R"("id": "m:7", "scope": "/work/app")"}},
      {"retire merging as previewed", EditorScopeMigration::retire({root, code, app}, "/code/app", "/code"), "", true,
       {"/code/app -> /code   (1 memories)   merges into the scope already there", "applied 1/1; failures: 0"},
       {R"("id": "m:7", "scope": "/code")"}},
      {"rename of the root", unchecked(EditorScopeMigration::rename({root, code, app}, "/", "/old"), {root, code, app},
                                       {"/old", "/code", "/code/app"}),
       "", false, {"REFUSED: the root scope / holds every other scope and is never renamed or retired"}, {}},
      {"rename whose destination came into being since", EditorScopeMigration::rename({root, code, app}, "/code", "/work"),
       R"(, "m:9": "/work")", false,
       {"REFUSED: /work holds memories now that it did not hold when this script was written: moving /code there "
        "would merge the two"},
       {}},
      {"retire whose destination came into being since", EditorScopeMigration::retire({root, code, app}, "/code/app", "/work"),
       R"(, "m:9": "/work")", false, {"REFUSED: /work holds memories now"}, {}},
      {"destination deeper than the store keeps",
       unchecked(EditorScopeMigration::rename({root, code, app}, "/code", "/a/b/c"), {code, app}, {"/a/b/c", "/a/b/c/app"}),
       "", false, {"REFUSED: /code/app would move to /a/b/c/app"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.plan.affected.empty());
    ScriptRig rig(notes + c.laterNotes + "}", c.plan);
    auto [dry, preview] = rig.go("", "");
    EXPECT_EQ(dry == 0, c.applies) << preview;
    auto [status, out] = rig.go("", "--apply");
    EXPECT_EQ(status == 0, c.applies) << out;
    for (const auto& words : c.said) EXPECT_NE(out.find(words), std::string::npos) << words << " in\n" << out;
    const auto calls = slurp(rig.calls);
    std::size_t edits = 0;
    for (std::size_t at = calls.find("memory_edit"); at != std::string::npos; at = calls.find("memory_edit", at + 1))
      ++edits;
    EXPECT_EQ(edits, c.edits.size()) << calls;
    for (const auto& e : c.edits) EXPECT_NE(calls.find("memory_edit {" + e + "}"), std::string::npos) << e << " in\n" << calls;
    if (!c.applies) {
      EXPECT_EQ(calls.find("store_backup"), std::string::npos) << "refused before the backup";
    }
  }
}

// A daemon that stops answering in the middle of a move, or a run killed partway: every
// memory ends where the sheet said after at most one more run, each run ends with a
// summary of what moved, and the rerun knows the moves it made as its own. A memory that
// someone else filed at the destination meanwhile still stops the rerun.
TEST(MigrationScriptRun, AStalledOrKilledMoveEndsWhereTheSheetSaidAfterOneRerun) {
  struct Case {
    const char* name;
    std::string env;                  // how the first run meets the daemon
    bool firstFinishes;
    std::vector<std::string> firstSaid;
    std::string laterNotes;           // filed by someone else before the rerun
    bool rerunFinishes;
    std::vector<std::string> rerunSaid;
  };
  const std::string quick = "QUORVAN_SCRIPT_CALL_DEADLINE=1 ";
  const Case cases[] = {
      {"stalled within the retry window", quick + "QUORVAN_SCRIPT_RETRY_FOR=30 STALL_AT=2 STALL_FOR=3", true,
       {"waiting for Quorvan: memory_edit got no answer within 1 s", "applied 4/4; failures: 0"}, "", true,
       {"0 memories to move"}},
      {"stalled past the retry window", quick + "QUORVAN_SCRIPT_RETRY_FOR=2 STALL_AT=2 STALL_FOR=6", false,
       {"STOPPED before the end: Quorvan did not answer memory_edit for 2 s.", "moved 1/4 before the stop",
        "Run this script again with --apply to finish", "restore with: "},
       "", true, {"memories were moved by an earlier run of this script", "applied 3/3; failures: 0"}},
      {"killed partway", "KILL_AT=3", false, {}, "", true,
       {"memories were moved by an earlier run of this script", "applied 2/2; failures: 0"}},
      {"killed, then someone files at the destination", "KILL_AT=3", false, {}, R"("m:9": "/work")", false,
       {"REFUSED: /work holds memories now that it did not hold"}},
  };
  // The cases run side by side, each over a rig of its own, so that their stalls overlap.
  std::vector<std::unique_ptr<ScriptRig>> rigs;
  for (std::size_t i = 0; i < std::size(cases); ++i) rigs.push_back(std::make_unique<ScriptRig>());
  const auto check = [](const Case& c, ScriptRig& rig) {
    SCOPED_TRACE(c.name);
    auto [first, said] = rig.go(c.env, "--apply");
    EXPECT_EQ(first == 0, c.firstFinishes) << said;
    for (const auto& words : c.firstSaid) EXPECT_NE(said.find(words), std::string::npos) << words << " in\n" << said;
    if (!c.laterNotes.empty()) {
      auto store = slurp(rig.store);
      store.insert(store.rfind('}'), ", " + c.laterNotes);
      std::ofstream(rig.store) << store;
    }
    ::unlink((rig.calls + ".stalled-until").c_str());
    auto [again, out] = rig.go("", "--apply");
    EXPECT_EQ(again == 0, c.rerunFinishes) << out;
    for (const auto& words : c.rerunSaid) EXPECT_NE(out.find(words), std::string::npos) << words << " in\n" << out;
    if (!c.rerunFinishes) return;
    const auto after = slurp(rig.store);
    for (const char* filed : {"\"m:5\": \"/work\"", "\"m:6\": \"/work\"", "\"m:7\": \"/work/app\""})
      EXPECT_NE(after.find(filed), std::string::npos) << filed << " in " << after;
    EXPECT_EQ(after.find("/code"), std::string::npos) << after;
  };
  std::vector<std::thread> running;
  for (std::size_t i = 0; i < std::size(cases); ++i) running.emplace_back(check, std::cref(cases[i]), std::ref(*rigs[i]));
  for (auto& t : running) t.join();
}

// Two moves of one scope on one day: the second script gets a file and a journal of its
// own, so it counts only its own moves, and a stopped or failed run names the backup it
// made itself (an older one would take back the first move and everything filed since).
TEST(MigrationScriptRun, TwoMovesOfOneScopeOnOneDayEachKeepTheirOwnJournalAndBackup) {
  ScriptRig rig;
  const std::string firstScript = rig.script;
  auto [first, said] = rig.go("", "--apply");
  ASSERT_EQ(first, 0) << said;
  const auto firstText = slurp(firstScript);

  // New notes at /code, then a second move of it, planned from the board as it is now.
  std::ofstream(rig.store) << R"({"m:5": "/work", "m:6": "/work", "m:7": "/work/app", "m:8": "/code", "m:9": "/code"})";
  rig.writeScript(EditorScopeMigration::rename({EditorScopeRow{"/code", {}, {{"note", 2, {}}}}}, "/code", "/forms"));
  EXPECT_EQ(rig.script, (rig.tmp / "migrations/migrate-scope-rename-code-2026-12-17-2.py").string());
  EXPECT_EQ(slurp(firstScript), firstText) << "the applied script is kept as it was";
  EXPECT_NE(slurp(rig.script).find("# Usage: migrate-scope-rename-code-2026-12-17-2.py "), std::string::npos);

  // Stopped at its second move (the fifth of the day): its own count, its own backup.
  auto [stopped, out] = rig.go("QUORVAN_SCRIPT_CALL_DEADLINE=1 QUORVAN_SCRIPT_RETRY_FOR=2 STALL_AT=5 STALL_FOR=6",
                               "--apply");
  EXPECT_NE(stopped, 0) << out;
  EXPECT_EQ(out.find("earlier run"), std::string::npos) << out;
  EXPECT_NE(out.find("2 memories to move across 1 scopes"), std::string::npos) << out;
  EXPECT_NE(out.find("backup verified: /srv/q/data.db.scope-migration-20261217-093001"), std::string::npos) << out;
  EXPECT_NE(out.find("STOPPED before the end"), std::string::npos) << out;
  EXPECT_NE(out.find("cp '/srv/q/data.db.scope-migration-20261217-093001' '/srv/q/data.db'"), std::string::npos) << out;
  EXPECT_EQ(out.find("093000"), std::string::npos) << out;
  ::unlink((rig.calls + ".stalled-until").c_str());

  // Run again with its last write refused: it knows its one move, names the backup of
  // this run to restore and the one from before its first run.
  auto [failed, again] = rig.go("FAIL_ID=m:9", "--apply");
  EXPECT_NE(failed, 0) << again;
  EXPECT_NE(again.find("1 memories were moved by an earlier run of this script"), std::string::npos) << again;
  EXPECT_NE(again.find("applied 0/1; failures: 1"), std::string::npos) << again;
  EXPECT_NE(again.find("cp '/srv/q/data.db.scope-migration-20261217-093002' '/srv/q/data.db'"), std::string::npos)
      << again;
  EXPECT_NE(again.find("The backup from before its first run is /srv/q/data.db.scope-migration-20261217-093001"),
            std::string::npos)
      << again;
  EXPECT_EQ(again.find("093000"), std::string::npos) << again;

  auto [last, done] = rig.go("", "--apply");
  EXPECT_EQ(last, 0) << done;
  EXPECT_NE(done.find("applied 1/1; failures: 0"), std::string::npos) << done;
  const auto after = slurp(rig.store);
  for (const char* filed : {"\"m:5\": \"/work\"", "\"m:7\": \"/work/app\"", "\"m:8\": \"/forms\"", "\"m:9\": \"/forms\""})
    EXPECT_NE(after.find(filed), std::string::npos) << filed << " in " << after;
}

// A journal under the script's name that another script left (an older Quorvan's steps
// without a plan, another plan's, lines that are no steps at all): read without a fault,
// none of it taken as this script's moves or backup.
TEST(MigrationScriptRun, AJournalAnotherScriptLeftIsReadButNotTakenAsItsOwn) {
  ScriptRig rig;
  std::ofstream(rig.script + ".journal", std::ios::binary)
      << "{\"backup\": \"/srv/q/data.db.scope-migration-20261201-080000\"}\n"
         "{\"moved\": \"m:5\", \"to\": \"/work\"}\n"
         "{\"plan\": \"0123456789abcdef\", \"moved\": \"m:6\", \"to\": \"/work\"}\n"
         "not json\n[1, 2]\n{\"plan\": 7, \"tried\": \"m:7\"}\n\xFF\xFE{\"moved\n";
  auto [status, out] = rig.go("FAIL_ID=m:6", "--apply");
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("(7 lines of " + rig.script + ".journal are not this script's steps and are left out)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("earlier run"), std::string::npos) << out;
  EXPECT_NE(out.find("3 memories to move across 2 scopes"), std::string::npos) << out;
  EXPECT_NE(out.find("cp '/srv/q/data.db.scope-migration-20261217-093000' '/srv/q/data.db'"), std::string::npos) << out;
  EXPECT_EQ(out.find("20261201"), std::string::npos) << out;
  EXPECT_EQ(out.find("before its first run"), std::string::npos) << out;
  // Its own steps follow the others' and are its own on the next run.
  auto [again, rerun] = rig.go("", "--apply");
  EXPECT_EQ(again, 0) << rerun;
  EXPECT_NE(rerun.find("2 memories were moved by an earlier run of this script"), std::string::npos) << rerun;
  // The folder its first run mapped is not mapped again.
  EXPECT_NE(rerun.find("folder /home/u/code -> /work   (mapped by an earlier run)"), std::string::npos) << rerun;
  EXPECT_NE(rerun.find("applied 1/1; failures: 0"), std::string::npos) << rerun;
}

// An agent filing under the old path while the rename runs: what it filed meanwhile is
// found and moved too; when it never stops, the run says how many are left where and how
// to move them, and fails. Memories filed into a scope below that the preview never
// showed stay there, and are no leftovers.
TEST(MigrationScriptRun, MemoriesFiledUnderTheOldPathWhileItRunsMoveTooOrAreNamedLeftBehind) {
  struct Case {
    const char* name;
    std::string env;
    bool finishes;
    std::vector<std::string> said;
    std::vector<std::string> filed;  // where notes are after the run
  };
  const Case cases[] = {
      {"an agent that stops filing", "FILE_INTO=/code FILE_UPTO=4", true,
       {"3 memories were filed under the old paths while this ran; moving them too",
        "1 memories were filed under the old paths while this ran; moving them too", "applied 8/8; failures: 0\n"},
       {"\"m:101\": \"/work\"", "\"m:104\": \"/work\"", "\"m:7\": \"/work/app\""}},
      {"an agent that goes on filing", "FILE_INTO=/code FILE_UPTO=1000", false,
       {"applied 13/13; failures: 0; left behind under the old paths: 3\n",
        "LEFT BEHIND: 3 memories are still filed under the old path (/code: 3), filed there while this ran",
        "then run this script again with --apply to move them"},
       {"\"m:109\": \"/work\"", "\"m:110\": \"/code\"", "\"m:112\": \"/code\""}},
      {"an agent filing below, where the preview showed nothing", "FILE_INTO=/code/app/gauges FILE_UPTO=2", true,
       {"applied 4/4; failures: 0"}, {"\"m:101\": \"/code/app/gauges\"", "\"m:102\": \"/code/app/gauges\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptRig rig;
    auto [status, out] = rig.go(c.env, "--apply");
    EXPECT_EQ(status == 0, c.finishes) << out;
    for (const auto& words : c.said) EXPECT_NE(out.find(words), std::string::npos) << words << " in\n" << out;
    EXPECT_EQ(out.find("LEFT BEHIND") == std::string::npos, c.finishes) << out;
    const auto after = slurp(rig.store);
    for (const auto& filed : c.filed) EXPECT_NE(after.find(filed), std::string::npos) << filed << " in " << after;
    if (c.finishes) continue;
    // Once the agent stops, one more run moves what was left.
    auto [again, rerun] = rig.go("", "--apply");
    EXPECT_EQ(again, 0) << rerun;
    EXPECT_NE(rerun.find("3 memories to move across 2 scopes"), std::string::npos) << rerun;
    EXPECT_NE(rerun.find("applied 3/3; failures: 0"), std::string::npos) << rerun;
    EXPECT_EQ(slurp(rig.store).find("\"/code\""), std::string::npos) << slurp(rig.store);
  }
}

// Run again after an apply: with everything moved and every folder mapped it writes
// nothing, not even a backup; with a memory its first run could not move it backs up
// again and moves only that one (the folder it already mapped is not mapped again).
TEST(MigrationScriptRun, ARerunWithNothingLeftToMoveMakesNoBackup) {
  struct Case {
    const char* what;
    const char* firstEnv;
    bool backsUpAgain;
  };
  const Case cases[] = {{"everything moved", "", false}, {"one memory refused the first time", "FAIL_ID=m:6", true}};
  for (const auto& c : cases) {
    ScriptRig rig;
    rig.go(c.firstEnv, "--apply");
    const auto before = slurp(rig.calls);
    auto [status, out] = rig.go("", "--apply");
    const auto calls = slurp(rig.calls).substr(before.size());
    EXPECT_EQ(status, 0) << c.what << "\n" << out;
    EXPECT_EQ(calls.find("store_backup") != std::string::npos, c.backsUpAgain) << c.what << "\n" << calls;
    EXPECT_EQ(calls.find("scope_map_folder"), std::string::npos) << c.what << ": the folder was mapped already";
    if (c.backsUpAgain) {
      EXPECT_NE(calls.find("memory_edit {\"id\": \"m:6\", \"scope\": \"/work\"}"), std::string::npos) << calls;
      EXPECT_EQ(calls.find("memory_edit {\"id\": \"m:5\""), std::string::npos) << calls;
    } else {
      EXPECT_NE(out.find("Nothing left to move"), std::string::npos) << out;
      EXPECT_NE(out.find("no backup made"), std::string::npos) << out;
      EXPECT_EQ(calls.find("memory_edit"), std::string::npos) << calls;
    }
  }
}
