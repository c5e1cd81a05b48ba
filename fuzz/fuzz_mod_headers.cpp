// Mod memories are written by agents and users: any text must parse as a header, any
// trigger line must give a trigger or a refusal, a parsed trigger's canonical line must
// read back as the same trigger, and a cron next fire is always later than its start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "QuorvanRules/Delivery/Mods/ModHeader.h"
#include "QuorvanRules/Delivery/Mods/ModTrigger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::rules;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto header = ModHeader::parse(text);
  (void)header.list("tools");
  auto parsed = ModTrigger::parse(text);
  if (auto* trigger = std::get_if<ModTrigger>(&parsed)) {
    auto again = ModTrigger::parse(trigger->line());
    if (!std::holds_alternative<ModTrigger>(again) || std::get<ModTrigger>(again) != *trigger) std::abort();
    if (auto* cron = trigger->cron()) {
      const quorvan::engine::Instant start(1790000000);
      if (auto next = cron->nextFire(start, "Europe/Berlin"); next && next->seconds <= start.seconds) std::abort();
    }
  } else {
    (void)std::get<ModTriggerError>(parsed).reason();
  }
  return 0;
}
