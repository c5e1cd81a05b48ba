#include "QuorvanWire/LinkStages.h"

#include <algorithm>

namespace quorvan::wire {

std::int64_t LinkStages::wholeMillis(Duration d) {
  if (d <= Duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string LinkStages::line(std::string_view verb) const {
  auto atLeastZero = [](std::int64_t v) { return std::max<std::int64_t>(v, 0); };
  const std::int64_t t = wholeMillis(total);
  const std::int64_t q = std::min(t, wholeMillis(queued));
  const std::int64_t r = render ? std::min(atLeastZero(t - q), wholeMillis(*render)) : 0;
  const std::int64_t w = std::min(atLeastZero(t - q - r), wholeMillis(wire));
  const std::int64_t d = daemon ? std::min(w, wholeMillis(*daemon)) : 0;
  const std::int64_t ipc = w - d;
  const std::int64_t residual = atLeastZero(t - q - r - w);

  std::string out = "slow link " + std::string(verb) + ": total=" + std::to_string(t) + "ms queued=" +
                    std::to_string(q) + "ms ipc=" + std::to_string(ipc) + "ms";
  if (daemon) out += " daemon=" + std::to_string(d) + "ms";
  if (render) out += " render=" + std::to_string(r) + "ms";
  out += " residual=" + std::to_string(residual) + "ms";
  return out;
}

}  // namespace quorvan::wire
