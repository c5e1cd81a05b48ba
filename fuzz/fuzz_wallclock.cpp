// Typed day and time bounds come from users and AI agents: every text must resolve to
// an instant or to nothing, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/WallClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::engine;
  static SystemTimeZone::ScopedOverride zone("Europe/Berlin");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Instant now(1714557600);
  (void)WallClock::resolveBound(text, false, now);
  (void)WallClock::resolveBound(text, true, now);
  (void)WallClock::resolveDay(text, now);
  if (auto s = WallClock::span(text)) (void)WallClock::dayString(s->end);
  (void)DateFormat::parseInternetDateTime(text, true);
  return 0;
}
