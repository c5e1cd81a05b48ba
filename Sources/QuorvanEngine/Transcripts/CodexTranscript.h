// CodexTranscript: the reader of the Codex agent's JSON-lines session files. Utterances
// come from "event_msg" records (user and agent messages, completed items); applied
// patches ("patch_apply_end" events, "apply_patch" tool calls) give assistant messages
// that carry only files. Messages never carry continued sessions or a working folder;
// each carries an id made of its time and words, the same in a resumed session's copy.
// Pure; safe from any thread; never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine::CodexTranscript {

std::optional<TranscriptMessage> message(std::string_view line);
// The absolute paths a patch's file headers name, first occurrences, in order.
std::vector<std::string> patchTargets(std::string_view patch);

}  // namespace quorvan::engine::CodexTranscript
