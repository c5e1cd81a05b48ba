#include "QuorvanEngine/Transcribe/BucketAttachment.h"

#include <algorithm>
#include <limits>

namespace quorvan::engine {

namespace {

// The entry with the highest count; equal counts go to the name that sorts first
// (the map is already in ascending name order, so the first maximum wins).
std::pair<std::string, std::int64_t> top(const std::map<std::string, std::int64_t>& votes) {
  std::pair<std::string, std::int64_t> best{"", -1};
  for (const auto& [name, count] : votes)
    if (count > best.second) best = {name, count};
  return best;
}

}  // namespace

std::optional<std::string> BucketAttachment::bucketCovering(Instant at, const std::vector<VoiceBucket>& buckets) {
  for (const auto& b : buckets)
    for (const auto& s : b.spans)
      if (s.start <= at && at < s.end) return b.id;
  return std::nullopt;
}

BucketAttachment::Tally BucketAttachment::tally(const std::vector<GlowStamp>& stamps,
                                                const std::vector<VoiceBucket>& buckets) {
  // Same answer as bucketCovering per stamp, without scanning every span: per bucket,
  // spans sorted by start with the running maximum of their ends. Some span starting
  // at or before t ends after t exactly when that running maximum does.
  struct Index {
    std::vector<double> starts;
    std::vector<double> maxEnds;
  };
  std::vector<Index> index(buckets.size());
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    std::vector<std::pair<double, double>> spans;
    for (const auto& s : buckets[b].spans) spans.emplace_back(s.start.seconds, s.end.seconds);
    std::sort(spans.begin(), spans.end());
    double running = -std::numeric_limits<double>::infinity();
    for (const auto& [start, end] : spans) {
      running = std::max(running, end);
      index[b].starts.push_back(start);
      index[b].maxEnds.push_back(running);
    }
  }
  Tally out;
  for (const auto& s : stamps) {
    const double t = s.at.seconds;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
      const auto& ix = index[b];
      const auto upto = std::upper_bound(ix.starts.begin(), ix.starts.end(), t) - ix.starts.begin();
      if (upto > 0 && ix.maxEnds[static_cast<std::size_t>(upto - 1)] > t) {
        out[buckets[b].id][s.name] += 1;
        break;
      }
    }
  }
  return out;
}

std::set<std::string> BucketAttachment::realSpeakers(const Tally& tally, const std::vector<std::string>& bucketOrder) {
  std::set<std::string> out;
  for (const auto& id : bucketOrder) {
    const auto it = tally.find(id);
    if (it != tally.end() && !it->second.empty()) out.insert(top(it->second).first);
  }
  return out;
}

std::vector<BucketAttachment::Decision> BucketAttachment::decide(const Tally& tally,
                                                                 const std::vector<std::string>& bucketOrder) {
  const auto real = realSpeakers(tally, bucketOrder);
  std::vector<Decision> out;
  for (const auto& id : bucketOrder) {
    Decision d{id, std::nullopt, false, {}};
    if (const auto it = tally.find(id); it != tally.end()) d.votes = it->second;
    std::int64_t total = 0;
    for (const auto& [_, c] : d.votes) total += c;
    if (total >= 1) {
      const auto [name, count] = top(d.votes);
      for (const auto& [other, c] : d.votes) {
        if (other != name && c >= minStamps && real.count(other) && 5 * c >= total) {
          d.impure = true;
          break;
        }
      }
      if (!d.impure && count >= minStamps && 2 * count > total) d.name = name;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<BucketAttachment::Decision> BucketAttachment::attach(const std::vector<GlowStamp>& stamps,
                                                                 const std::vector<VoiceBucket>& buckets) {
  std::vector<std::string> order;
  for (const auto& b : buckets) order.push_back(b.id);
  return decide(tally(stamps, buckets), order);
}

std::vector<NamedRow> BucketAttachment::nameRows(const std::vector<Row>& rows, const std::vector<Decision>& decisions) {
  std::map<std::string, std::string> named;
  for (const auto& d : decisions)
    if (d.name) named[d.bucketId] = *d.name;
  std::vector<NamedRow> out;
  for (const auto& r : rows) {
    if (r.speaker || !r.bucketId) continue;
    if (const auto it = named.find(*r.bucketId); it != named.end()) out.push_back({r.rowid, it->second});
  }
  return out;
}

}  // namespace quorvan::engine
