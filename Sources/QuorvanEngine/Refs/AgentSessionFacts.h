#pragma once

#include <optional>
#include <string>

namespace quorvan::engine {

struct AgentSessionFacts {
  std::optional<std::string> cwd;
  std::optional<std::string> title;
  std::optional<std::string> locator;
  friend bool operator==(const AgentSessionFacts&, const AgentSessionFacts&) = default;
};

}  // namespace quorvan::engine
