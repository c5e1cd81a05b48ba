// The SQLite lane against databases as they are found on a real disk: one that another
// process keeps writing in WAL mode while the lane polls it read-only, and files of
// the wrong shape or no database at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Transcripts/OpencodeTranscript.h"
#include "QuorvanEngine/Transcripts/SQLiteTranscriptBackend.h"
#include "QuorvanEngineTests/Transcripts/SQLiteFixtures.h"

namespace quorvan::engine {
namespace {

using namespace testing;
using quorvan::testing::TempDir;

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::set<std::string> filesIn(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

const std::vector<std::string> schema{
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE session_v2 (id TEXT, directory TEXT, title TEXT, time_updated INTEGER, time_created INTEGER, parent_id TEXT)",
    "CREATE TABLE session_message (id TEXT, session_id TEXT, type TEXT, seq INTEGER, time_created INTEGER, time_updated INTEGER, data TEXT)"};

TEST(SQLiteLiveWriter, EveryRowOfAConcurrentWalWriterIsReadOnce) {
  TempDir dir;
  const auto db = dir / "opencode.db";
  runSql(db, schema);
  SQLiteTranscriptBackend backend({{std::make_shared<SqlFileTranscriptStore>("opencode", db),
                                    std::make_shared<OpencodeTranscript>()}},
                                  SQLiteTranscriptBackend::shippedEnrollmentWindow, std::nullopt, wallSeconds);
  EXPECT_TRUE(backend.poll().empty());  // before the session exists

  constexpr int kRows = 200;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      auto c = sql::Connection::open(db.string());
      // The lane's reader takes the file's locks now and then, as a tool's own reader
      // would: the writer waits for them instead of failing on a busy machine.
      c->setBusyTimeout(30);
      c->execute("PRAGMA synchronous=OFF");
      const auto ms = [] { return static_cast<std::int64_t>(wallSeconds() * 1000); };
      c->execute("INSERT INTO session_v2 VALUES ('s', '/w', '', ?, ?, '')", {ms(), ms()});
      for (int i = 0; i < kRows; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "m%04d", i);
        c->execute("INSERT INTO session_message VALUES (?, 's', 'user', ?, ?, ?, ?)",
                   {std::string(id), i, ms(), ms(), R"({"text":"row )" + std::to_string(i) + "\"}"});
        c->execute("UPDATE session_v2 SET time_updated = ?", {ms()});
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  std::vector<std::string> seen;
  auto drain = [&] {
    for (auto& d : backend.poll()) {
      for (const auto& m : d.messages) seen.push_back(m.text);
      backend.commit(d.session.key());
    }
  };
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) drain();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 3; ++i) drain();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], "row " + std::to_string(i));
  // Nothing but the writer's own files lies beside the database.
  for (const auto& f : filesIn(dir.path())) EXPECT_TRUE(f.rfind("opencode.db", 0) == 0) << f;
}

TEST(SQLiteLiveWriter, WrongShapesAndCorruptFilesGiveNoMoments) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases{
      {"missing table", [](const auto& p) { runSql(p, {"CREATE TABLE session_v2 (id TEXT)"}); }},
      {"not a database", [](const auto& p) { quorvan::testing::writeFile(p, std::string(8192, 'x')); }},
      {"empty file", [](const auto& p) { quorvan::testing::writeFile(p, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = dir / (std::string(c.name) + ".db");
    c.make(db);
    const auto before = filesIn(dir.path());
    SQLiteTranscriptBackend backend({{std::make_shared<SqlFileTranscriptStore>("opencode", db),
                                      std::make_shared<OpencodeTranscript>()}},
                                    SQLiteTranscriptBackend::shippedEnrollmentWindow, std::nullopt, wallSeconds);
    EXPECT_TRUE(backend.poll().empty());
    EXPECT_EQ(backend.indexQueries(), 0);  // the schema gate closed before any listing
    EXPECT_EQ(filesIn(dir.path()), before);
  }
}

}  // namespace
}  // namespace quorvan::engine
