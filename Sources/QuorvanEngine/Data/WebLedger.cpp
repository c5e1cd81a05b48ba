#include "QuorvanEngine/Data/WebLedger.h"

#include <algorithm>
#include <map>

#include "QuorvanEngine/Data/AttentionLedger.h"

namespace quorvan::engine {

WebLedger WebLedger::compute(const std::vector<AttentionSample>& samples, Instant spanEnd) {
  WebLedger out;
  std::map<std::string, std::int64_t> byDomain;
  for (const auto& s : samples) {
    if (!BrowserApps::isBrowser(s.bundleID.value_or(""), s.app)) continue;
    std::int64_t seconds = std::min(std::max<std::int64_t>(s.seconds, 0),
                                    roundedSeconds(std::max(spanEnd.seconds - s.at.seconds, 0.0)));
    out.browserSeconds += seconds;
    if (auto domain = AttentionLedger::host(s.url)) byDomain[*domain] += seconds;
  }
  for (const auto& [domain, seconds] : byDomain) out.sites.push_back({domain, seconds});
  std::stable_sort(out.sites.begin(), out.sites.end(), [](const Site& a, const Site& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.domain < b.domain;
  });
  return out;
}

}  // namespace quorvan::engine
