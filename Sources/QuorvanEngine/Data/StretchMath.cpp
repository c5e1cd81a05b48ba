#include "QuorvanEngine/Data/StretchMath.h"

#include <algorithm>
#include <tuple>

namespace quorvan::engine {

namespace {

// One block per live or focused sample with a positive dwell, cut at the span's end.
std::vector<StretchMath::Block> blocks(const std::vector<PresenceSample>& samples, bool attended, PresenceSpan span) {
  std::vector<StretchMath::Block> out;
  for (const auto& s : samples) {
    if (s.focusState == FocusState::background) continue;
    std::int64_t dwell = attended ? s.dwellAttended : s.dwellActive;
    if (dwell <= 0) continue;
    double start = s.at.seconds, end = std::min(start + static_cast<double>(dwell), span.end.seconds);
    if (!(start < end)) continue;
    out.push_back({s.app, start, end, end - start});
  }
  return out;
}

}  // namespace

std::vector<AppSeconds> StretchMath::Run::apps() const {
  std::vector<AppSeconds> out;
  for (const auto& [app, weight] : weights) {
    std::int64_t seconds = roundedSeconds(weight);
    if (seconds > 0) out.push_back({app, seconds});
  }
  std::stable_sort(out.begin(), out.end(), [](const AppSeconds& a, const AppSeconds& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.app < b.app;
  });
  return out;
}

std::int64_t StretchMath::Run::summedSeconds() const {
  std::int64_t n = 0;
  for (const auto& a : apps()) n += a.seconds;
  return n;
}

std::vector<StretchMath::Run> StretchMath::runs(std::vector<Block> list, double gap) {
  std::sort(list.begin(), list.end(), [](const Block& a, const Block& b) {
    return std::tie(a.start, a.end, a.app) < std::tie(b.start, b.end, b.app);
  });
  std::vector<Run> out;
  if (list.empty()) return out;
  Run current{list[0].start, list[0].end, {{list[0].app, list[0].weight}}};
  for (std::size_t i = 1; i < list.size(); ++i) {
    const Block& b = list[i];
    if (b.start - current.end <= gap) {
      current.weights[b.app] += b.weight;
      current.end = std::max(current.end, b.end);
    } else {
      out.push_back(std::move(current));
      current = Run{b.start, b.end, {{b.app, b.weight}}};
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::vector<FocusRun> StretchMath::focusStretches(const std::vector<PresenceSample>& samples, double gap,
                                                  PresenceSpan span) {
  std::vector<FocusRun> out;
  for (const auto& r : runs(blocks(samples, false, span), gap))
    out.push_back({Instant(r.start), Instant(r.end), r.summedSeconds(), r.apps()});
  std::stable_sort(out.begin(), out.end(), [](const FocusRun& a, const FocusRun& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.start < b.start;
  });
  return out;
}

std::optional<SittingStretch> StretchMath::sittingStretch(const std::vector<PresenceSample>& samples, double gap,
                                                          PresenceSpan span) {
  auto all = runs(blocks(samples, true, span), gap);
  if (all.empty()) return std::nullopt;
  const Run* best = &all[0];
  for (const auto& r : all)
    if (r.end - r.start > best->end - best->start) best = &r;
  return SittingStretch{roundedSeconds(best->end - best->start), Instant(best->start), Instant(best->end), best->apps()};
}

}  // namespace quorvan::engine
