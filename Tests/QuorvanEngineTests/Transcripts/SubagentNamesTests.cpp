#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/ClaudeSubagentNames.h"
#include "QuorvanEngine/Transcripts/CursorSubagentNames.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngineTests/Data/FakeStore.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::engine {
namespace {

using namespace testing;

// The in-memory store behind the calls these repairs make, failing on chosen calls.
class FlakyNamesStore : public FakeDataStore {
 public:
  InMemoryDataStore inner;
  int titleFills = 0;
  int failTitleFill = -1;  // the 1-based fill that throws
  std::set<std::string> failEntityFor;
  std::optional<std::string> setting(const std::string& k) override { return inner.setting(k); }
  void putSetting(const std::string& k, const std::string& v) override { inner.putSetting(k, v); }
  std::vector<Entity> entitiesByKind(EntityKind k) override { return inner.entitiesByKind(k); }
  std::optional<Entity> entity(const std::string& id) override {
    if (failEntityFor.count(id)) throw std::runtime_error("disk I/O error");
    return inner.entity(id);
  }
  void upsertEntity(const Entity& e) override { inner.upsertEntity(e); }
  void upsertEntities(const std::vector<Entity>& es, const std::vector<EntityLink>& ls) override { inner.upsertEntities(es, ls); }
  std::map<std::string, AgentSessionFacts> sessionFacts(const std::vector<std::string>& refs) override {
    return inner.sessionFacts(refs);
  }
  void fillSessionTitle(const std::string& t, const std::string& s, const std::string& title) override {
    if (++titleFills == failTitleFill) throw std::runtime_error("disk full");
    inner.fillSessionTitle(t, s, title);
  }
  void renameSessionTitle(const std::string& t, const std::string& s, const std::string& title) override {
    inner.renameSessionTitle(t, s, title);
  }
};

Entity chat(const std::string& tool, const std::string& session, const std::string& name) {
  return Entity{"artifact:" + tool + "/" + session, EntityKind::artifact, name, "session", "/loc/" + session};
}

Gate openGate(std::shared_ptr<TableIdentityPolicy>& identity, std::shared_ptr<WordContentPolicy>& content) {
  identity = std::make_shared<TableIdentityPolicy>();
  content = std::make_shared<WordContentPolicy>();
  return Gate{identity, content};
}

TEST(ClaudeSubagentMeta, Parses) {
  EXPECT_EQ(ClaudeSubagentMeta::parse(R"({"description":"  Find the bug \n","parentAgentId":"a1b2"})"),
            (ClaudeSubagentMeta{"Find the bug", "agent-a1b2"}));
  EXPECT_EQ(ClaudeSubagentMeta::parse(R"({"description":"   ","parentAgentId":""})"), (ClaudeSubagentMeta{}));
  EXPECT_EQ(ClaudeSubagentMeta::parse(R"({"description":5,"parentAgentId":7})"), (ClaudeSubagentMeta{}));
  EXPECT_EQ(ClaudeSubagentMeta::parse("not json"), std::nullopt);
  EXPECT_EQ(ClaudeSubagentMeta::parse("[1]"), std::nullopt);
}

TEST(ClaudeSubagentNames, RenamesUntitledChatsOnce) {
  std::shared_ptr<TableIdentityPolicy> identity;
  std::shared_ptr<WordContentPolicy> content;
  Gate gate = openGate(identity, content);
  content->words = {"secret"};
  FlakyNamesStore store;
  for (auto* s : {"agent-1", "agent-2", "agent-3", "agent-titled"}) {
    store.inner.upsertEntity(chat("claude", s, "untitled"));
    store.inner.putSessionFacts("claude", s, AgentSessionFacts{}, std::nullopt, Instant(1));
  }
  store.inner.fillSessionTitle("claude", "agent-titled", "Has one");
  store.inner.upsertEntity(chat("claude", "agent-norow", "untitled"));
  store.inner.upsertEntity(chat("claude", "main", "main"));
  store.inner.upsertEntity(chat("codex", "agent-9", "codex"));
  std::set<std::string> asked;
  auto metas = [&](const std::set<std::string>& ids) {
    asked = ids;
    return std::map<std::string, ClaudeSubagentMeta>{{"agent-1", {"Reviewer", std::nullopt}},
                                                     {"agent-2", {"secret plan", std::nullopt}},
                                                     {"agent-titled", {"Other", std::nullopt}}};
  };
  store.inner.putSetting(std::string(ClaudeSubagentNames::doneKey), "TRUE");  // not the marker
  EXPECT_EQ(ClaudeSubagentNames::renameOnce(store, gate, metas), 1);
  EXPECT_EQ(asked, (std::set<std::string>{"agent-1", "agent-2", "agent-3"}));
  EXPECT_EQ(store.inner.entity("artifact:claude/agent-1")->name, "Reviewer");
  EXPECT_EQ(store.inner.entity("artifact:claude/agent-1")->locator, "/loc/agent-1");
  EXPECT_EQ(store.inner.entity("artifact:claude/agent-2")->name, "untitled");
  EXPECT_EQ(store.inner.entity("artifact:claude/agent-titled")->name, "untitled");
  EXPECT_EQ(store.inner.sessionFacts({"session:claude:agent-1"}).begin()->second.title, "Reviewer");
  EXPECT_EQ(store.inner.setting(std::string(ClaudeSubagentNames::doneKey)), "true");
  EXPECT_EQ(ClaudeSubagentNames::renameOnce(store, gate, metas), std::nullopt);
}

TEST(ClaudeSubagentNames, AStoreErrorLeavesTheMarkerUnset) {
  std::shared_ptr<TableIdentityPolicy> identity;
  std::shared_ptr<WordContentPolicy> content;
  Gate gate = openGate(identity, content);
  FlakyNamesStore store;
  for (auto* s : {"agent-1", "agent-2"}) {
    store.inner.upsertEntity(chat("claude", s, "untitled"));
    store.inner.putSessionFacts("claude", s, AgentSessionFacts{}, std::nullopt, Instant(1));
  }
  store.failTitleFill = 2;
  auto metas = [](const std::set<std::string>&) {
    return std::map<std::string, ClaudeSubagentMeta>{{"agent-1", {"One", std::nullopt}}, {"agent-2", {"Two", std::nullopt}}};
  };
  EXPECT_EQ(ClaudeSubagentNames::renameOnce(store, gate, metas), std::nullopt);
  EXPECT_EQ(store.inner.setting(std::string(ClaudeSubagentNames::doneKey)), std::nullopt);
  EXPECT_EQ(store.inner.sessionFacts({"session:claude:agent-1"}).begin()->second.title, "One");
  EXPECT_EQ(store.inner.entity("artifact:claude/agent-1")->name, "untitled");
}

TEST(CursorSubagentNames, RenamesSettlesAndRetries) {
  std::shared_ptr<TableIdentityPolicy> identity;
  std::shared_ptr<WordContentPolicy> content;
  CursorSubagentNames names(openGate(identity, content));
  content->words = {"secret"};
  FlakyNamesStore store;
  store.inner.putSessionFacts("cursor", "h1", AgentSessionFacts{}, std::nullopt, Instant(1));
  store.inner.upsertEntity(chat("cursor", "h1", "old"));
  store.inner.putSessionFacts("cursor", "h2", AgentSessionFacts{.title = "Same"}, std::nullopt, Instant(1));
  store.inner.upsertEntity(chat("cursor", "h2", "different"));
  store.inner.putSessionFacts("cursor", "h4", AgentSessionFacts{}, std::nullopt, Instant(1));
  store.failEntityFor = {"artifact:cursor/h4"};
  const std::map<std::string, std::string> table{
      {"h0", "secret"}, {"h1", "Reviewer"}, {"h2", "Same"}, {"h3", "No row"}, {"h4", "Fails"}};
  names.apply(table, store);
  EXPECT_EQ(names.settled(), (std::set<std::string>{"h0", "h1", "h2"}));
  EXPECT_EQ(store.inner.sessionFacts({"session:cursor:h1"}).begin()->second.title, "Reviewer");
  EXPECT_EQ(store.inner.entity("artifact:cursor/h1")->name, "Reviewer");
  EXPECT_EQ(store.inner.entity("artifact:cursor/h2")->name, "Same");
  store.failEntityFor.clear();
  store.inner.upsertEntity(chat("cursor", "h4", "x"));
  names.apply({{"h1", "Reviewer"}, {"h4", "Fails"}}, store);
  EXPECT_EQ(names.settled(), (std::set<std::string>{"h1", "h4"}));
}

}  // namespace
}  // namespace quorvan::engine
