#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine {

std::string_view rawValue(TranscriptRole role) { return role == TranscriptRole::user ? "user" : "assistant"; }
std::string_view label(TranscriptRole role) { return role == TranscriptRole::user ? "User" : "Assistant"; }

std::optional<TranscriptRole> transcriptRole(std::string_view raw) {
  if (raw == "user") return TranscriptRole::user;
  if (raw == "assistant") return TranscriptRole::assistant;
  return std::nullopt;
}

std::optional<std::string> TranscriptMessage::rendered() const {
  if (text.empty()) return std::nullopt;
  std::string out(label(role));
  out += ": ";
  out += text;
  return out;
}

}  // namespace quorvan::engine
