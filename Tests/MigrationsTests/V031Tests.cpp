// V031_SessionFacts on a store of the era before it: session cards named after their
// project folder, after a title, generically, a titled Codex session, and one with an
// empty name that no facts can keep.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V031_SessionFacts.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V031_SessionFacts;
using testing::TempDir;

void makeEraStoreV31(const std::string& path, bool withEmptyName) {
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute("CREATE TABLE entity (id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, sub_kind TEXT, "
              "locator TEXT)");
    c.execute("CREATE TABLE moment (id INTEGER PRIMARY KEY, at REAL NOT NULL)");
    c.execute("CREATE TABLE moment_entity (moment INTEGER NOT NULL, entity TEXT NOT NULL)");
    c.execute("CREATE TABLE folder_repo (folder TEXT PRIMARY KEY, root TEXT, host TEXT, path TEXT)");
    c.execute("CREATE TABLE entity_link (src TEXT NOT NULL, dst TEXT NOT NULL, role TEXT NOT NULL)");
    c.execute("CREATE TABLE mined_title (ref TEXT PRIMARY KEY, up_to INTEGER NOT NULL, title TEXT)");
    c.execute("INSERT INTO entity VALUES "
              "('artifact:claude/aaaa1111', 'artifact', 'claude · api', 'session', '/t/a.jsonl'), "
              "('artifact:claude/bbbb2222', 'artifact', 'Fixing the login bug', 'session', NULL), "
              "('artifact:claude/cccc3333-long', 'artifact', 'claude session cccc3333', 'session', NULL), "
              "('artifact:codex/dddd4444', 'artifact', 'whatever it was', 'session', NULL), "
              "('artifact:claude/bad#id', 'artifact', 'broken', 'session', NULL)");
    if (withEmptyName) c.execute("INSERT INTO entity VALUES ('artifact:claude/eeee5555', 'artifact', '', 'session', NULL)");
    c.execute("INSERT INTO moment VALUES (1, 100), (2, 200), (3, 300)");
    // Moment 3 carries both claude sessions, so both meet its parent ref.
    c.execute("INSERT INTO moment_entity VALUES "
              "(1, 'session:claude:aaaa1111'), (1, 'cwd:/w/web'), (2, 'session:claude:aaaa1111'), (2, 'cwd:/w/api'), "
              "(2, 'parent:claude:zzzz'), (3, 'session:claude:aaaa1111'), (3, 'parent:claude:mmmm'), "
              "(3, 'session:claude:bbbb2222'), (3, 'cwd:/home/me/notes'), (3, 'cwd:/home/me/attic')");
    c.execute("INSERT INTO folder_repo VALUES ('/w/web', '/w/web', 'github.com', 'me/site'), "
              "('/w/api', '/w/api', 'github.com', 'me/site'), ('/home/me/notes', NULL, NULL, NULL), "
              "('/home/me/attic', NULL, NULL, NULL)");
    c.execute("INSERT INTO entity_link VALUES ('artifact:claude/aaaa1111', 'project:github.com/me/site', 'project')");
    c.execute("INSERT INTO mined_title VALUES ('session:codex:dddd4444', 0, 'Rewriting the parser')");
  });
}

TEST(V031_SessionFacts, EveryCardGetsTheFactsItsNameDerivesFrom) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV31(path, false);
  const std::vector<AnyStep> roster{AnyStep::of<V031_SessionFacts>()};
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because, "no `session_facts` table");
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"session cards", 4},
                                           {"rows filled", 4},
                                           {"session cards skipped", 1},
                                           {"names the first boot would change", 0}}));
  const auto rows = backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    return c.column<std::string>(
        "SELECT tool || '/' || session || ' title=' || COALESCE(title, '-') || ' cwd=' || COALESCE(cwd, '-') || "
        "' parent=' || COALESCE(parent, '-') || ' span=' || CAST(first_seen AS INTEGER) || '..' || "
        "CAST(last_seen AS INTEGER) FROM session_facts WHERE session <> 'cccc3333-long' AND tool <> 'codex' "
        "ORDER BY tool, session");
  });
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "claude/aaaa1111 title=- cwd=/w/api parent=mmmm span=100..300",
                      "claude/bbbb2222 title=Fixing the login bug cwd=/home/me/attic parent=mmmm span=300..300",
                  }));
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.queryOne("SELECT title, cwd FROM session_facts WHERE session = 'cccc3333-long'")
                  ->get<std::optional<std::string>>(0),
              std::nullopt);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM session_facts WHERE tool = 'codex' AND title IS NULL"), 1);
    return 0;
  });
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
}

TEST(V031_SessionFacts, ACardWhoseNameNoFactsCanKeepRefusesTheRun) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  makeEraStoreV31(path, true);
  try {
    Migrator::apply(path, (dir / "b").string(), {AnyStep::of<V031_SessionFacts>()}, false, std::nullopt,
                    [](const std::string&) {});
    FAIL() << "an empty card name must refuse the run";
  } catch (const Migrator::Refusal& r) {
    EXPECT_NE(std::string(r.what()).find("names the first boot would change: 1"), std::string::npos) << r.what();
  }
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'session_facts'"), 0);
    return 0;
  });
}

}  // namespace
}  // namespace quorvan::migrations
