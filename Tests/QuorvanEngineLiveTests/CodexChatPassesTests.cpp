#include <gtest/gtest.h>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Refs/Entity.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngineLive/CodexChatPasses.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::live {
namespace {

using namespace quorvan::engine;

Entity chat(const std::string& session, std::optional<std::string> locator = std::nullopt) {
  return Entity{"artifact:codex/" + session, EntityKind::artifact, session, std::string("session"), std::move(locator)};
}

struct PassRig {
  InMemoryDataStore store;
  std::shared_ptr<engine::testing::TableIdentityPolicy> identity = std::make_shared<engine::testing::TableIdentityPolicy>();
  Gate gate{identity, std::make_shared<engine::testing::WordContentPolicy>()};
  TranscriptPassGuard guard;
};

TEST(CodexChatRename, NamesUntitledChatsOnceFromTheIndexOrTheSavedName) {
  PassRig r;
  for (const char* s : {"a", "b", "c", "e"}) r.store.putSessionFacts("codex", s, AgentSessionFacts{}, std::nullopt, Instant(1));
  r.store.fillSessionTitle("codex", "c", "already titled");
  r.store.upsertEntities({chat("a"), chat("b", "/rollouts/b.jsonl"), chat("c"), chat("d"), chat("e")}, {});
  auto names = [] { return std::map<std::string, std::string>{{"a", "Index name"}, {"c", "ignored"}}; };
  auto saved = [](const std::string& path) -> std::optional<std::string> {
    if (path == "/rollouts/b.jsonl") return "reviewer · scout";
    return std::nullopt;
  };
  EXPECT_EQ(CodexChatRename::runOnce(r.store, r.gate, r.guard, names, saved), 2);
  auto facts = r.store.sessionFacts({"session:codex:a", "session:codex:b", "session:codex:c", "session:codex:e"});
  EXPECT_EQ(facts["session:codex:a"].title, "Index name");
  EXPECT_EQ(facts["session:codex:b"].title, "reviewer · scout");
  EXPECT_EQ(facts["session:codex:c"].title, "already titled");
  EXPECT_EQ(facts["session:codex:e"].title, std::nullopt);  // no name anywhere
  std::map<std::string, std::string> entityNames;
  for (const auto& e : r.store.entitiesByKind(EntityKind::artifact)) entityNames[e.id] = e.name;
  EXPECT_EQ(entityNames["artifact:codex/a"], "Index name");
  EXPECT_EQ(entityNames["artifact:codex/c"], "c");
  EXPECT_EQ(r.store.setting(CodexChatRename::settingKey), "true");
  EXPECT_EQ(CodexChatRename::runOnce(r.store, r.gate, r.guard, names, saved), std::nullopt);  // once
}

TEST(CodexChatPasses, RefusedByTheGuardAndMarkedWhenDone) {
  PassRig r;
  r.guard.enabled = false;
  auto none = [] { return std::map<std::string, std::string>{}; };
  auto noSaved = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(CodexChatRename::runOnce(r.store, r.gate, r.guard, none, noSaved), std::nullopt);
  EXPECT_EQ(r.store.setting(CodexChatRename::settingKey), std::nullopt);
  auto source = std::make_shared<engine::testing::FixtureTranscriptSource>();
  TranscriptTailer tailer(source, TranscriptTailer::shippedReadLimit, TranscriptTailer::shippedRereadBytesPerPoll,
                          std::nullopt, [] { return 1000.0; });
  auto noFiles = [] { return std::vector<TranscriptFileRef>{}; };
  EXPECT_EQ(CodexChatReread::runOnce(r.store, r.store, tailer, noFiles, r.guard), std::nullopt);
  r.guard.enabled = true;
  EXPECT_EQ(CodexChatReread::runOnce(r.store, r.store, tailer, noFiles, r.guard), 0);
  EXPECT_EQ(r.store.setting(CodexChatReread::settingKey), "true");
  EXPECT_EQ(CodexChatReread::runOnce(r.store, r.store, tailer, noFiles, r.guard), std::nullopt);
}

// The pass mends only what the store followed and kept no words of, and only from
// where the store's reading stopped: a rollout the store never saw (a new user's history
// from before the install or the agreement) is left to the tailer's enrolment.
TEST(CodexChatReread, HandsBackOnlySeenWordlessChatsFromTheirStoredPosition) {
  PassRig r;
  const std::string bundle = TranscriptIdentity::pseudoBundle("codex");
  const auto transcriptMoment = [&](std::int64_t id, const std::string& session, const std::string& bundleID) {
    Moment m;
    m.id = id;
    m.at = Instant(1000);
    m.app = "Codex";
    m.bundleID = bundleID;
    m.window = WindowID{bundleID, 1};
    m.title = "chat";
    r.store.append(m, std::string("words"), std::nullopt, {}, {}, session);
  };
  auto source = std::make_shared<engine::testing::FixtureTranscriptSource>();
  struct Case {
    const char* session;
    bool stored;      // the store holds a read position for the file
    const char* bundle;  // a moment of the session, of this app (none when empty)
    bool handedBack;
  };
  const std::vector<Case> cases{
      {"seen-no-moments", true, "", true},
      {"seen-screen-moment-only", true, "org.example.Term", true},
      {"seen-with-words", true, "codex", false},
      {"never-seen", false, "", false},
      {"never-seen-with-words", false, "codex", false},
  };
  std::vector<TranscriptPosition> positions;
  std::vector<TranscriptFileRef> files;
  std::int64_t id = 1;
  for (const auto& c : cases) {
    const std::string path = std::string("/rollouts/") + c.session + ".jsonl";
    auto& f = source->add("codex", c.session, path, "history\nafter\n", 1, 1);
    f.listed = false;
    files.push_back(f.ref);
    if (c.stored) positions.push_back(TranscriptPosition{path, TranscriptPosition::fileAt(8, f.inode), 0});
    if (std::string(c.bundle) == "codex") transcriptMoment(id++, c.session, bundle);
    else if (*c.bundle) transcriptMoment(id++, c.session, c.bundle);
  }
  r.store.putTranscriptPositions(positions, {});
  TranscriptTailer tailer(source, TranscriptTailer::shippedReadLimit, TranscriptTailer::shippedRereadBytesPerPoll,
                          std::nullopt, [] { return 1000.0; });
  auto all = [&] { return files; };
  EXPECT_EQ(CodexChatReread::runOnce(r.store, r.store, tailer, all, r.guard), 2);
  std::map<std::string, std::vector<std::string>> read;
  for (const auto& d : tailer.poll()) read[d.file.sessionID] = d.lines;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    if (c.handedBack) {
      EXPECT_EQ(read[c.session], (std::vector<std::string>{"after"}));  // never "history"
    } else {
      EXPECT_EQ(read.count(c.session), 0u);
    }
  }
}

}  // namespace
}  // namespace quorvan::live
