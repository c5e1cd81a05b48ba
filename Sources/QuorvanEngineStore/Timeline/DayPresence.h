// DayPresence: the per-app presence of a span, as the store's day reads need it.
//
// A deliberately simple accounting kept next to the store until day accounting's own
// presence arithmetic joins the engine: each sample counts its attended seconds from
// its instant on (clipped to the span) as attended presence, and a background
// sample's active seconds as unattended presence. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::store {

struct DayPresence {
  static std::vector<engine::AppPresence> compute(const std::vector<engine::PresenceSample>& samples,
                                                  engine::Instant from, engine::Instant to);
};

}  // namespace quorvan::store
