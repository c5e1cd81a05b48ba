#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"

namespace quorvan::engine {

const std::vector<TranscriptTool>& TranscriptExclusions::shipped() {
  // Each tool stands for the apps of the app table that show its sessions.
  static const std::vector<TranscriptTool> table = [] {
    std::vector<TranscriptTool> out{{"cursor", {}}, {"claude", {}}, {"codex", {}}};
    for (const auto& a : AppTable::apps())
      for (auto& row : out)
        if (row.tool == a.tool) row.bundles.push_back(a.id);
    return out;
  }();
  return table;
}

TranscriptExclusions::TranscriptExclusions(std::shared_ptr<const IdentityPolicy> identity,
                                           const std::vector<TranscriptTool>& table)
    : identity_(std::move(identity)) {
  for (const auto& row : table) {
    auto& list = byTool_[row.tool];
    list.insert(list.end(), row.bundles.begin(), row.bundles.end());
  }
}

std::vector<std::string> TranscriptExclusions::bundles(const std::string& tool) const {
  std::vector<std::string> out{TranscriptIdentity::pseudoBundle(tool)};
  if (auto it = byTool_.find(tool); it != byTool_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

Treatment TranscriptExclusions::treatment(const std::string& bundle) const {
  return identity_->identityTreatment(Surface{.bundleID = bundle});
}

bool TranscriptExclusions::silences(const std::string& tool) const {
  for (const auto& b : bundles(tool))
    if (treatment(b) == Treatment::block) return true;
  return false;
}

bool TranscriptExclusions::mintsRows(const std::string& tool) const {
  for (const auto& b : bundles(tool))
    if (treatment(b) != Treatment::full) return false;
  return true;
}

}  // namespace quorvan::engine
