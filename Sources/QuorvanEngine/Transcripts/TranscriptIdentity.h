// TranscriptIdentity: how moments written from AI agents' chat transcripts are named in
// the store. Such a moment carries a pseudo bundle identifier, the product's prefix
// followed by ".transcript." and the tool name, so every reader of stored moments can
// tell it from a screen moment by its bundle identifier alone.
// Constants and pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

struct TranscriptIdentity {
  // "dev.quorvan.quorvan.transcript."
  static const std::string& pseudoBundlePrefix();
  // The prefix followed by the tool name.
  static std::string pseudoBundle(std::string_view tool);
  // True when the bundle identifier is present and begins with the prefix.
  static bool isTranscriptDerived(const std::optional<std::string>& bundleID);
  // The text after the prefix; absent without the prefix or when nothing follows it.
  static std::optional<std::string> tool(std::string_view pseudoBundle);
};

}  // namespace quorvan::engine
