// A gateway on a socket in a temporary runtime folder that answers every request with
// a text naming the request (or, made `silent`, takes every request and never answers),
// and the environment that points quorvan-mcp at it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanFoundations/Json.h"
#include "QuorvanKit/MCPGatewayName.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/Listener.h"
#include "QuorvanWire/Contract.h"

namespace quorvan::testing {

struct FixtureGateway {
  std::string name = kit::MCPGatewayName::testPrefix() + "mcp";
  std::filesystem::path runtime;
  std::unique_ptr<transport::Listener> listener;

  explicit FixtureGateway(std::filesystem::path runtimeFolder, bool silent = false) : runtime(std::move(runtimeFolder)) {
    namespace gw = transport::GatewayWire;
    std::filesystem::create_directories(gw::socketFolder(runtime.string()));
    listener = std::make_unique<transport::Listener>(transport::Listener::Options{
        gw::socketPath(runtime.string(), name), [](const transport::PeerCredentials&) { return true; },
        [silent](const std::shared_ptr<transport::Connection>& c, transport::Incoming in) {
          if (silent) return;
          transport::Message reply;
          gw::setWire(reply, wire::WireContract::version);
          if (gw::kindOf(in.message) == gw::Kind::request) {
            auto payload = gw::data(in.message, gw::payloadKey).value_or("");
            auto request = Json::parse(payload, nullptr, false);
            std::string verb = request.is_discarded() ? "?" : request.dump();
            Json answer = {{"text", {{"_0", "fixture answer to " + verb}}}};
            gw::setData(reply, gw::payloadKey, answer.dump());
          }
          if (in.wantsReply) c->reply(in.id, reply);
        },
        [](const std::shared_ptr<transport::Connection>&) {}});
    listener->start();
  }
  ~FixtureGateway() { listener->stop(); }

  // NAME=VALUE entries that send quorvan-mcp to this gateway.
  std::vector<std::string> environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime.string(), "QUORVAN_MCP_GATEWAY_FOR_TESTS=" + name, "HOME=" + runtime.string()};
  }
};

}  // namespace quorvan::testing
