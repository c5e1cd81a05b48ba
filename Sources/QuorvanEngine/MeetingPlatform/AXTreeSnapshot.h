// AXTreeSnapshot: one walk over the accessibility trees of a set of processes, the
// input of the active-speaker badge reading and of meeting diagnosis.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct AXNode {
  std::string path;
  std::string role;
  std::map<std::string, std::string> attributes;  // ascending by name
  friend bool operator==(const AXNode&, const AXNode&) = default;
};

struct AXTreeSnapshot {
  Instant at;
  std::vector<std::int32_t> pids;
  std::vector<AXNode> nodes;  // in walk order
  bool truncated = false;
  std::int64_t redactedNodes = 0;
  friend bool operator==(const AXTreeSnapshot&, const AXTreeSnapshot&) = default;
};

}  // namespace quorvan::engine
