// V028_SessionConversation on a store of the era before it: a session drawer without the
// conversation column and still carrying `announced_at`, indexed so it cannot be dropped
// in place.
#include <gtest/gtest.h>

#include <fstream>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Migrator.h"
#include "Migrations/Steps/V028_SessionConversation.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

using steps::V028_SessionConversation;
using testing::TempDir;

std::string line(const std::string& type, const std::string& uuid, const std::string& content) {
  return R"({"type":")" + type + R"(","uuid":")" + uuid +
         R"(","timestamp":"2026-03-01T10:00:00.5Z","message":{"content":)" + content + "}}\n";
}

TEST(V028_SessionConversation, FillsEachIdentityOnceAndDropsTheDeadColumnEvenWhenIndexed) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed announced_at: rebuilt" : "dropped in place");
    TempDir dir;
    const auto path = (dir / "data.db").string();
    const auto named = (dir / "named.jsonl").string();
    const auto quiet = (dir / "quiet.jsonl").string();
    std::ofstream(named) << line("assistant", "a-0", R"([{"type":"text","text":"hi"}])")
                         << line("user", "conv-éa1", R"("first prompt")") << line("user", "later", R"("second")");
    std::ofstream(quiet) << line("assistant", "a-1", R"([{"type":"text","text":"hello"}])");
    testing::openStore(path, std::nullopt)->write([&](sql::Connection& c) {
      c.execute("CREATE TABLE session (id TEXT PRIMARY KEY, harness TEXT NOT NULL, scope_active TEXT NOT NULL, "
                "scope_source TEXT NOT NULL, birth_cwd TEXT, transcript_path TEXT, created_at REAL NOT NULL, "
                "last_seen_at REAL NOT NULL, prompts INTEGER NOT NULL DEFAULT 0, announced_at REAL)");
      if (indexed) c.execute("CREATE INDEX session_announced ON session(announced_at)");
      const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
          {"s-named", named}, {"s-quiet", quiet}, {"s-gone", (dir / "gone.jsonl").string()}, {"s-null", std::nullopt}};
      for (const auto& [id, transcript] : rows)
        c.execute("INSERT INTO session (id, harness, scope_active, scope_source, transcript_path, created_at, "
                  "last_seen_at, prompts, announced_at) VALUES (?, 'claude-code', 'none', 'none', ?, 1, 2, 3, 4)",
                  {id, transcript});
    });
    const std::vector<AnyStep> roster{AnyStep::of<V028_SessionConversation>()};
    EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].because,
              "`session.conversation` does not exist — no session here knows which chat it is");
    auto receipt = Migrator::apply(path, (dir / "b").string(), roster, false, std::nullopt, [](const std::string&) {});
    EXPECT_EQ(receipt.steps[0].tally, Tally({{"rowsSeen", 4},
                                             {"filesPresent", 2},
                                             {"filesMissing", 2},
                                             {"filesUnidentified", 1},
                                             {"rowsFilled", 1},
                                             {"charsBefore", 0},
                                             {"headsBefore", 0},
                                             {"charsWritten", 8},
                                             {"headsWritten", 'c'},
                                             {"announcedDropped", 1}}));
    backfill::Corpus::open(path, std::nullopt)->read([](sql::Connection& c) {
      EXPECT_EQ(c.column<std::string>("SELECT id || '=' || COALESCE(conversation, '-') || '/' || prompts FROM session "
                                      "ORDER BY id"),
                (std::vector<std::string>{"s-gone=-/3", "s-named=conv-éa1/3", "s-null=-/3", "s-quiet=-/3"}));
      EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('session') WHERE name = 'announced_at'"),
                0);
      return 0;
    });
    EXPECT_EQ(Migrator::plan(path, roster, std::nullopt).steps[0].disposition, Disposition::applied);
  }
}

}  // namespace
}  // namespace quorvan::migrations
