// AgentSession: reading the refs and messages of agent sessions.
//  - parseArtifact: (tool, session) of "artifact:<tool>/<session>" (no "#", neither
//    part empty, no "/" in the session);
//  - firstQuestion: the first typed question of a session's messages, one line with
//    its white space collapsed, at most `firstQuestionChars` characters.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine::AgentSession {

struct Artifact {
  std::string tool;
  std::string session;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

inline constexpr std::size_t firstQuestionChars = 80;

std::optional<Artifact> parseArtifact(std::string_view ref);
std::optional<std::string> firstQuestion(const std::vector<TranscriptMessage>& messages);

}  // namespace quorvan::engine::AgentSession
