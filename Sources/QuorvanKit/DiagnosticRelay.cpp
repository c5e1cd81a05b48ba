#include "QuorvanKit/DiagnosticRelay.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::kit {

DiagnosticRelay::DiagnosticRelay(wire::DiagnosticSource source, std::shared_ptr<wire::QuorvanClient> client)
    : DiagnosticRelay(source, [client](const wire::GatewayRequest& r) { return client->send(r); }) {}

DiagnosticRelay::DiagnosticRelay(wire::DiagnosticSource source, Ask ask)
    : sender_([name = json::encode(source).get<std::string>(), ask = std::move(ask)](std::string line) {
        wire::GatewayRequest request = wire::DiagnosticRequest{wire::DiagnosticRequest::Log{name, std::move(line)}};
        (void)ask(request);  // the reply, whatever its case, is dropped
      }) {}

}  // namespace quorvan::kit
