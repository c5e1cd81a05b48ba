// V026_SessionPrompts on stores of the era before it: a session drawer without the count,
// whose transcripts are typed, silent, missing or not UTF-8.
#include <gtest/gtest.h>

#include <fstream>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V026_SessionPrompts.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V026_SessionPrompts;
using testing::TempDir;

std::string line(const std::string& type, const std::string& content) {
  return R"({"type":")" + type + R"(","timestamp":"2026-03-01T10:00:00.5Z","message":{"content":)" + content + "}}\n";
}

std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  const auto path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(V026_SessionPrompts, CountsTypedPromptsIntoRowsAtZeroAndLeavesTheRestAlone) {
  TempDir dir;
  const auto path = (dir / "data.db").string();
  const auto typed = write(dir, "typed.jsonl",
                           line("user", R"("fix the build")") + line("assistant", R"([{"type":"text","text":"ok"}])") +
                               line("user", R"([{"type":"tool_result","content":"x"}])") +
                               line("user", R"("now the tests")") + "not json at all\n");
  const auto silent = write(dir, "silent.jsonl", line("assistant", R"([{"type":"text","text":"hello"}])"));
  const auto latin1 = write(dir, "latin1.jsonl", std::string("\xE9t\xE9\n"));
  testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
    c.execute("CREATE TABLE session (id TEXT PRIMARY KEY, harness TEXT NOT NULL, transcript_path TEXT, "
              "created_at REAL NOT NULL)");
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"s-typed", typed}, {"s-silent", silent},  {"s-latin1", latin1},
        {"s-gone", (dir / "deleted.jsonl").string()}, {"s-null", std::nullopt}, {"s-empty", std::string()}};
    for (const auto& [id, transcript] : rows)
      c.execute("INSERT INTO session (id, harness, transcript_path, created_at) VALUES (?, 'claude-code', ?, 0)",
                {id, transcript});
  });
  const std::vector<AnyStep> roster{AnyStep::of<V026_SessionPrompts>()};
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because,
            "`session.prompts` does not exist — the count has never been kept here");
  auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
  EXPECT_EQ(receipt.steps[0].tally, Tally({{"rowsSeen", 6},
                                           {"filesPresent", 2},
                                           {"filesMissing", 4},
                                           {"rowsFilled", 1},
                                           {"promptsWritten", 2},
                                           {"promptsBefore", 0}}));
  backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
    EXPECT_EQ(c.column<std::string>("SELECT id || '=' || prompts FROM session ORDER BY id"),
              (std::vector<std::string>{"s-empty=0", "s-gone=0", "s-latin1=0", "s-null=0", "s-silent=0", "s-typed=2"}));
    return 0;
  });
  // Nothing countable is left at zero, so a second plan adopts.
  EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
  TempDir other;
  const auto again = (other / "data.db").string();
  testing::openStore(again, std::nullopt)->write([&](sql::Connection& c) {
    c.execute("CREATE TABLE session (id TEXT PRIMARY KEY, transcript_path TEXT, prompts INTEGER NOT NULL DEFAULT 0)");
    c.execute("INSERT INTO session VALUES ('s-silent', ?, 0), ('s-counted', ?, 5)", {silent, typed});
  });
  EXPECT_EQ(Migrator::plan(again, roster, std::nullopt).steps[0].because,
            "`session.prompts` is filled: of 1 row(s) still at 0, 1 have a readable transcript and none of them holds "
            "a typed prompt");
}

}  // namespace
}  // namespace quorvan::migrations
