// TranscriptMessage: one utterance of an AI coding agent's chat, as every transcript
// parser and adapter produces it and the batcher reads it: when it was said, by whom
// (the user or the assistant), its text, the absolute files it touched, the agent
// sessions it continued ("artifact:<tool>/<session>"), the working folder, and the
// agent's own id of the record when it gives one (Claude Code's "uuid", which a resumed
// session's copy of the earlier lines keeps).
// A plain value; safe to copy and read from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

enum class TranscriptRole { user, assistant };

// "user" / "assistant".
std::string_view rawValue(TranscriptRole role);
// "User" / "Assistant".
std::string_view label(TranscriptRole role);
// Exactly "user" or "assistant"; anything else is no role.
std::optional<TranscriptRole> transcriptRole(std::string_view raw);

struct TranscriptMessage {
  Instant at;
  TranscriptRole role = TranscriptRole::user;
  std::string text;  // empty only when the message carries files or continued sessions
  std::vector<std::string> files;
  std::vector<std::string> continues;
  std::optional<std::string> cwd;
  std::optional<std::string> lineID;

  // "<Label>: <text>", or nothing for an empty text.
  std::optional<std::string> rendered() const;

  friend bool operator==(const TranscriptMessage&, const TranscriptMessage&) = default;
};

}  // namespace quorvan::engine
