#include "QuorvanEngine/Transcribe/WitnessNaming.h"

#include <algorithm>
#include <limits>

namespace quorvan::engine {

std::vector<WitnessNaming::GlowRun> WitnessNaming::runs(std::vector<GlowStamp> stamps) {
  std::stable_sort(stamps.begin(), stamps.end(), [](const GlowStamp& a, const GlowStamp& b) {
    if (a.at.seconds != b.at.seconds) return a.at.seconds < b.at.seconds;
    return a.name < b.name;
  });
  std::vector<GlowRun> out;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const double t = stamps[i].at.seconds;
    const double next = i + 1 < stamps.size() ? stamps[i + 1].at.seconds : std::numeric_limits<double>::infinity();
    const double end = std::min(next, t + stampHoldSeconds);
    if (!(end > t)) continue;
    if (!out.empty() && out.back().name == stamps[i].name && out.back().end.seconds >= t) {
      out.back().end = Instant(std::max(out.back().end.seconds, end));
    } else {
      out.push_back({stamps[i].name, Instant(t), Instant(end)});
    }
  }
  return out;
}

std::map<std::string, double> WitnessNaming::coverage(Instant start, Instant end, const std::vector<GlowRun>& runs) {
  std::map<std::string, double> out;
  if (!(start < end)) return out;
  for (const auto& r : runs) {
    const double overlap = std::min(r.end.seconds, end.seconds) - std::max(r.start.seconds, start.seconds);
    if (overlap > 0) out[r.name] += overlap;
  }
  return out;
}

bool WitnessNaming::qualifies(double covered, double duration) {
  return duration > 0 && covered >= witnessFloorSeconds && covered >= witnessRatio * duration;
}

std::vector<WitnessNaming::Verdict> WitnessNaming::witness(const std::vector<Piece>& pieces,
                                                           const std::vector<GlowStamp>& stamps,
                                                           const std::set<std::string>& eligible) {
  std::vector<GlowRun> kept;
  for (auto& r : runs(stamps))
    if (eligible.count(r.name)) kept.push_back(std::move(r));
  std::vector<Verdict> out;
  for (const auto& p : pieces) {
    Verdict v{p.rowid, std::nullopt, 0, false};
    const auto cov = coverage(p.start, p.end, kept);
    if (!cov.empty()) {
      auto best = cov.begin();
      for (auto it = cov.begin(); it != cov.end(); ++it)
        if (it->second > best->second) best = it;
      v.coveredSeconds = best->second;
      const double duration = p.end.seconds - p.start.seconds;
      if (duration > 0 && qualifies(best->second, duration)) {
        const bool rival = std::any_of(cov.begin(), cov.end(), [&](const auto& kv) {
          return kv.first != best->first && qualifies(kv.second, duration);
        });
        if (rival)
          v.contested = true;
        else
          v.name = best->first;
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<NamedRow> WitnessNaming::nameRows(const std::vector<SpanRow>& rows, const std::vector<GlowStamp>& stamps,
                                              const std::set<std::string>& eligible) {
  std::vector<Piece> pieces;
  for (const auto& r : rows)
    if (!r.speaker) pieces.push_back({r.rowid, r.start, r.end});
  std::vector<NamedRow> out;
  for (const auto& v : witness(pieces, stamps, eligible))
    if (v.name) out.push_back({v.rowid, *v.name});
  return out;
}

}  // namespace quorvan::engine
