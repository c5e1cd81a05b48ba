// A client that keeps every request the bridge sends and answers each with one reply,
// and the text of a tool result, for the bridge's tests.
#pragma once

#include <string>
#include <vector>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::testing {

struct RecordingClient : wire::QuorvanClient {
  explicit RecordingClient(wire::GatewayResponse reply = wire::reply::Text{{"fixture text"}}) : answer(std::move(reply)) {}
  std::vector<wire::GatewayRequest> sent;
  wire::GatewayResponse answer;
  wire::GatewayResponse send(const wire::GatewayRequest& request) override {
    sent.push_back(request);
    return answer;
  }
};

// The first text block of a tool result.
inline std::string textOf(const Json& result) { return result["content"][0]["text"].get<std::string>(); }

}  // namespace quorvan::testing
