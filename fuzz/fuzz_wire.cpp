// Arbitrary bytes into the request decoder, as the gateway reads every payload it
// receives: a request that does not decode must be refused with a DecodeError,
// never a crash or another exception type; one that decodes must encode and
// decode back to an equal request, and name itself by a verb.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace {

template <class T>
void roundTrip(std::string_view text) {
  try {
    auto v = quorvan::json::decodeText<T>(text);
    auto again = quorvan::json::decodeText<T>(quorvan::json::encodeText(v));
    if (!(again == v)) __builtin_trap();
    if constexpr (requires { v.verb(); })
      if (v.verb().empty()) __builtin_trap();
  } catch (const quorvan::json::DecodeError&) {
  }
}

// Replies as the client kit reads them: fromPayload never throws, and a reply that
// decodes travels back unchanged (or, holding a number JSON cannot write, as the
// empty payload).
void replyRoundTrip(std::string_view text) {
  using quorvan::wire::GatewayResponse;
  auto reply = GatewayResponse::fromPayload(text);
  auto payload = GatewayResponse::payload(reply);
  if (payload.empty()) return;
  if (!(GatewayResponse::fromPayload(payload) == reply)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<quorvan::wire::GatewayRequest>(text);
  // The inner families on their own, so the fuzzer need not find the envelope first.
  roundTrip<quorvan::wire::ReadRequest>(text);
  roundTrip<quorvan::wire::ControlRequest>(text);
  roundTrip<quorvan::wire::NotesRequest>(text);
  roundTrip<quorvan::wire::GatewayEvent>(text);
  replyRoundTrip(text);
  roundTrip<quorvan::wire::ShortcutInjection>(text);
  return 0;
}
