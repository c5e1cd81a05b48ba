// Arbitrary bytes into the JSON decoding of records: every failure must be a
// DecodeError, never a crash, a leak or another exception type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/Rule.h"

namespace {

template <class T>
void tryDecode(std::string_view text) {
  try {
    auto v = quorvan::json::decodeText<T>(text);
    // What decodes must encode and decode back to an equal value.
    auto again = quorvan::json::decodeText<T>(quorvan::json::encodeText(v));
    if (!(again == v)) __builtin_trap();
  } catch (const quorvan::json::DecodeError&) {
  } catch (const quorvan::json::EncodeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tryDecode<quorvan::engine::Instant>(text);
  tryDecode<std::vector<quorvan::wire::Rule>>(text);
  tryDecode<std::vector<quorvan::wire::FilterPair>>(text);
  return 0;
}
