// AgentSession: the vocabulary by which the system names AI agents' chat sessions:
// tool names, the maps from hook harness and note writer names to tools, the
// "artifact:<tool>/<session>" refs and their parsing, the kind shown for a session
// card, a session's display name and the first question of a transcript.
// Constants and pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Refs/AgentSessionFacts.h"
#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine::AgentSession {

inline constexpr std::string_view sessionKind = "session";
inline constexpr std::string_view sessionSubKind = "session";
inline constexpr std::size_t firstQuestionChars = 80;

// Hook harness name -> tool ("claude-code" -> "claude", ...).
const std::map<std::string, std::string, std::less<>>& toolByHarness();
// MCP client writer name -> tool, compared exactly ("Cursor" and "cursor-vscode" -> "cursor").
const std::map<std::string, std::string, std::less<>>& toolByWriter();

struct ToolSession {
  std::string tool;
  std::string session;
  friend bool operator==(const ToolSession&, const ToolSession&) = default;
};

std::optional<std::string> artifactID(std::string_view harness, std::string_view session);
std::optional<std::string> subagentArtifactID(std::string_view writer, std::string_view subagent);
std::optional<ToolSession> parseArtifact(std::string_view ref);
std::string displayKind(std::string_view kind, const std::optional<std::string>& subKind);
std::string name(std::string_view tool, std::string_view id, const std::optional<AgentSessionFacts>& facts);
// The earliest user message's first non-blank line, words joined by single spaces,
// cut at a word boundary to at most 80 characters.
std::optional<std::string> firstQuestion(const std::vector<TranscriptMessage>& messages);

}  // namespace quorvan::engine::AgentSession
