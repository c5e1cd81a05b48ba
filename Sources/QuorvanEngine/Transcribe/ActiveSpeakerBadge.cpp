#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "QuorvanEngine/MeetingPlatform/AXTreeSnapshot.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

std::optional<NameStamp> ActiveSpeakerBadge::TransitionBook::observe(Instant at,
                                                                     const std::optional<std::string>& holder,
                                                                     const std::set<std::string>& selves) {
  if (holder && !selves.count(text::lower(*holder))) {
    if (holder_ == holder) return std::nullopt;
    holder_ = holder;
    return NameStamp{at, *holder};
  }
  if (!holder_) return std::nullopt;
  holder_.reset();
  return NameStamp{at, std::string(clearedSentinel)};
}

std::optional<NameStamp> ActiveSpeakerBadge::TransitionBook::close(Instant at) {
  if (!holder_) return std::nullopt;
  holder_.reset();
  return NameStamp{at, std::string(clearedSentinel)};
}

std::vector<ActiveSpeakerBadge::Hold> ActiveSpeakerBadge::holds(std::vector<NameStamp> stamps) {
  std::stable_sort(stamps.begin(), stamps.end(), [](const NameStamp& a, const NameStamp& b) {
    if (a.at.seconds != b.at.seconds) return a.at < b.at;
    return a.name < b.name;
  });
  std::vector<Hold> out;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const auto& s = stamps[i];
    if (s.name.empty()) continue;
    if (i + 1 == stamps.size()) {
      out.push_back(Hold{s.at, s.at, s.name, true});
    } else {
      double end = std::min(stamps[i + 1].at.seconds, s.at.seconds + maxHoldSeconds);
      out.push_back(Hold{s.at, Instant(end), s.name, false});
    }
  }
  return out;
}

std::vector<NameStamp> ActiveSpeakerBadge::expand(const std::vector<NameStamp>& stamps) {
  std::vector<NameStamp> out;
  for (const auto& h : holds(stamps)) {
    if (h.unclosed) {
      out.push_back({h.start, h.name});
      continue;
    }
    for (std::int64_t k = 0;; ++k) {
      const double t = h.start.seconds + static_cast<double>(k) * stampInterval;
      if (!(t < h.end.seconds)) break;
      out.push_back({Instant(t), h.name});
    }
  }
  return out;
}

bool ActiveSpeakerBadge::onCoarseGrid(double interval) {
  const double k = std::round(interval / coarseGridSeconds);  // halves away from zero
  return k >= 1 && std::fabs(interval - coarseGridSeconds * k) <= coarseGridTolerance;
}

ActiveSpeakerBadge::Cadence ActiveSpeakerBadge::cadence(const std::vector<NameStamp>& stamps) {
  std::vector<double> times;
  for (const auto& s : stamps) times.push_back(s.at.seconds);
  std::sort(times.begin(), times.end());
  if (times.size() < static_cast<std::size_t>(cadenceMinIntervals) + 1) return Cadence::indeterminate;
  std::size_t on = 0;
  for (std::size_t i = 1; i < times.size(); ++i)
    if (onCoarseGrid(times[i] - times[i - 1])) ++on;
  const double share = static_cast<double>(on) / static_cast<double>(times.size() - 1);
  if (share >= coarseMajority) return Cadence::coarse;
  if (share <= fineMaximum) return Cadence::fine;
  return Cadence::indeterminate;
}

std::string_view ActiveSpeakerBadge::cadenceText(Cadence c) {
  switch (c) {
    case Cadence::coarse: return "coarse";
    case Cadence::fine: return "fine";
    case Cadence::indeterminate: break;
  }
  return "indeterminate";
}

bool ActiveSpeakerBadge::isFine(const std::optional<std::string>& marker, const std::vector<NameStamp>& rows) {
  if (marker) return *marker == laneFine;
  return cadence(rows) == Cadence::fine;
}

std::vector<SpanRow> BadgeDirect::spans(const std::vector<Row>& rows) {
  std::vector<double> ats;
  for (const auto& r : rows) ats.push_back(r.at.seconds);
  std::sort(ats.begin(), ats.end());
  std::vector<SpanRow> out;
  for (const auto& r : rows) {
    if (r.end > r.start) {
      out.push_back({r.rowid, r.start, r.end, r.speaker});
      continue;
    }
    const auto next = std::upper_bound(ats.begin(), ats.end(), r.at.seconds);
    const double end = next == ats.end() ? r.at.seconds + untimedTailSpan
                                         : std::min(r.at.seconds + untimedSpanCap, *next);
    out.push_back({r.rowid, r.at, Instant(end), r.speaker});
  }
  return out;
}

std::optional<ActiveSpeakerBadge::Hold> BadgeDirect::majorityHold(Instant start, Instant end,
                                                                  const std::vector<ActiveSpeakerBadge::Hold>& holds) {
  const auto it = std::find_if(holds.begin(), holds.end(), [&](const auto& h) { return h.covers(start); });
  if (it == holds.end()) return std::nullopt;
  if (!(start < end)) return *it;
  const double overlap =
      std::max(0.0, std::min(it->end.seconds, end.seconds) - std::max(it->start.seconds, start.seconds));
  if ((end.seconds - start.seconds) * majorityShare < overlap) return *it;
  return std::nullopt;
}

std::vector<NamedRow> BadgeDirect::nameRows(const std::vector<SpanRow>& pieces,
                                            const std::vector<ActiveSpeakerBadge::Hold>& holds,
                                            const std::set<std::string>& selves, const std::set<std::string>& blocked) {
  std::vector<NamedRow> out;
  for (const auto& p : pieces) {
    if (p.speaker) continue;
    const auto hold = majorityHold(p.start, p.end, holds);
    if (!hold || selves.count(text::lower(hold->name)) || blocked.count(hold->name)) continue;
    out.push_back({p.rowid, hold->name});
  }
  return out;
}

std::vector<std::int64_t> BadgeDirect::disagreements(const std::vector<NamedRow>& badge,
                                                     const std::vector<NamedRow>& vote) {
  std::map<std::int64_t, std::string> byRow;
  for (const auto& v : vote) byRow.emplace(v.rowid, v.name);
  std::vector<std::int64_t> out;
  for (const auto& b : badge)
    if (const auto it = byRow.find(b.rowid); it != byRow.end() && it->second != b.name) out.push_back(b.rowid);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorvan::engine

namespace quorvan::engine {

std::optional<std::string> ActiveSpeakerBadge::holder(const AXTreeSnapshot& snapshot) {
  const auto platforms = MeetingPlatformRegistry::shared().snapshot();
  for (const auto& node : snapshot.nodes) {
    if (!platforms.isTileRole(node.role)) continue;
    // Attributes are in ascending key order, so the description comes before the title.
    for (const auto& [key, value] : node.attributes) {
      if (key != "AXDescription" && key != "AXTitle") continue;
      if (auto name = platforms.badgeName(value)) return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ActiveSpeakerBadge::name(std::string_view tileDescription) {
  return MeetingPlatformRegistry::shared().snapshot().badgeName(tileDescription);
}

std::optional<std::string> ActiveSpeakerBadge::tileName(std::string_view description) {
  return MeetingPlatformRegistry::shared().snapshot().tileNameFromDescription(description);
}

}  // namespace quorvan::engine
