#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/AgentTranscriptsLinux/LiveTranscriptSource.h"
#include "QuorvanEngineLive/AgentFiles.h"

namespace quorvan::live {
namespace {

namespace fs = std::filesystem;

constexpr double kSourceNow = 2'000'000'000;
constexpr const char* kSourceUUID = "0a1b2c3d-0000-4000-8000-00000000abcd";

void putTranscriptFile(const fs::path& p, const std::string& bytes, double mtime = kSourceNow - 3600) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  struct utimbuf t {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ::utime(p.c_str(), &t);
}

struct ClaudeHome {
  quorvan::testing::TempDir dir;
  AgentFiles agents = AgentFiles::forHome(dir.path().string());
  fs::path root = agents.claudeProjects();
  LiveTranscriptSource source{root.string(), 172800, [] { return kSourceNow; }};
};

const engine::TranscriptFileRef* find(const std::vector<engine::TranscriptFileRef>& v, const std::string& id) {
  for (const auto& r : v) {
    if (r.sessionID == id) return &r;
  }
  return nullptr;
}

TEST(LiveTranscriptSource, ListsSessionsAndSubagentsFromTheLayout) {
  ClaudeHome h;
  fs::path p = h.root / "-home-me-proj";
  putTranscriptFile(p / (std::string(kSourceUUID) + ".jsonl"), "{}\n");
  putTranscriptFile(p / "notes.jsonl", "{\"type\":\"user\",\"sessionId\":\"s-42\"}\n");
  putTranscriptFile(p / "plain.jsonl", "{\"type\":\"user\"}\n");
  putTranscriptFile(p / "agent-.jsonl", "{}\n");
  fs::path sub = p / "S1-not-uuid";  // not a session folder: never entered
  putTranscriptFile(sub / "subagents" / "agent-aa.jsonl", "{}\n");
  fs::path s = p / "11111111-2222-3333-4444-555555555555" / "subagents";
  putTranscriptFile(s / "agent-a1b2.jsonl", "{}\n");
  putTranscriptFile(s / "agent-a1b2.meta.json", "{\"description\":\"  Explore the repo\\n\",\"parentAgentId\":\"c3\"}");
  putTranscriptFile(s / "agent-ff00.jsonl", "{}\n");
  putTranscriptFile(s / "agent-xyz.jsonl", "{}\n");
  putTranscriptFile(s / "other" / "agent-a1.jsonl", "{}\n");
  putTranscriptFile(s / "workflows" / "W" / "agent-ff.jsonl", "{}\n");
  putTranscriptFile(p / "old.jsonl", "{}\n", kSourceNow - 172801);
  putTranscriptFile(p / "edge.jsonl", "{}\n", kSourceNow - 172800);

  auto files = h.source.files();
  ASSERT_EQ(files.size(), 8u);
  auto* uuid = find(files, kSourceUUID);
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->tool, "claude");
  EXPECT_EQ(uuid->parent, std::nullopt);
  EXPECT_EQ(uuid->title, std::nullopt);
  EXPECT_EQ(uuid->ownHistoryStart, 0);
  EXPECT_TRUE(find(files, "s-42"));
  EXPECT_TRUE(find(files, "plain"));
  EXPECT_TRUE(find(files, "agent-"));
  EXPECT_TRUE(find(files, "edge"));
  EXPECT_FALSE(find(files, "old"));
  auto* a = find(files, "agent-a1b2");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->parent, "agent-c3");
  EXPECT_EQ(a->title, "Explore the repo");
  auto* b = find(files, "agent-ff00");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->parent, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(b->title, std::nullopt);
  auto* w = find(files, "agent-ff");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->parent, "11111111-2222-3333-4444-555555555555");
  EXPECT_FALSE(find(files, "agent-xyz"));
  EXPECT_FALSE(find(files, "agent-a1"));
  EXPECT_FALSE(find(files, "agent-aa"));

  // A record written later shows at the next listing; the id is kept per path.
  putTranscriptFile(s / "agent-ff00.meta.json", "{\"description\":\"Later\"}");
  putTranscriptFile(p / "notes.jsonl", "{\"sessionId\":\"changed\"}\n");
  files = h.source.files();
  ASSERT_TRUE(find(files, "agent-ff00"));
  EXPECT_EQ(find(files, "agent-ff00")->title, "Later");
  EXPECT_TRUE(find(files, "s-42"));

  // Skipping the tool lists nothing.
  EXPECT_TRUE(h.source.files(std::set<std::string>{"claude"}).empty());

  auto metas = h.source.subagentMetas({"agent-a1b2", "agent-ff00", "agent-none"});
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas["agent-a1b2"].parentSession, "agent-c3");
  EXPECT_TRUE(h.source.subagentMetas({}).empty());
}

TEST(LiveTranscriptSource, MissingRootGivesNothingAndReadsAreBounded) {
  ClaudeHome h;
  EXPECT_TRUE(h.source.files().empty());
  fs::path f = h.root / "p" / "x.jsonl";
  putTranscriptFile(f, "hello world");
  struct Case {
    std::int64_t offset, limit;
    std::optional<std::string> bytes;
  };
  for (const auto& c : std::vector<Case>{{-5, 5, "hello"}, {6, 100, "world"}, {11, 10, ""}, {50, 10, ""}, {0, 0, ""}}) {
    EXPECT_EQ(h.source.read(f.string(), c.offset, c.limit), c.bytes) << c.offset;
  }
  EXPECT_EQ(h.source.read((h.root / "missing.jsonl").string(), 0, 10), std::nullopt);
  auto st = h.source.stamp(f.string());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 11);
  EXPECT_EQ(st->mtimeSec, static_cast<std::int64_t>(kSourceNow - 3600));
  EXPECT_EQ(h.source.stamp((h.root / "missing").string()), std::nullopt);
}

// What a run leaves in its transcripts folder is read only where it lies: a link out of
// the projects folder (to a credentials file, or a whole folder elsewhere) is never
// enrolled or read, while a link that stays inside it is.
TEST(LiveTranscriptSource, NeverFollowsALinkOutOfItsFolder) {
  ClaudeHome h;
  const fs::path run = h.root / "-tmp-quorvan-run-R1";
  putTranscriptFile(run / "kept.jsonl", "{}\n");
  putTranscriptFile(h.dir / ".aws" / "credentials", "[default]\naws_secret_access_key = k\n");
  putTranscriptFile(h.dir / "elsewhere" / "inside.jsonl", "{}\n");
  fs::create_symlink(h.dir / ".aws" / "credentials", run / "creds.jsonl");
  fs::create_symlink(h.dir / "elsewhere", h.root / "-linked-folder");
  fs::create_symlink(run / "kept.jsonl", run / "alias.jsonl");
  const auto files = h.source.files();
  const struct {
    const char* id;
    bool enrolled;
  } cases[] = {{"kept", true}, {"alias", true}, {"creds", false}, {"inside", false}};
  for (const auto& c : cases) EXPECT_EQ(find(files, c.id) != nullptr, c.enrolled) << c.id;
  EXPECT_EQ(h.source.read((run / "creds.jsonl").string(), 0, 100), std::nullopt);
  EXPECT_EQ(h.source.read((run / "kept.jsonl").string(), 0, 100), std::optional<std::string>("{}\n"));
}

// A mod run's transcripts folder goes once all it holds has been read to its end and it
// has been quiet for a while; one not read to its end, one changed lately, and the
// user's own projects stay.
TEST(LiveTranscriptSource, RemovesAModRunsFolderOnceItsTranscriptsAreRead) {
  ClaudeHome h;
  h.source.removeWhenRead("-tmp-quorvan-run-", 3600);
  const struct {
    const char* folder;
    double changed;  // seconds before now
    bool readToEnd;
    bool removed;
  } cases[] = {
      {"-tmp-quorvan-run-A", 7200, true, true},
      {"-tmp-quorvan-run-B", 7200, false, false},
      {"-tmp-quorvan-run-C", 60, true, false},
      {"-home-me-proj", 7200, true, false},
  };
  for (const auto& c : cases) putTranscriptFile(h.root / c.folder / "s.jsonl", "{}\n{}\n", kSourceNow - c.changed);
  // A second transcript in A, read to its end too; B's read only part way.
  putTranscriptFile(h.root / "-tmp-quorvan-run-A" / "t.jsonl", "{}\n", kSourceNow - 7200);
  ASSERT_EQ(h.source.files().size(), 5u);
  for (const auto& c : cases) {
    const std::string path = (h.root / c.folder / "s.jsonl").string();
    const auto got = h.source.read(path, 0, c.readToEnd ? 100 : 3);
    EXPECT_EQ(got, std::optional<std::string>(c.readToEnd ? "{}\n{}\n" : "{}\n"));
  }
  EXPECT_TRUE(h.source.read((h.root / "-tmp-quorvan-run-A" / "t.jsonl").string(), 0, 100));
  const auto files = h.source.files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(fs::exists(h.root / c.folder), !c.removed);
  }
  EXPECT_EQ(files.size(), 3u);
}

TEST(LiveTranscriptSource, UUIDShapes) {
  struct Case {
    std::string text;
    bool uuid;
  };
  for (const auto& c : std::vector<Case>{{kSourceUUID, true},
                                         {"0A1B2C3D-0000-4000-8000-00000000ABCD", true},
                                         {"0a1b2c3d-0000-4000-8000-00000000abc", false},
                                         {"0a1b2c3d-0000-4000-8000-00000000abcd-", false},
                                         {"0a1b2c3d--4000-8000-00000000abcd", false},
                                         {"0a1b2c3g-0000-4000-8000-00000000abcd", false},
                                         {"", false}}) {
    EXPECT_EQ(LiveTranscriptSource::isUUIDShaped(c.text), c.uuid) << c.text;
  }
}

}  // namespace
}  // namespace quorvan::live
