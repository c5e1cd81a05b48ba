// Arbitrary bytes into the moment model's parsers: stored moment JSON (with its window,
// sub, sequence and sightings), the settled day cube bank, browser addresses, session
// refs and meeting keys. Decoding may only fail with DecodeError; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanEngine/Data/DayAccountingRecords.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Moment/MomentSighting.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Refs/Address.h"

namespace {

template <class T>
void tryDecode(std::string_view text) {
  try {
    auto v = quorvan::json::decodeText<T>(text);
    auto again = quorvan::json::decodeText<T>(quorvan::json::encodeText(v));
    if (!(again == v)) __builtin_trap();
  } catch (const quorvan::json::DecodeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tryDecode<Moment>(text);
  tryDecode<MomentSighting>(text);
  tryDecode<std::vector<AppHours>>(text);
  if (auto c = Address::canonical(text)) {
    // A canonical address is itself an http(s) address with a host.
    if (!Address::canonical(*c)) __builtin_trap();
  }
  if (auto p = SessionRef::parse(text)) {
    if (p->tool.empty() || p->session.empty()) __builtin_trap();
  }
  if (auto s = Sequence::fromMeetingKey(text)) {
    if (!s->isMeeting()) __builtin_trap();
  }
  return 0;
}
