#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscriptFiles.h"
#include "QuorvanEngine/Transcripts/CoveredSessions.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::engine {
namespace {

using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

const std::string toolResult =
    R"({"type":"user","uuid":"u0","timestamp":"2026-01-01T00:00:00Z","message":{"content":[{"type":"tool_result","content":"x"}]}})" "\n";
std::string typed(const std::string& uuid) {
  return R"({"type":"user","uuid":")" + uuid + R"(","timestamp":"2026-01-01T00:00:01Z","message":{"content":"typed"}})" "\n";
}
const std::string reasoningOnly =
    R"({"type":"assistant","timestamp":"2026-01-01T00:00:02Z","message":{"content":[{"type":"thinking"}]}})" "\n";
const std::string otherRecord = R"({"type":"summary","summary":"x"})" "\n";

TEST(ClaudeTranscriptFiles, TypedPromptsConversationAndFirstPrompt) {
  TempDir dir;
  auto file = [&](const std::string& name, const std::string& bytes) {
    writeFile(dir / name, bytes);
    return std::optional<std::string>((dir / name).string());
  };
  for (auto p : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>((dir / "missing").string())}) {
    EXPECT_EQ(ClaudeTranscript::typedPrompts(p), std::nullopt);
    EXPECT_EQ(ClaudeTranscript::conversation(p), std::nullopt);
    EXPECT_EQ(ClaudeTranscript::isFirstPrompt(p), std::nullopt);
  }
  auto mixed = file("mixed", toolResult + typed("u1"));
  EXPECT_EQ(ClaudeTranscript::typedPrompts(mixed), (TypedPrompts{1, "u1"}));
  EXPECT_EQ(ClaudeTranscript::conversation(mixed), std::optional<std::optional<std::string>>("u1"));

  struct Case {
    const char* name;
    std::string bytes;
    bool first;
  };
  const std::vector<Case> cases{
      {"two prompts", typed("a") + typed("b"), false},
      {"prompt then assistant", typed("a") + reasoningOnly, false},
      {"prompt and other record", typed("a") + otherRecord, true},
      {"empty file", "", true},
      {"past the ceiling", std::string(102400, ' ') + "\n" + typed("a"), false},
      {"exactly the ceiling", typed("a") + std::string(102400 - typed("a").size(), ' '), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ClaudeTranscript::isFirstPrompt(file(c.name, c.bytes)), c.first) << c.name;

  auto noNewline = file("tail", otherRecord + typed("last").substr(0, typed("last").size() - 1));
  EXPECT_EQ(ClaudeTranscript::conversation(noNewline), std::optional<std::optional<std::string>>("last"));
  EXPECT_EQ(ClaudeTranscript::conversation(file("none", otherRecord)), std::make_optional(std::optional<std::string>()));
  auto broken = file("broken", "\xff\xfe\n" + typed("x"));
  EXPECT_EQ(ClaudeTranscript::typedPrompts(broken), std::nullopt);
  EXPECT_EQ(ClaudeTranscript::conversation(broken), std::optional<std::optional<std::string>>("x"));
  EXPECT_EQ(ClaudeTranscript::typedPrompts(file("blank", "")), (TypedPrompts{0, std::nullopt}));
}

TEST(CoveredSessions, FirstSessionRefDecides) {
  EXPECT_EQ(CoveredSessions::shippedTools(), (std::set<std::string>{"claude", "codex", "cursor", "opencode", "copilot"}));
  auto policy = std::make_shared<testing::TableIdentityPolicy>();
  CoveredSessions covered{CoveredSessions::shippedTools(), TranscriptExclusions(policy, TranscriptExclusions::shipped()),
                          false, true};
  struct Case {
    std::vector<std::string> refs;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases{
      {{"project:x", "session:codex:c1"}, "codex"},
      {{"session:gemini:g", "session:claude:s"}, std::nullopt},
      {{"session:claude:", "session::s", "session:claude", "session:cursor:k"}, "cursor"},
      {{"session:claude:a:b"}, "claude"},
      {{"file:/x"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(covered.coveringTool(c.refs), c.want) << c.refs.front();
  EXPECT_TRUE(covered.suppressesFrame({"session:codex:c1"}));
  policy->verdicts["cursor"] = Treatment::titleOnly;
  EXPECT_EQ(covered.coveringTool({"session:cursor:k"}), std::nullopt);
  EXPECT_EQ(covered.coveringTool({"session:opencode:o"}), "opencode");  // no application in the table
  covered.framesForCoveredSessions = true;
  EXPECT_FALSE(covered.suppressesFrame({"session:codex:c1"}));
  covered.laneEnabled = false;
  EXPECT_EQ(covered.coveringTool({"session:codex:c1"}), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
