#include <gtest/gtest.h>

#include <utime.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/AgentTranscriptsLinux/LiveCodexTranscriptSource.h"
#include "QuorvanEngineLive/AgentFiles.h"

namespace quorvan::live {
namespace {

namespace fs = std::filesystem;

constexpr double kNow = 2'000'000'000;
const std::string kUUID = "0a1b2c3d-0000-4000-8000-00000000abcd";

void put(const fs::path& p, const std::string& bytes, double mtime = kNow - 60) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  struct utimbuf t {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ::utime(p.c_str(), &t);
}

std::string meta(const std::string& payload) { return "{\"type\":\"session_meta\",\"payload\":" + payload + "}\n"; }
std::string turn(const std::string& id) {
  return "{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\",\"turn_id\":\"" + id + "\"}}\n";
}

struct CodexHome {
  quorvan::testing::TempDir dir;
  AgentFiles agents = AgentFiles::forHome(dir.path().string());
  fs::path root = agents.codexSessions();
  fs::path day = root / "2025" / "01" / "07";
  LiveCodexTranscriptSource source{root.string(), 172800, [] { return kNow; }};
  const engine::TranscriptFileRef* find(const std::vector<engine::TranscriptFileRef>& v, const std::string& id) {
    for (const auto& r : v) {
      if (r.sessionID == id) return &r;
    }
    return nullptr;
  }
};

TEST(LiveCodexTranscriptSource, ListsRolloutsWithIdsNamesAndExclusions) {
  CodexHome h;
  put(h.day / ("rollout-2025-01-07T10-00-00-" + kUUID + ".jsonl"),
      meta("{\"session_id\":\"other\",\"cwd\":\"/tmp/project\",\"agent_path\":\"/root/reviewer\",\"agent_nickname\":\"scout\"}"));
  put(h.day / "notes.jsonl", meta("{\"id\":\"t-notes\",\"cwd\":\"relative/path\"}"));
  put(h.day / "plain.jsonl", "not json\n");
  put(h.day / "guard.jsonl", meta("{\"id\":\"g\",\"source\":{\"subagent\":{\"other\":\"guardian\"}}}"));
  put(h.root / "latest" / "01" / "07" / "x.jsonl", meta("{\"id\":\"never\"}"));
  put(h.root / "2025" / "01" / "month-level.jsonl", meta("{\"id\":\"never2\"}"));
  put(h.day / "edge.jsonl", meta("{\"id\":\"edge\"}"), kNow - 172800);
  put(h.day / "old.jsonl", meta("{\"id\":\"old\"}"), kNow - 172801);
  // A forked thread: copied turns sort before its own id; its own turn starts at 8192.
  std::string fork = meta("{\"id\":\"t-5\",\"forked_from_id\":\"t-1\"}") + turn("t-2");
  std::string pad = "{\"type\":\"response_item\",\"pad\":\"" + std::string(8192 - fork.size() - 34, 'x') + "\"}\n";
  fork += pad;
  ASSERT_EQ(fork.size(), 8192u);
  put(h.day / "fork.jsonl", fork + turn("t-5") + turn("t-9"));
  put(h.day / "fork-pending.jsonl", meta("{\"id\":\"t-7\",\"forked_from_id\":\"t-1\"}") + turn("t-3"));
  put(h.agents.codexSessionIndex(), "{\"id\":\"t-notes\",\"thread_name\":\"first\"}\n"
                                    "{\"id\":\"t-notes\",\"thread_name\":\" Notes thread \\n\"}\n"
                                    "{\"id\":\"edge\",\"thread_name\":\"   \"}\n");

  auto files = h.source.files();
  auto* named = h.find(files, kUUID);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->cwd, "/tmp/project");
  EXPECT_EQ(named->title, "reviewer · scout");
  auto* notes = h.find(files, "t-notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->cwd, std::nullopt);
  EXPECT_EQ(notes->title, "Notes thread");
  EXPECT_TRUE(h.find(files, "plain"));
  EXPECT_TRUE(h.find(files, "edge"));
  EXPECT_EQ(h.find(files, "edge")->title, std::nullopt);
  for (const char* absent : {"g", "never", "never2", "old", "t-7"}) EXPECT_FALSE(h.find(files, absent)) << absent;
  auto* forked = h.find(files, "t-5");
  ASSERT_TRUE(forked);
  EXPECT_EQ(forked->ownHistoryStart, 8192);
  EXPECT_EQ(files.size(), 5u);

  // The pending fork appears once its own turn is written; the old file is in allFiles.
  put(h.day / "fork-pending.jsonl", meta("{\"id\":\"t-7\",\"forked_from_id\":\"t-1\"}") + turn("t-3") + turn("t-7"));
  EXPECT_TRUE(h.find(h.source.files(), "t-7"));
  EXPECT_TRUE(h.find(h.source.allFiles(), "old"));
  EXPECT_TRUE(h.source.files(std::set<std::string>{"codex"}).empty());
  EXPECT_EQ(LiveCodexTranscriptSource::savedNameAt((h.day / ("rollout-2025-01-07T10-00-00-" + kUUID + ".jsonl")).string()),
            "reviewer · scout");
  EXPECT_EQ(LiveCodexTranscriptSource::savedNameAt((h.day / "plain.jsonl").string()), std::nullopt);
}

TEST(LiveCodexTranscriptSource, SavedNamesAndMetaParsing) {
  using Meta = LiveCodexTranscriptSource::Meta;
  struct Case {
    std::optional<std::string> path, nick, saved;
  };
  for (const auto& c : std::vector<Case>{{"/root/reviewer", "scout", "reviewer · scout"},
                                         {"/root/", "scout", "scout"},
                                         {std::nullopt, std::nullopt, std::nullopt},
                                         {"x/y", std::nullopt, "x/y"}}) {
    Meta m;
    m.agentPath = c.path;
    m.agentNickname = c.nick;
    EXPECT_EQ(m.savedName(), c.saved);
  }
  EXPECT_EQ(LiveCodexTranscriptSource::sessionMeta("{\"type\":\"session_meta\",\"payload\":{\"session_id\":\"\",\"id\":\"x\"}}"),
            std::nullopt);
  EXPECT_EQ(LiveCodexTranscriptSource::sessionMeta("{\"type\":\"other\",\"payload\":{\"id\":\"x\"}}"), std::nullopt);
  auto m = LiveCodexTranscriptSource::sessionMeta(
      "{\"type\":\"session_meta\",\"payload\":{\"id\":\"x\",\"parent_thread_id\":\"p\",\"forked_from_id\":\"\"}}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sessionID, "x");
  EXPECT_EQ(m->parent, "p");
  EXPECT_FALSE(m->copied);
}

TEST(LiveCodexTranscriptSource, FirstLineCapsAndSessionIndexRereads) {
  CodexHome h;
  fs::path a = h.day / "a.jsonl";
  put(a, std::string(100, 'z'));
  EXPECT_EQ(LiveCodexTranscriptSource::firstLine(a.string(), 1'048'576, 65'536), std::string(100, 'z'));
  put(a, std::string(1'048'577, 'z') + "\n");
  EXPECT_EQ(LiveCodexTranscriptSource::firstLine(a.string(), 1'048'576, 65'536), std::nullopt);
  EXPECT_EQ(LiveCodexTranscriptSource::firstLine((h.day / "none").string(), 10, 4), std::nullopt);

  std::string indexPath = h.agents.codexSessionIndex();
  CodexSessionIndex index(indexPath);
  put(indexPath, "{\"id\":\"a\",\"thread_name\":\"A\"}\n", kNow - 100);
  EXPECT_EQ(index.names().at("a"), "A");
  EXPECT_EQ(index.names().size(), 1u);
  EXPECT_EQ(index.reads(), 1);
  put(indexPath, "{\"id\":\"a\",\"thread_name\":\"A\"}\n", kNow - 50);  // touched
  index.names();
  EXPECT_EQ(index.reads(), 2);
  fs::remove(indexPath);
  EXPECT_TRUE(index.names().empty());
}

}  // namespace
}  // namespace quorvan::live
