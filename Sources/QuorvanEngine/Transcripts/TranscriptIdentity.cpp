#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"

#include "QuorvanFoundations/Instance.h"

namespace quorvan::engine {

const std::string& TranscriptIdentity::pseudoBundlePrefix() {
  // Built by appending: g++ 12 at -O2 reports a false array-bounds error for the
  // concatenation of the two constants.
  static const std::string prefix = [] {
    std::string s(Instance::bundlePrefix);
    s.append(".transcript.");
    return s;
  }();
  return prefix;
}

std::string TranscriptIdentity::pseudoBundle(std::string_view tool) { return pseudoBundlePrefix() + std::string(tool); }

bool TranscriptIdentity::isTranscriptDerived(const std::optional<std::string>& bundleID) {
  return bundleID && bundleID->rfind(pseudoBundlePrefix(), 0) == 0;
}

std::optional<std::string> TranscriptIdentity::tool(std::string_view pseudoBundle) {
  const auto& prefix = pseudoBundlePrefix();
  if (pseudoBundle.size() <= prefix.size() || pseudoBundle.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(pseudoBundle.substr(prefix.size()));
}

}  // namespace quorvan::engine
