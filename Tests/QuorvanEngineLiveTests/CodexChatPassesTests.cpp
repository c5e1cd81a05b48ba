#include <gtest/gtest.h>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Refs/Entity.h"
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

}  // namespace
}  // namespace quorvan::live
