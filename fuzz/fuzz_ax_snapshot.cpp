// Accessibility snapshot blobs and texts come back from disk: any bytes must decode to
// a snapshot or a codec error, and a parsed text must survive its own round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanEngine/MeetingPlatform/MeetingTelemetry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::engine;
  try {
    AXSnapshotCodec::decode(Bytes(data, data + size));
  } catch (const TelemetryError&) {
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto snap = AXSnapshotCodec::parse(text)) {
    const auto again = AXSnapshotCodec::parse(AXSnapshotCodec::text(*snap));
    if (!again || again->nodes.size() != snap->nodes.size()) __builtin_trap();
  }
  MeetingEventDetail::decode(text);
  return 0;
}
