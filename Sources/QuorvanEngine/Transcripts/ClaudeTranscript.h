// ClaudeTranscript: the reader of Claude Code's JSON-lines transcripts.
//  - message(line): one transcript line -> one user or assistant utterance, or
//    nothing for every other record and for anything malformed. Never throws.
//  - utcInstant: the strict "YYYY-MM-DDTHH:MM:SS[.fff]Z" reader shared by the Claude,
//    Codex, Cursor IDE and Copilot readers; nothing for any other form.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine::ClaudeTranscript {

inline constexpr std::string_view harness = "claude-code";

std::optional<TranscriptMessage> message(std::string_view line);
std::optional<Instant> utcInstant(std::string_view text);
// A user text without the command and reminder envelopes that lead it, trimmed.
std::string strippingEnvelopes(std::string_view text);

}  // namespace quorvan::engine::ClaudeTranscript
