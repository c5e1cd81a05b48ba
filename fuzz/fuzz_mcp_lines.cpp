// Arbitrary bytes as one line of the MCP server's standard input: the line decoder must
// classify it without throwing, every refused line must carry a JSON-RPC error, and a
// decoded message must go through the protocol handler (argument parsing, caller ids,
// the required-argument check and the dispatcher) to a reply that serialises as one line.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanMCP/MessageLoop.h"

namespace {

struct EchoClient : quorvan::wire::QuorvanClient {
  quorvan::wire::GatewayResponse send(const quorvan::wire::GatewayRequest&) override {
    return quorvan::wire::reply::Text{{"<quorvan-memory>fixture</quorvan-memory>"}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static EchoClient client;
  static quorvan::mcp::MCPBridge bridge(client, std::string("fuzz-session"));
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto decoded = quorvan::mcp::decodeLine(line);
  using Kind = quorvan::mcp::DecodedLine::Kind;
  if (decoded.kind == Kind::refused && !decoded.value.contains("error")) __builtin_trap();
  if (decoded.kind != Kind::message) return 0;
  auto reply = bridge.handle(decoded.value);
  if (reply) {
    auto text = reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.find('\n') != std::string::npos) __builtin_trap();
  }
  // The same message as a tools/call of every listed tool, with its params as arguments.
  if (decoded.value.contains("params") && decoded.value["params"].is_object()) {
    for (const auto& tool : quorvan::mcp::MCPBridge::tools()) {
      quorvan::Json call = {{"id", 1}, {"method", "tools/call"},
                            {"params", {{"name", tool["name"]}, {"arguments", decoded.value["params"]}}}};
      (void)bridge.handle(call);
    }
  }
  return 0;
}
