#include "QuorvanKit/MCPGatewayName.h"

#include "QuorvanFoundations/Text.h"
#include "QuorvanKit/XPCEndpoint.h"

namespace quorvan::kit::MCPGatewayName {

std::string testPrefix() { return std::string(wire::ClientInstance::bundlePrefix) + ".test."; }

std::string resolve(const std::map<std::string, std::string>& env) {
  const std::string production(XPCEndpoint::machServiceName);
  auto it = env.find(std::string(overrideKey));
  if (it == env.end()) return production;
  std::string value(text::trimmed(it->second));
  const std::string prefix = testPrefix();
  if (value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0) return value;
  return production;
}

}  // namespace quorvan::kit::MCPGatewayName
