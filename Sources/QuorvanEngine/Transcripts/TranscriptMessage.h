// TranscriptMessage: one utterance of an AI agent's chat, as every transcript reader
// parses it: when it was said, by whom, its text, the files it touched, the sessions
// it continued and the working folder it ran in. A plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

enum class TranscriptRole { user, assistant };

struct TranscriptMessage {
  Instant at;
  TranscriptRole role = TranscriptRole::user;
  std::string text;
  std::vector<std::string> files;
  std::vector<std::string> continues;
  std::optional<std::string> cwd;
  friend bool operator==(const TranscriptMessage&, const TranscriptMessage&) = default;
};

}  // namespace quorvan::engine
