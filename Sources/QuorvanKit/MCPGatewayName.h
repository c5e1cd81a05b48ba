// MCPGatewayName: the service name the MCP server dials. An environment variable may
// point it at a test gateway, but only at a name under the product's test prefix.
// Pure; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvan::kit::MCPGatewayName {

inline constexpr std::string_view overrideKey = "QUORVAN_MCP_GATEWAY_FOR_TESTS";
// bundlePrefix + ".test."
std::string testPrefix();
std::string resolve(const std::map<std::string, std::string>& env);

}  // namespace quorvan::kit::MCPGatewayName
