#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEditorFaces/EditorMigrationWriter.h"
#include "QuorvanEditorFaces/EditorScopesModel.h"

using namespace quorvan::editor;
namespace fs = std::filesystem;

namespace {

EditorScopeRow row(std::string path, std::int64_t memories, std::vector<std::string> folders = {}) {
  EditorScopeRow r;
  r.path = std::move(path);
  r.folders = std::move(folders);
  if (memories > 0) r.kinds.push_back({"note", memories, {}});
  return r;
}

std::vector<EditorScopeRow> board() {
  return {row("/code/app/x", 1), row("/", 2), row("/codex", 4), row("/code", 3, {"/home/u/code"}),
          row("/code/app", 5, {"/home/u/app", "/srv/app"})};
}

std::string scopesSlurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(ScopePaths, ParentScopeJoinReparent) {
  using namespace EditorScopePaths;
  EXPECT_EQ(parent("/"), "/");
  EXPECT_EQ(parent("/a"), "/");
  EXPECT_EQ(parent("/a/b"), "/a");
  EXPECT_EQ(parent("a"), "/");
  EXPECT_EQ(parent("/a/b/"), "/a/b");
  EXPECT_TRUE(inScope("/code/app", "/code"));
  EXPECT_FALSE(inScope("/codex", "/code"));
  EXPECT_TRUE(inScope("/anything", "/"));
  EXPECT_EQ(join("/new/", "/a"), "/new/a");
  EXPECT_EQ(join("/", "/a"), "/a");
  EXPECT_EQ(join("/new", ""), "/new");
  EXPECT_EQ(join("/new", "a"), "/newa");
  EXPECT_EQ(reparent("/codex", "/code", "/w"), "/codex");
  EXPECT_EQ(depth(row("/a//b", 0)), 2);
}

TEST(ScopeMigration, PlansSummariesAndNames) {
  auto m = EditorScopeMigration::rename(board(), "/code", "/work");
  std::vector<std::string> affected;
  for (const auto& r : m.affected) affected.push_back(r.path);
  EXPECT_EQ(affected, (std::vector<std::string>{"/code", "/code/app", "/code/app/x"}));
  EXPECT_EQ(m.destinations, (std::vector<std::string>{"/work", "/work/app", "/work/app/x"}));
  EXPECT_EQ(EditorScopeMigration::rename(board(), "/code", "/").destinations,
            (std::vector<std::string>{"/", "/app", "/app/x"}));
  EXPECT_EQ(m.summary(),
            "Renaming /code \xE2\x86\x92 /work would move 9 memories, update 3 folder maps, and re-path 3 scopes. It "
            "runs as a standalone migration script with a verified backup \xE2\x80\x94 never an in-place edit from "
            "this window.");
  auto one = EditorScopeMigration::retire({row("/a", 1, {"/f"})}, "/a", "/b");
  EXPECT_EQ(one.destinations, (std::vector<std::string>{"/b"}));
  EXPECT_EQ(one.summary(),
            "/a holds 1 memory across 1 scope. Retiring it moves them to /b and rewrites 1 folder map. A scope with "
            "contents never silently deletes; empty scopes just disappear.");
  EXPECT_EQ(m.scriptName("2025-03-02"), "migrate-scope-rename-code-2025-03-02.py");
  EXPECT_EQ(EditorScopeMigration::retire({}, "/", "/").scriptName("d"), "migrate-scope-retire-root-d.py");
  EXPECT_EQ(EditorScopeMigration::rename({}, "/code/my app", "/x").scriptName("d"),
            "migrate-scope-rename-code-my app-d.py");
}

TEST(ScopeMigration, ScriptListsMovesLongestFirstAndQuotesValues) {
  auto board2 = board();
  board2.push_back(row("/code/q\"b\\s", 1, {"/home/u/line\nbreak"}));
  auto m = EditorScopeMigration::rename(board2, "/code", "/work");
  auto text = m.script("2025-03-02", "/opt/q/bin/quorvan-mcp");
  EXPECT_EQ(text.rfind("#!/usr/bin/env python3\n", 0), 0u);
  EXPECT_NE(text.find("MCP = \"/opt/q/bin/quorvan-mcp\"\n"), std::string::npos);
  auto x = text.find("    (\"/code/app/x\", \"/work/app/x\"),");
  auto app = text.find("    (\"/code/app\", \"/work/app\"),");
  auto code = text.find("    (\"/code\", \"/work\"),");
  ASSERT_NE(x, std::string::npos);
  EXPECT_LT(x, app);
  EXPECT_LT(app, code);
  // The destination as the store files it; the scope as the board has it, quoted.
  EXPECT_NE(text.find("    (\"/code/q\\\"b\\\\s\", \"/work/q-b-s\"),"), std::string::npos);
  EXPECT_NE(text.find("    (\"/home/u/line\\nbreak\", \"/work/q-b-s\"),"), std::string::npos);
  EXPECT_NE(text.find("#   /code/q\"b\\s -> /work/q-b-s   (1 memories, folders: /home/u/line\\nbreak)\n"),
            std::string::npos);
  EXPECT_NE(text.find("#   10 memories \xC2\xB7 4 scopes \xC2\xB7 4 folder maps\n"), std::string::npos);
  EXPECT_NE(text.find("# Usage: migrate-scope-rename-code-2025-03-02.py            (dry run - prints the diff)\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(MigrationWriter, WritesRefusesAndKeepsModes) {
  quorvan::testing::TempDir tmp;
  auto m = EditorScopeMigration::rename(board(), "/code", "/work");
  auto folder = (tmp / "home/.quorvan/migrations").string();

  auto noBundle = EditorMigrationWriter::write(m, "2025-03-02", folder, std::nullopt);
  EXPECT_FALSE(noBundle.ok);
  EXPECT_FALSE(fs::exists(folder));

  auto first = EditorMigrationWriter::write(m, "2025-03-02", folder, "/opt/q/bin/quorvan-mcp");
  ASSERT_TRUE(first.ok) << first.words;
  EXPECT_EQ(first.words, folder + "/migrate-scope-rename-code-2025-03-02.py");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first.words.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(scopesSlurp(first.words), m.script("2025-03-02", "/opt/q/bin/quorvan-mcp"));

  auto later = EditorScopeMigration::rename(board(), "/code", "/later");
  ASSERT_TRUE(EditorMigrationWriter::write(later, "2025-03-02", folder, "/m").ok);
  EXPECT_EQ(scopesSlurp(first.words), later.script("2025-03-02", "/m"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
  // Once applied (its journal beside it), a script is never replaced: the next of the
  // same name that day is numbered, with its own name in its usage line.
  std::ofstream(first.words + ".journal") << "{}\n";
  auto second = EditorMigrationWriter::write(m, "2025-03-02", folder, "/m");
  ASSERT_TRUE(second.ok) << second.words;
  EXPECT_EQ(second.words, folder + "/migrate-scope-rename-code-2025-03-02-2.py");
  EXPECT_EQ(scopesSlurp(second.words), m.script("2025-03-02", "/m", 2));
  EXPECT_NE(scopesSlurp(second.words).find("# Usage: migrate-scope-rename-code-2025-03-02-2.py "), std::string::npos);
  EXPECT_EQ(scopesSlurp(first.words), later.script("2025-03-02", "/m"));
  ASSERT_TRUE(EditorMigrationWriter::write(later, "2025-03-02", folder, "/m").ok);  // the unapplied copy 2 is replaced
  EXPECT_EQ(scopesSlurp(second.words), later.script("2025-03-02", "/m", 2));

  // An existing folder keeps its mode.
  auto open = (tmp / "open").string();
  fs::create_directories(open);
  ::chmod(open.c_str(), 0755);
  ASSERT_TRUE(EditorMigrationWriter::write(m, "d", open, "/m").ok);
  ASSERT_EQ(::stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A plain file where the folder should be.
  auto blocked = tmp / "blocked";
  std::ofstream(blocked) << "x";
  auto refused = EditorMigrationWriter::write(m, "d", blocked.string(), "/m");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.words.rfind("Couldn\xE2\x80\x99t write the migration script to " + blocked.string() +
                                   "/migrate-scope-rename-code-d.py: ",
                               0),
            0u);

  EXPECT_EQ(EditorMigrationWriter::mcpCommandFor("/opt/q/bin/quorvan-settings"), "/opt/q/bin/quorvan-mcp");
  EXPECT_FALSE(EditorMigrationWriter::mcpCommandFor("/work/build/ci/Apps/quorvan-settings").has_value());
}

// What a rename must refuse (a destination deeper than the store keeps, one that pours a
// scope into another, a name the store cannot keep) and what it must let through (a new
// path, a path below an existing scope, the same tree one level down), each destination
// shown as the store files it.
TEST(ScopeMigration, RefusesMovesThatWouldMergeOrGoTooDeep) {
  const std::vector<EditorScopeRow> shelf = {row("/library", 2), row("/library/maps", 250),
                                             row("/library/maps/fjords", 250), row("/attic", 1),
                                             row("/grove-land/old", 4), row("/grove/old", 3)};
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> destinations;
    const char* refusalStart;  // nullptr: the move is allowed
  };
  const std::vector<Case> cases = {
      {"/library", "/attic/library", {"/attic/library", "/attic/library/maps", "/attic/library/maps"},
       "/library/maps/fjords would move to /attic/library/maps/fjords, deeper than the 3 levels Quorvan keeps: it "
       "would be filed at /attic/library/maps"},
      {"/grove/old", "/Grove \xC3\xA5land/old", {"/grove-land/old"},
       "/grove-land/old is already a scope: moving /grove/old there would merge the two."},
      {"/library/maps", "/attic", {"/attic", "/attic/fjords"}, "/attic is already a scope"},
      {"/library", "\xE6\x8E\xA5\xE3\x81\x8E\xE6\x9C\xA8", {"/", "/maps", "/maps/fjords"}, "\xE2\x80\x9C"},
      {"/library", "/library", {"/library", "/library/maps", "/library/maps/fjords"}, "That is the scope"},
      {"/", "/old", {}, "The root scope / holds every other scope: it is never renamed."},
      {"/library", "/Archive", {"/archive", "/archive/maps", "/archive/maps/fjords"}, nullptr},
      {"/library/maps", "/attic/Maps", {"/attic/maps", "/attic/maps/fjords"}, nullptr},
      {"/grove/old", "/grove-land/new", {"/grove-land/new"}, nullptr},
  };
  for (const auto& c : cases) {
    auto m = EditorScopeMigration::rename(shelf, c.from, c.to);
    EXPECT_EQ(m.destinations, c.destinations) << c.from << " -> " << c.to;
    if (!c.refusalStart) {
      EXPECT_FALSE(m.refusal) << c.from << " -> " << c.to << ": " << m.refusal.value_or("");
      continue;
    }
    ASSERT_TRUE(m.refusal) << c.from << " -> " << c.to;
    EXPECT_EQ(m.refusal->rfind(c.refusalStart, 0), 0u) << *m.refusal;
  }
  // A refused plan writes no script; retiring into a scope is what retiring means.
  quorvan::testing::TempDir tmp;
  auto refused = EditorMigrationWriter::write(EditorScopeMigration::rename(shelf, "/library", "/attic/library"), "d",
                                              tmp.path().string(), "/m");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator{}), 0);
  EXPECT_FALSE(EditorScopeMigration::retire(shelf, "/grove/old", "/attic").refusal);
  EXPECT_TRUE(EditorScopeMigration::retire(shelf, "/library", "/attic/deep").refusal);
}

// A row is indented under the rows that are its ancestors only: a scope whose parents
// hold nothing sits at the left, not under the row drawn before it.
// Retiring pours a scope into its destination: the rows whose destination already holds
// memories are marked and counted in the summary; the others are not. The root is never retired.
TEST(ScopeMigration, RetireMarksTheRowsThatMerge) {
  const std::vector<EditorScopeRow> shelf = {row("/", 1), row("/library", 2), row("/library/maps", 250),
                                             row("/library/atlas", 3), row("/atlas", 5)};
  auto m = EditorScopeMigration::retire(shelf, "/library", "/");
  EXPECT_FALSE(m.refusal) << m.refusal.value_or("");
  EXPECT_EQ(m.destinations, (std::vector<std::string>{"/", "/atlas", "/maps"}));
  EXPECT_EQ(m.merges, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(m.mergeCount(), 2);
  EXPECT_NE(m.summary().find("2 scopes merge into a scope that already holds memories (marked below)"),
            std::string::npos)
      << m.summary();
  EXPECT_NE(m.script("2026-12-17", "/m").find("MERGES = [\n    \"/\",\n    \"/atlas\",\n]"), std::string::npos);
  auto apart = EditorScopeMigration::retire(shelf, "/library/maps", "/shelf");
  EXPECT_EQ(apart.merges, (std::vector<bool>{false}));
  EXPECT_EQ(apart.summary().find("merge"), std::string::npos) << apart.summary();
  auto root = EditorScopeMigration::retire(shelf, "/", "/old");
  ASSERT_TRUE(root.refusal);
  EXPECT_TRUE(root.affected.empty());
}

TEST(ScopeMigration, TreeIndentCountsListedAncestorsOnly) {
  const auto shelf = directoryOrdered({row("/", 1), row("/kiln", 1), row("/kiln/glazes/celadon", 4),
                                       row("/orchard/cider/barrels", 2), row("/kiln/glazes", 0, {"/f"})});
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& r : shelf) got.push_back({r.path, treeIndent(shelf, r)});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"/", 0},
                                                                     {"/kiln", 1},
                                                                     {"/kiln/glazes", 2},
                                                                     {"/kiln/glazes/celadon", 3},
                                                                     {"/orchard/cider/barrels", 1}}));
}
