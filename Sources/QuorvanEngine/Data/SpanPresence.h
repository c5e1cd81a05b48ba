// SpanPresence: the per-app presence of a span, as both stores' day reads need it.
//
// A deliberately simple accounting shared by the encrypted and in-memory stores
// until day accounting's own presence arithmetic joins the engine: each sample
// counts its attended seconds from its instant on (clipped to the span) as attended
// presence, and a background sample's active seconds as unattended presence. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

struct SpanPresence {
  static std::vector<AppPresence> compute(const std::vector<PresenceSample>& samples, Instant from, Instant to);
};

}  // namespace quorvan::engine
