#include "QuorvanWire/QuorvanClient.h"

#include <exception>
#include <string>

namespace quorvan::wire {

GatewayResponse InProcessClient::send(const GatewayRequest& request) {
  try {
    return gateway_->handle(request);
  } catch (const std::exception& e) {
    return GatewayResponse::failure(std::string(request.verb()) + " failed: " + e.what());
  } catch (...) {
    return GatewayResponse::failure(std::string(request.verb()) + " failed");
  }
}

GatewayResponse judgeReply(GatewayResponse reply, std::optional<std::int64_t> daemonWire) {
  if (WireContract::verdict(WireContract::version, daemonWire) == WireContract::Verdict::mismatch)
    return GatewayResponse::failure(std::string(WireContract::mismatchMessage));
  return reply;
}

bool isMalformedRequestFailure(const GatewayResponse& reply) {
  const auto* failure = reply.as<reply::Failure>();
  return failure && failure->message == GatewayWire::malformedRequest;
}

}  // namespace quorvan::wire
