#include <gtest/gtest.h>

#include <set>

#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Refs/ClaudeSession.h"
#include "QuorvanEngine/Refs/CodexSession.h"
#include "QuorvanEngine/Refs/CursorSession.h"
#include "QuorvanEngine/Refs/CwdSessionCache.h"

using namespace quorvan::engine;

TEST(AgentSessions, RefsKindsAndNames) {
  EXPECT_EQ(AgentSession::artifactID("claude-code", "3f2a"), "artifact:claude/3f2a");
  EXPECT_EQ(AgentSession::artifactID("vim", "1"), std::nullopt);
  EXPECT_EQ(AgentSession::subagentArtifactID("claude-code", "9"), "artifact:claude/agent-9");
  EXPECT_EQ(AgentSession::subagentArtifactID("Cursor", "c1"), "artifact:cursor/c1");
  EXPECT_EQ(AgentSession::subagentArtifactID("cursor", "c1"), std::nullopt);

  EXPECT_EQ(AgentSession::parseArtifact("artifact:claude/agent-9"), (AgentSession::ToolSession{"claude", "agent-9"}));
  for (const char* bad : {"artifact:claude", "artifact:/x", "artifact:claude/", "artifact:a/b/c", "artifact:a/b#1",
                          "project:a/b"})
    EXPECT_EQ(AgentSession::parseArtifact(bad), std::nullopt) << bad;

  EXPECT_EQ(AgentSession::displayKind("artifact", std::string("session")), "session");
  EXPECT_EQ(AgentSession::displayKind("artifact", std::nullopt), "artifact");
  EXPECT_EQ(AgentSession::displayKind("project", std::string("session")), "project");

  EXPECT_EQ(AgentSession::name("claude", "0123456789", AgentSessionFacts{"/code/app/", "", std::nullopt}),
            "claude \xC2\xB7 app");
  EXPECT_EQ(AgentSession::name("claude", "0123456789", AgentSessionFacts{"/", "", std::nullopt}), "claude session 01234567");
  EXPECT_EQ(AgentSession::name("codex", "ab", AgentSessionFacts{"/x", "  ", std::nullopt}), "  ");
  EXPECT_EQ(AgentSession::name("codex", "ab", std::nullopt), "codex session ab");
}

TEST(AgentSessions, FirstQuestion) {
  auto msg = [](double at, TranscriptRole role, std::string text) {
    TranscriptMessage m;
    m.at.seconds = at;
    m.role = role;
    m.text = std::move(text);
    return m;
  };
  using R = TranscriptRole;
  EXPECT_EQ(AgentSession::firstQuestion({}), std::nullopt);
  EXPECT_EQ(AgentSession::firstQuestion({msg(1, R::assistant, "hi")}), std::nullopt);
  EXPECT_EQ(AgentSession::firstQuestion({msg(5, R::user, "later"), msg(1, R::assistant, "a"), msg(2, R::user, " \n\t"),
                                         msg(3, R::user, "\n\n  fix \t the   build\nsecond line")}),
            "fix the build");
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "abcde ";
  auto q = AgentSession::firstQuestion({msg(1, R::user, thirty)});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->size(), 77u);  // 13 whole words
  EXPECT_EQ(AgentSession::firstQuestion({msg(1, R::user, std::string(100, 'x') + " y")}), std::string(80, 'x'));
}

TEST(SessionFiles, ClaudeHeads) {
  const char* head =
      "{\"type\":\"summary\",\"cwd\":\"relative/dir\",\"sessionId\":\"\"}\n"
      "\n"
      "{\"type\":\"user\",\"sessionId\":\"abc-1\",\"customTitle\":\"not a title line\"}\n"
      "{\"type\":\"user\",\"cwd\":\"/Users/dev/app\"}\n"
      "{\"type\":\"custom-title\",\"customTitle\":\"** ] Release plan\"}\n"
      "{\"type\":\"custom-title\",\"customTitle\":\"***\"}\n"
      "{\"type\":\"custom-title\",\"customTitle\":\"cut off";
  EXPECT_EQ(ClaudeSession::sessionID(head), "abc-1");
  EXPECT_EQ(ClaudeSession::cwd(head), "/Users/dev/app");
  EXPECT_EQ(ClaudeSession::title(head), "] Release plan");
  EXPECT_EQ(ClaudeSession::title("{\"type\":\"custom-title\",\"customTitle\":\"A\"}\n"
                                 "{\"type\":\"custom-title\",\"customTitle\":\"B*\"}"),
            "B*");
  EXPECT_EQ(ClaudeSession::sessionID("{\"x\":1}"), std::nullopt);
  EXPECT_EQ(ClaudeSession::projectSlug("/Users/dev/my.app"), "-Users-dev-my-app");
  EXPECT_EQ(ClaudeSession::projectSlug("/home/zoë/проект_1"), "-home-zoë-проект-1");
}

TEST(SessionFiles, CodexAndCursorNames) {
  const std::string uuid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  EXPECT_EQ(CodexSession::sessionIDInFilename("rollout-2025-01-02T03-04-05-" + uuid + ".jsonl"), uuid);
  EXPECT_EQ(CodexSession::sessionIDInFilename("rollout-" + uuid + ".jsonl"), std::nullopt);
  EXPECT_EQ(CodexSession::sessionIDInFilename("rollout-x-0199a1b-2c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl"), std::nullopt);
  EXPECT_EQ(CodexSession::sessionIDInFilename("rollout-.jsonl"), std::nullopt);
  EXPECT_EQ(CursorSession::sessionIDInFilename(uuid + ".jsonl"), uuid);
  EXPECT_EQ(CursorSession::sessionIDInFilename(uuid + ".json"), std::nullopt);

  const char* codex =
      "{\"type\":\"event\",\"cwd\":\"/nope\"}\n"
      "{\"type\":\"session_meta\",\"payload\":{\"id\":\"s-1\"}}\n"
      "{\"type\":\"session_meta\",\"payload\":{\"id\":\"s-2\",\"cwd\":\"/later\"}}\n";
  EXPECT_EQ(CodexSession::sessionID(codex), "s-1");
  EXPECT_EQ(CodexSession::cwd(codex), std::nullopt);
  EXPECT_EQ(CodexSession::cwd("{\"type\":\"session_meta\",\"cwd\":\"~/x\"}"), std::nullopt);
  EXPECT_EQ(CodexSession::cwd("{\"type\":\"session_meta\",\"cwd\":\"/w\"}"), "/w");
}

TEST(SessionFiles, CursorProjectFolders) {
  std::set<std::string> dirs{"/Users", "/Users/dev", "/Users/dev/my-app"};
  int tests = 0;
  auto isDir = [&](const std::string& p) {
    ++tests;
    return dirs.count(p) > 0;
  };
  EXPECT_EQ(CursorSession::projectDir("Users-dev-my-app", isDir), "/Users/dev/my-app");
  dirs.insert({"/Users/dev/my", "/Users/dev/my/app"});
  EXPECT_EQ(CursorSession::projectDir("Users-dev-my-app", isDir), std::nullopt);
  EXPECT_EQ(CursorSession::projectDir("-Users-dev", isDir), std::nullopt);
  // Many dashes under folders that all exist: gives up past 64 candidates.
  auto everything = [](const std::string&) { return true; };
  EXPECT_EQ(CursorSession::projectDir("a-b-c-d-e-f-g-h-i", everything), std::nullopt);
}

TEST(CwdSessionCache, FreshnessAndGuardFolder) {
  CwdSessionCache cache(100);
  int searches = 0;
  std::optional<std::string> answer;
  auto resolve = [&] {
    ++searches;
    return answer;
  };
  std::optional<Instant> mtime = Instant{50};
  auto dirMtime = [&](const std::string&) { return mtime; };
  auto at = [](double s) { return Instant{s}; };

  EXPECT_EQ(cache.session("/w", "/g", at(1000), dirMtime, resolve), std::nullopt);
  EXPECT_EQ(searches, 1);
  answer = "s1";
  EXPECT_EQ(cache.session("/w", "/g", at(1099), dirMtime, resolve), std::nullopt);  // remembered "none"
  EXPECT_EQ(cache.session("/w", "/g", at(900), dirMtime, resolve), std::nullopt);   // earlier is fresh
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(cache.session("/w", "/g", at(1100), dirMtime, resolve), "s1");  // exactly freshWithin
  EXPECT_EQ(searches, 2);
  mtime = Instant{51};
  EXPECT_EQ(cache.session("/w", "/g", at(1101), dirMtime, resolve), "s1");
  EXPECT_EQ(searches, 3);
  mtime = std::nullopt;
  cache.session("/w", "/g", at(1102), dirMtime, resolve);
  EXPECT_EQ(searches, 4);
  cache.session("/w", "/other", at(1103), dirMtime, resolve);
  EXPECT_EQ(searches, 5);
  cache.session("/w", "/other", at(1104), dirMtime, resolve);
  EXPECT_EQ(searches, 5);
}
