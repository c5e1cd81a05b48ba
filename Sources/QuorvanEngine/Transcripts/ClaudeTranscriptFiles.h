// Whole-file readers of a Claude Code transcript, for the gateway's session handling
// and the store migrations: how many prompts the user typed and the conversation key
// (the "uuid" of the first typed prompt's record), and whether the file holds at most
// its first prompt. A typed prompt is a line the Claude line parser reads as a user
// message. None of them throws; each opens and closes its own file handle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "QuorvanEngine/Transcripts/TypedPrompts.h"

namespace quorvan::engine::ClaudeTranscript {

enum class StreamedWalk { unreadable, finished, capped };

// Nothing for an absent or empty path, an unreadable file or one that is not UTF-8.
std::optional<TypedPrompts> typedPrompts(const std::optional<std::string>& path);
// Outer nothing when the file cannot be opened; inner nothing without a typed prompt.
std::optional<std::optional<std::string>> conversation(const std::optional<std::string>& path);
// True for at most one typed prompt and no assistant record in the first 100 KiB.
std::optional<bool> isFirstPrompt(const std::optional<std::string>& path);
// Offers each line (invalid UTF-8 repaired) until `until` answers true or `ceiling`
// bytes were read; a last line without a line feed is offered at the end of the file.
StreamedWalk streamLines(const std::optional<std::string>& path, std::int64_t ceiling,
                         const std::function<bool(const std::string&)>& until);

}  // namespace quorvan::engine::ClaudeTranscript
