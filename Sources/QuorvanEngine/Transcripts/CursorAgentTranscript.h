// CursorAgentTranscript: the reader of the Cursor agent command line's JSON-lines
// chats. Lines carry no time: the caller dates each message. User words are unwrapped
// from "<timestamp>" and "<user_query>" markers and from "[qv-parent:<id>]" tag lines
// (which the agent hook adds to a Task launch's prompt); "[REDACTED]" lines leave
// assistant texts. Helper chats are linked to their parent by that tag and named after
// the Task launch whose prompt equals their first ask. Pure; any thread; never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine::CursorAgentTranscript {

inline constexpr std::string_view tool = "cursor";

std::optional<TranscriptMessage> message(std::string_view line, Instant at);
std::optional<std::string> parent(std::string_view firstLine, std::string_view session);
std::optional<std::string> ask(std::string_view firstLine);
std::optional<std::string> taskName(std::string_view ask, std::string_view parentFile);
std::optional<std::string> taskNameForChild(std::string_view childFirstLine, std::string_view parentFile);

// Exposed for tests.
std::string query(std::string_view text);
std::string untagged(std::string_view text);
std::string unredacted(std::string_view text);
bool isTagID(std::string_view id);

}  // namespace quorvan::engine::CursorAgentTranscript
