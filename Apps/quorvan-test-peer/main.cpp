// quorvan-test-peer: a gateway client for the admission tests. Usage:
//   quorvan-test-peer <socket path>
// Asks for the daemon's health once. Prints the reply payload and exits 0 when
// answered; exits 3 when the daemon closed the connection unanswered, 4 when the call
// timed out, 5 when the socket could not be dialled, 64 on a bad command line.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "QuorvanFoundations/Json.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/Contract.h"

int main(int argc, char** argv) {
  using namespace quorvan;
  namespace gw = transport::GatewayWire;
  if (argc != 2) {
    std::fputs("usage: quorvan-test-peer <socket path>\n", stderr);
    return 64;
  }
  std::shared_ptr<transport::Connection> connection;
  try {
    connection = transport::Connection::dial(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dial failed: %s\n", e.what());
    return 5;
  }
  connection->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
  transport::Message message;
  gw::setData(message, gw::payloadKey, json::encodeText(wire::GatewayRequest(wire::ReadRequest::Health{})));
  gw::setWire(message, 1);
  auto result = connection->call(message, std::chrono::seconds(5));
  connection->close();
  switch (result.outcome) {
    case transport::CallResult::Outcome::replied:
      std::printf("%s\n", result.reply.bytes(gw::payloadKey).value_or("").c_str());
      return 0;
    case transport::CallResult::Outcome::closed:
      return 3;
    case transport::CallResult::Outcome::timedOut:
      return 4;
  }
  return 4;
}
