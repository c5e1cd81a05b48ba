#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/CopilotTranscript.h"
#include "QuorvanEngine/Transcripts/CursorTranscript.h"
#include "QuorvanEngine/Transcripts/OpencodeTranscript.h"
#include "QuorvanEngineTests/Transcripts/SQLiteFixtures.h"

namespace quorvan::engine {
namespace {

using namespace testing;
using quorvan::testing::TempDir;

TEST(SQLiteValue, CellReadings) {
  EXPECT_EQ(SQLiteValue::real(3.9).integerValue(), 3);
  EXPECT_EQ(SQLiteValue::real(-3.9).integerValue(), -3);
  EXPECT_EQ(SQLiteValue::real(9.2e18).integerValue(), static_cast<std::int64_t>(9.2e18));
  EXPECT_EQ(SQLiteValue::real(9.21e18).integerValue(), std::nullopt);
  EXPECT_EQ(SQLiteValue::text("5").integerValue(), std::nullopt);
  EXPECT_EQ(SQLiteValue::integer(7).textValue(), std::nullopt);
  EXPECT_TRUE(SQLiteValue::null().isNull());
  EXPECT_FALSE(SQLiteValue::text("").isNull());
  EXPECT_FALSE(SQLiteValue::integer(0).isNull());
  EXPECT_EQ((SQLiteSessionRef{.tool = "cursor", .sessionID = "abc"}.key()), "cursor:abc");
  EXPECT_NE((SQLiteSessionRef{.tool = "c", .sessionID = "a", .title = "x"}), (SQLiteSessionRef{.tool = "c", .sessionID = "a"}));
  EXPECT_EQ(OpencodeTranscript().zeroWatermark(), SQLiteWatermark::unread());
}

TEST(SQLiteFixtureStore, ReadsBlobsAndProbesReadOnly) {
  TempDir dir;
  const auto db = dir / "x.db";
  runSql(db, {"CREATE TABLE t (v BLOB)", "INSERT INTO t VALUES (?)", "INSERT INTO t VALUES (?)"},
         {{}, {sql::Blob{'{', '}'}}, {sql::Blob{0xff, 0xfe}}});
  SqlFileTranscriptStore store("x", db);
  ASSERT_TRUE(store.withDatabase([](SQLiteReadOnlyDatabase& h) {
    auto rows = h.query("SELECT v FROM t ORDER BY rowid", {});
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0][0], SQLiteValue::text("{}"));
    EXPECT_EQ((*rows)[1][0], SQLiteValue::blob("\xff\xfe"));
    EXPECT_EQ(h.query("SELECT v FROM t LIMIT 0", {})->size(), 0u);
    EXPECT_EQ(h.query("SELECT v FROM missing LIMIT 0", {}), std::nullopt);
    EXPECT_EQ(h.query("INSERT INTO t VALUES (1)", {}), std::nullopt);  // read-only
  }));
  EXPECT_FALSE(SqlFileTranscriptStore("x", dir / "absent.db").databasePath());
}


TEST(CursorTranscript, ComposersAndBubbles) {
  TempDir dir;
  const auto db = dir / "state.vscdb";
  runSql(db, {"CREATE TABLE composerHeaders (composerId TEXT, recency INTEGER, value TEXT, createdAt INTEGER, isArchived INTEGER)",
              "CREATE TABLE cursorDiskKV (key TEXT, value BLOB)"});
  auto header = [&](const std::string& id, std::int64_t recency, const std::string& json, std::optional<int> archived) {
    runSql(db, {"INSERT INTO composerHeaders VALUES (?, ?, ?, ?, ?)"},
           {{id, recency, json, recency - 5000, archived ? sql::Value(*archived) : sql::Value(nullptr)}});
  };
  header("c1", 2'000'000, R"({"name":"Fix build","workspaceIdentifier":{"uri":{"path":"/Users/uq/src/app"}}})", std::nullopt);
  header("c2", 1'900'000, R"({"workspaceIdentifier":{"uri":{"fsPath":"/Users/uq/src/app"}},"subagentInfo":{"parentComposerId":""}})", 0);
  header("c3", 1'800'000, R"({"workspaceIdentifier":{"uri":{"path":"src/app","fsPath":"/abs"}}})", 0);
  header("archived", 2'000'000, "{}", 1);
  header("child", 2'000'000, R"({"subagentInfo":{"parentComposerId":"c1"}})", 0);
  header("old", 10, "{}", 0);
  header("bad json", 1'700'000, "not json", 0);

  // c1: 1000 bubbles; the first few carry the interesting shapes.
  std::string spine = R"({"fullConversationHeadersOnly":[)";
  std::vector<std::string> kv;
  std::vector<sql::Arguments> kvArgs;
  for (int i = 0; i < 1000; ++i) {
    spine += std::string(i ? "," : "") + R"({"bubbleId":"b)" + std::to_string(i) + R"("})";
    std::string body = R"({"type":2,"text":"reply )" + std::to_string(i) + R"(","createdAt":"1970-01-01T00:00:10Z"})";
    if (i == 0) body = R"({"type":1,"text":"  fix it\n","timingInfo":{"clientStartTime":1500}})";
    if (i == 1) body = R"({"type":2,"text":"","relevantFiles":["/a/b.txt","rel"],"timingInfo":{"clientStartTime":0}})";
    if (i == 2) body = R"({"type":3,"text":"status"})";
    if (i == 3) body = R"({"text":"no type"})";
    if (i == 4)
      body = R"({"type":2,"toolFormerData":{"name":"read_lines","rawArgs":"{\"paths\":[\"/a\",\"b\",\"/c\"]}","params":"{\"paths\":\"/d\"}"}})";
    kv.push_back("INSERT INTO cursorDiskKV VALUES (?, ?)");
    kvArgs.push_back({"bubbleId:c1:b" + std::to_string(i), sql::Blob(body.begin(), body.end())});
  }
  spine += "]}";
  kv.push_back("INSERT INTO cursorDiskKV VALUES (?, ?)");
  kvArgs.push_back({"composerData:c1", spine});
  kv.push_back("INSERT INTO cursorDiskKV VALUES (?, ?)");
  kvArgs.push_back({"composerData:c2", R"({"fullConversationHeadersOnly":[]})"});
  runSql(db, kv, kvArgs);

  SqlFileTranscriptStore store("cursor", db);
  CursorTranscript cursor;
  store.withDatabase([&](SQLiteReadOnlyDatabase& h) {
    EXPECT_TRUE(cursor.preflight(h));
    auto listed = cursor.sessions(h, 1000);
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& s : *listed) ids.push_back(s.sessionID);
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3", "bad json"}));
    EXPECT_EQ((*listed)[0].title, "Fix build");
    EXPECT_EQ((*listed)[0].cwd, "/Users/uq/src/app");
    EXPECT_DOUBLE_EQ((*listed)[0].lastUpdated, 2000);
    EXPECT_DOUBLE_EQ((*listed)[0].createdAt, 1995);
    EXPECT_EQ((*listed)[1].cwd, "/Users/uq/src/app");
    EXPECT_EQ((*listed)[2].cwd, std::nullopt);
    EXPECT_EQ(cursor.endWatermark(h, (*listed)[1]), SQLiteWatermark::unread());
    EXPECT_EQ(cursor.endWatermark(h, (*listed)[2]), std::nullopt);

    const SQLiteSessionRef& c1 = (*listed)[0];
    EXPECT_EQ(cursor.endWatermark(h, c1), (SQLiteWatermark{0, "b999"}));
    auto first = cursor.rows(h, c1, SQLiteWatermark::unread(), Instant(77));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->reachedEnd);
    EXPECT_EQ(first->watermark, (SQLiteWatermark{0, "b399"}));
    ASSERT_GE(first->messages.size(), 4u);
    EXPECT_EQ(first->messages[0].text, "fix it");
    EXPECT_EQ(first->messages[0].role, TranscriptRole::user);
    EXPECT_EQ(first->messages[0].at, Instant(1.5));
    EXPECT_EQ(first->messages[1].files, std::vector<std::string>{"/a/b.txt"});
    EXPECT_EQ(first->messages[1].at, Instant(77));
    EXPECT_EQ(first->messages[2].files, (std::vector<std::string>{"/a", "/c", "/d"}));
    EXPECT_EQ(first->messages[2].cwd, "/Users/uq/src/app");
    EXPECT_EQ(first->messages.size(), 398u);  // bubbles 2 and 3 give none but count
    auto second = cursor.rows(h, c1, first->watermark, Instant(77));
    auto third = cursor.rows(h, c1, second->watermark, Instant(77));
    EXPECT_TRUE(third->reachedEnd);
    EXPECT_EQ(third->messages.size(), 200u);
    auto gone = cursor.rows(h, c1, SQLiteWatermark{0, "vanished"}, Instant(77));
    EXPECT_EQ(*gone, (SQLiteRowBatch{{}, SQLiteWatermark{0, "b999"}, true, true}));
  });
}

TEST(OpencodeTranscript, SessionsStreamingAndPages) {
  TempDir dir;
  const auto db = dir / "opencode.db";
  runSql(db, {"CREATE TABLE session_v2 (id TEXT, directory TEXT, title TEXT, time_updated INTEGER, time_created INTEGER, parent_id TEXT)",
              "CREATE TABLE session_message (id TEXT, session_id TEXT, type TEXT, seq INTEGER, time_created INTEGER, time_updated INTEGER, data TEXT)"});
  auto session = [&](const std::string& id, std::int64_t updated, const std::string& folder, const std::string& parent) {
    runSql(db, {"INSERT INTO session_v2 VALUES (?, ?, ?, ?, ?, ?)"}, {{id, folder, "", updated, updated - 1000, parent}});
  };
  auto message = [&](const std::string& sid, const std::string& id, const std::string& type, std::int64_t seq,
                     std::int64_t created, const std::string& data) {
    runSql(db, {"INSERT INTO session_message VALUES (?, ?, ?, ?, ?, ?, ?)"}, {{id, sid, type, seq, created, created, data}});
  };
  session("s1", 1'000'000, "/work", "");
  session("empty", 1'500'000, "rel", "s1");
  session("stale", 10, "/x", "");
  const std::int64_t now = 2'000'000'000;  // milliseconds; the poll is at 2,000,000 s
  message("s1", "m1", "user", 1, now - 300'000, R"({"text":"  hello  "})");
  message("s1", "m2", "assistant", 2, now - 300'000,
          R"({"time":{"created":1999700000,"completed":1999710000},"content":[{"type":"tool","text":"x"},{"type":"text","text":"a"},{"type":"text","text":"b "}],"path":{"cwd":"/work/x"}})");
  message("s1", "m3", "user", 3, now - 200'000, R"({"text":"go on"})");
  message("s1", "m4", "assistant", 4, now - 120'000, R"({"time":{"created":1999880000},"content":[{"type":"text","text":"partial"}]})");
  message("s1", "m5", "user", 5, now - 60'000, R"({"text":"after"})");

  SqlFileTranscriptStore store("opencode", db);
  OpencodeTranscript oc;
  store.withDatabase([&](SQLiteReadOnlyDatabase& h) {
    ASSERT_TRUE(oc.preflight(h));
    auto listed = oc.sessions(h, 1000);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].sessionID, "s1");  // its latest message is later than the other's update
    EXPECT_DOUBLE_EQ((*listed)[0].lastUpdated, (now - 60'000) / 1000.0);
    EXPECT_EQ((*listed)[0].revision, 5);
    EXPECT_EQ((*listed)[1].revision, -1);
    EXPECT_EQ((*listed)[1].cwd, std::nullopt);
    EXPECT_EQ((*listed)[1].parent, "s1");
    EXPECT_EQ(oc.endWatermark(h, (*listed)[1]), SQLiteWatermark::unread());
    const auto& s1 = (*listed)[0];
    // Enrolled while m4 streams: the end is the message before it.
    EXPECT_EQ(oc.endWatermark(h, s1), (SQLiteWatermark{now - 200'000, "m3"}));
    auto page = oc.rows(h, s1, SQLiteWatermark::unread(), Instant(now / 1000.0));
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->reachedEnd);
    EXPECT_EQ(page->watermark, (SQLiteWatermark{now - 200'000, "m3"}));
    ASSERT_EQ(page->messages.size(), 3u);
    EXPECT_EQ(page->messages[0].text, "hello");
    EXPECT_EQ(page->messages[1].text, "a\n\nb");
    EXPECT_EQ(page->messages[1].cwd, "/work/x");
    EXPECT_EQ(page->messages[1].at, Instant(1999700));
    // Eleven minutes later the unfinished message is emitted with what it has.
    auto later = oc.rows(h, s1, page->watermark, Instant(now / 1000.0 + 660));
    ASSERT_EQ(later->messages.size(), 2u);
    EXPECT_EQ(later->messages[0].text, "partial");
    EXPECT_TRUE(later->reachedEnd);
  });
}

TEST(OpencodeTranscript, TiesResumeInIdOrderAndFullPagesReadOn) {
  TempDir dir;
  const auto db = dir / "opencode.db";
  runSql(db, {"CREATE TABLE session_v2 (id TEXT, directory TEXT, title TEXT, time_updated INTEGER, time_created INTEGER, parent_id TEXT)",
              "CREATE TABLE session_message (id TEXT, session_id TEXT, type TEXT, seq INTEGER, time_created INTEGER, time_updated INTEGER, data TEXT)"});
  std::vector<std::string> st;
  std::vector<sql::Arguments> args;
  for (int i = 0; i < 500; ++i) {
    st.push_back("INSERT INTO session_message VALUES (?, 's', 'user', ?, 5000, 5000, ?)");
    char id[8];
    std::snprintf(id, sizeof id, "m%03d", i);
    args.push_back({std::string(id), i, R"({"text":"t"})"});
  }
  runSql(db, st, args);
  SqlFileTranscriptStore store("opencode", db);
  OpencodeTranscript oc;
  SQLiteSessionRef s{.tool = "opencode", .sessionID = "s"};
  store.withDatabase([&](SQLiteReadOnlyDatabase& h) {
    auto mid = oc.rows(h, s, SQLiteWatermark{5000, "m249"}, Instant(0));
    EXPECT_EQ(mid->messages.size(), 250u);
    EXPECT_TRUE(mid->reachedEnd);
    auto full = oc.rows(h, s, SQLiteWatermark::unread(), Instant(0));
    EXPECT_EQ(full->messages.size(), 500u);
    EXPECT_FALSE(full->reachedEnd);
    auto none = oc.rows(h, s, full->watermark, Instant(0));
    EXPECT_TRUE(none->messages.empty());
    EXPECT_TRUE(none->reachedEnd);
  });
}

TEST(CopilotTranscript, GateSessionsAndTurns) {
  TempDir dir;
  const auto db = dir / "session-store.db";
  runSql(db, {"CREATE TABLE schema_version (version INTEGER)",
              "CREATE TABLE sessions (id TEXT, cwd TEXT, summary TEXT, updated_at TEXT, created_at TEXT)",
              "CREATE TABLE turns (session_id TEXT, turn_index INTEGER, user_message TEXT, assistant_response TEXT, timestamp TEXT)",
              "INSERT INTO sessions VALUES ('s1', '/repo', 'Port the parser', '2025-03-01 10:00:00', '2025-03-01T09:00:00Z')",
              "INSERT INTO sessions VALUES ('none', '/r', '', 'garbage', NULL)",
              "INSERT INTO sessions VALUES ('fresh', 'rel', NULL, '2025-03-01T11:00:00Z', NULL)",
              "INSERT INTO turns VALUES ('s1', 0, '', 'only the answer', '2025-03-01T10:05:00Z')",
              "INSERT INTO turns VALUES ('s1', 1, '   ', NULL, '2025-03-01 10:04:00 ')"});
  SqlFileTranscriptStore store("copilot", db);
  CopilotTranscript cp;
  struct Gate {
    const char* version;
    bool open;
  };
  for (auto g : {Gate{nullptr, false}, Gate{"0", false}, Gate{"3", true}}) {
    runSql(db, {"DELETE FROM schema_version"});
    if (g.version) runSql(db, {std::string("INSERT INTO schema_version VALUES (") + g.version + ")"});
    store.withDatabase([&](SQLiteReadOnlyDatabase& h) { EXPECT_EQ(cp.preflight(h), g.open) << (g.version ? g.version : "empty"); });
  }
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i)
    many.push_back("INSERT INTO turns VALUES ('big', " + std::to_string(i) + ", 'q', 'a', '2025-03-02T00:00:00Z')");
  many.push_back("INSERT INTO sessions VALUES ('big', '/b', NULL, '2025-03-02T00:00:00Z', NULL)");
  runSql(db, many);
  store.withDatabase([&](SQLiteReadOnlyDatabase& h) {
    auto listed = cp.sessions(h, 0);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].sessionID, "big");
    EXPECT_EQ((*listed)[1].sessionID, "fresh");
    EXPECT_EQ((*listed)[1].revision, -1);
    EXPECT_EQ((*listed)[1].cwd, std::nullopt);
    const auto& s1 = (*listed)[2];
    EXPECT_EQ(s1.lastUpdated, ClaudeTranscript::utcInstant("2025-03-01T10:05:00Z")->seconds);
    EXPECT_EQ(s1.title, "Port the parser");
    EXPECT_EQ(s1.revision, 1);
    EXPECT_EQ(cp.endWatermark(h, (*listed)[1]), (SQLiteWatermark{-1, ""}));
    auto turns = cp.rows(h, s1, cp.zeroWatermark(), Instant(99));
    ASSERT_TRUE(turns);
    ASSERT_EQ(turns->messages.size(), 1u);
    EXPECT_EQ(turns->messages[0].role, TranscriptRole::assistant);
    EXPECT_EQ(turns->watermark, (SQLiteWatermark{1, ""}));
    auto big = (*listed)[0];
    auto first = cp.rows(h, big, cp.zeroWatermark(), Instant(0));
    EXPECT_EQ(first->watermark.time, 199);
    EXPECT_FALSE(first->reachedEnd);
    auto rest = cp.rows(h, big, first->watermark, Instant(0));
    EXPECT_EQ(rest->messages.size(), 100u);
    EXPECT_TRUE(rest->reachedEnd);
  });
  // The 20-character stamp with a space is not rewritten: dated at the capture time.
  EXPECT_EQ(CopilotTranscript::timeStamp(SQLiteValue::text("2025-03-01 10:04:00 ")), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
