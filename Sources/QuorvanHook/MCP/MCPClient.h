// The hook's one-shot MCP conversation with a fresh quorvan-mcp child per tool call:
// initialize and tools/call written at once as newline-delimited JSON-RPC 2.0, input
// closed, the answer with id 2 picked out of what the child printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "QuorvanHook/Telemetry/Telemetry.h"

namespace quorvan::hook {

struct MCPReply {
  std::optional<std::string> text;
  nlohmann::json meta = nlohmann::json::object();  // result._meta, untrusted
  std::optional<std::string> failure;               // "timeout" or "no-envelope"
  bool declineFast = false;                         // the child failed or never started
};

namespace MCPBinary {
// QUORVAN_MCP_BIN (a path as given, or a bare name searched on PATH), else the
// quorvan-mcp beside the hook's own resolved executable.
std::string resolve(const Environment& environment);
std::string ownExecutable();
std::optional<std::string> onPath(const std::string& name, const Environment& environment);
}  // namespace MCPBinary

namespace ReplyTruth {
bool isTruthy(const nlohmann::json* value);
}

class MCPClient {
 public:
  MCPClient(std::string executable, std::string clientName)
      : executable_(std::move(executable)), clientName_(std::move(clientName)) {}

  MCPReply call(const std::string& tool, const nlohmann::json& arguments, double leash) const;
  static MCPReply reply(std::string_view standardOutput);
  // The two request lines the child receives.
  std::string conversation(const std::string& tool, const nlohmann::json& arguments) const;
  const std::string& executable() const { return executable_; }

 private:
  std::string executable_;
  std::string clientName_;
};

namespace ChildStderr {
// Forwards the tail of a failed child's standard error (last 5 lines, 1000 characters).
void forward(std::string_view tool, std::string_view raw, std::optional<std::int32_t> status);
std::optional<std::string> message(std::string_view tool, std::string_view raw, std::optional<std::int32_t> status);
}  // namespace ChildStderr

}  // namespace quorvan::hook
