// CoveredSessions: which agent sessions the transcript lane already records, so that
// capture need not keep their screenshots. A tool is covered when the lane is on, the
// tool is one the lane records and (with exclusions) the identity policy keeps every
// application of the tool in full. Immutable; safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::engine {

struct TranscriptExclusions {
  std::shared_ptr<const IdentityPolicy> identity;
  std::map<std::string, std::vector<std::string>> table;  // tool -> application bundle ids
  // Whether the identity policy keeps every application of the tool in full.
  bool allowsTool(const std::string& tool) const;
  // The built-in table of agent tools and their applications.
  static const std::map<std::string, std::vector<std::string>>& shipped();
};

struct CoveredSessions {
  std::set<std::string> tools;
  std::optional<TranscriptExclusions> exclusions;
  bool framesForCoveredSessions = false;
  bool laneEnabled = true;

  std::optional<std::string> coveringTool(const std::vector<std::string>& refs) const;
  static const std::set<std::string>& shippedTools();
};

}  // namespace quorvan::engine
