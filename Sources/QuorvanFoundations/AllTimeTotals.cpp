#include "QuorvanFoundations/AllTimeTotals.h"

#include <cstdio>

namespace quorvan::engine {

std::optional<std::string> AllTimeTotals::cpuShareText() const {
  if (!cpuMs || !cpuWallMs || *cpuWallMs < 1) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(*cpuMs) / static_cast<double>(*cpuWallMs));
  return std::string(buf);
}

}  // namespace quorvan::engine
