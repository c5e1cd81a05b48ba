// WebLedger: how long the user spent in web browsers over a span, and on which sites.
// Browser time without a usable page address counts toward browserSeconds but on no
// site. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

struct WebLedger {
  struct Site {
    std::string domain;
    std::int64_t seconds = 0;
    friend bool operator==(const Site&, const Site&) = default;
  };
  std::int64_t browserSeconds = 0;
  std::vector<Site> sites;  // most seconds first, then by domain
  friend bool operator==(const WebLedger&, const WebLedger&) = default;

  // No sample counts past the span's end.
  static WebLedger compute(const std::vector<AttentionSample>& samples, Instant spanEnd);
};

}  // namespace quorvan::engine
