// Page addresses come from whatever the browser shows: every text must give a host or
// nothing, never crash, and a host is never empty nor keeps a leading "www.".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuorvanEngine/Data/AttentionLedger.h"
#include "QuorvanEngine/Data/PresencePolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::engine;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto host = AttentionLedger::host(text)) {
    if (host->empty() || host->rfind("www.", 0) == 0) std::abort();
  }
  (void)AttentionLedger::classify("Firefox", std::nullopt, text, false);
  (void)PresencePolicy::meetingTagApp(text);
  return 0;
}
