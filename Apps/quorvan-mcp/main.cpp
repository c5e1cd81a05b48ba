// quorvan-mcp: the MCP server AI agents start with no arguments. It speaks
// newline-delimited JSON-RPC 2.0 on stdin and stdout and answers every tool call with
// one gateway request. Arguments are ignored.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "Platforms/Linux/MCPLinux/MCPHost.h"
#include "QuorvanFoundations/ExecutableSearch.h"
#include "QuorvanFoundations/LoaderVariables.h"
#include "QuorvanKit/DiagnosticRelay.h"
#include "QuorvanKit/ExportedScreens.h"
#include "QuorvanKit/MCPGatewayName.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanMCP/MessageLoop.h"

extern char** environ;

int main(int, char** argv) {
  // A shell that sets the loader's variables (CUDA, conda) would have the daemon refuse
  // this program: it starts again without them before anything else.
  quorvan::engine::LoaderVariables::startAgainWithoutThem(argv);
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  const std::string gateway = quorvan::kit::MCPGatewayName::resolve(env);
  static quorvan::mcp::MCPExitGate exitGate;

  // A test gateway may shorten what a call is given, so that the calls left unanswered
  // by a gateway that never answers are seen answered without waiting 45 s.
  std::chrono::milliseconds callBudget = quorvan::mcp::defaultCallBudget;
  if (auto it = env.find("QUORVAN_MCP_CALL_BUDGET_MS_FOR_TESTS");
      it != env.end() && gateway != quorvan::kit::MCPGatewayName::resolve({})) {
    const long ms = std::strtol(it->second.c_str(), nullptr, 10);
    if (ms > 0 && ms < callBudget.count()) callBudget = std::chrono::milliseconds(ms);
  }

  quorvan::kit::XPCClient::Options options;
  options.firstAttemptLimit = callBudget;
  options.onWireMismatch = [] {
    if (exitGate.stopRequested()) {
      std::fflush(stdout);
      _exit(0);
    }
  };
  quorvan::kit::XPCClient client(gateway, std::move(options));

  std::optional<std::string> session;
  if (auto it = env.find("CLAUDE_CODE_SESSION_ID"); it != env.end()) session = it->second;
  auto path = env.find("PATH");
  quorvan::platform::FileOpener opener(path != env.end() ? path->second
                                                          : std::string(quorvan::engine::defaultSearchPath));
  quorvan::mcp::MCPBridge bridge(client, session,
                                 quorvan::platform::MCPHost::frameToPNG(quorvan::kit::ExportedScreens::live()),
                                 quorvan::platform::MCPHost::openFiles(std::move(opener)));

  // Lines that are not JSON objects are noted in the daemon log, fire and forget.
  quorvan::kit::DiagnosticRelay relay(quorvan::wire::DiagnosticSource::mcp,
                                      [&client](const quorvan::wire::GatewayRequest& r) { return client.send(r); });

  std::ios::sync_with_stdio(false);
  quorvan::mcp::runMessageLoop(
      std::cin, bridge, exitGate,
      [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
      },
      [&relay](std::string note) { relay.note(std::move(note)); },
      [] {
        std::fflush(stdout);
        _exit(0);
      },
      callBudget);
  std::fflush(stdout);
  // Leave without unwinding: a gateway thread may still be waiting on a dead daemon.
  _exit(0);
}
