#include "QuorvanEngine/Transcribe/UtteranceLock.h"

#include <algorithm>

namespace quorvan::engine {

namespace {

struct Span {
  double start;
  double end;
};

std::vector<Span> merge(std::vector<Span> spans) {
  std::erase_if(spans, [](const Span& s) { return !(s.start < s.end); });
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Span> out;
  for (const auto& s : spans) {
    if (!out.empty() && s.start <= out.back().end) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

std::vector<Span> clip(const std::vector<Span>& spans, double lo, double hi) {
  std::vector<Span> out;
  for (const auto& s : spans) {
    const Span c{std::max(s.start, lo), std::min(s.end, hi)};
    if (c.start < c.end) out.push_back(c);
  }
  return out;
}

std::vector<Span> subtract(const std::vector<Span>& spans, const std::vector<Span>& cuts) {
  std::vector<Span> out;
  for (const auto& s : spans) {
    double a = s.start;
    const double b = s.end;
    if (!(a < b)) continue;
    for (const auto& c : cuts) {
      if (b <= a) break;
      if (a < c.end && c.start < b) {
        if (a < c.start) out.push_back({a, std::min(b, c.start)});
        a = std::max(a, c.end);
      }
    }
    if (a < b) out.push_back({a, b});
  }
  return out;
}

std::vector<Span> spansOf(const VoiceBucket& b) {
  std::vector<Span> out;
  for (const auto& s : b.spans) out.push_back({s.start.seconds, s.end.seconds});
  return out;
}

}  // namespace

std::vector<VoiceBucket> UtteranceLock::apply(const std::vector<VoiceBucket>& buckets,
                                              const std::vector<LineSpan>& utterances) {
  std::vector<Span> lines;
  for (const auto& u : utterances)
    if (u.start < u.end) lines.push_back({u.start.seconds, u.end.seconds});
  std::sort(lines.begin(), lines.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  if (buckets.empty() || lines.empty()) return buckets;

  std::vector<Span> all;
  std::vector<std::vector<Span>> merged;
  for (const auto& b : buckets) {
    const auto s = spansOf(b);
    all.insert(all.end(), s.begin(), s.end());
    merged.push_back(merge(s));
  }
  const auto speech = merge(all);

  std::vector<std::vector<Span>> gains(buckets.size());
  std::vector<Span> locked;
  for (const auto& line : lines) {
    std::size_t winner = buckets.size();
    double best = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      double overlap = 0;
      for (const auto& s : merged[i]) overlap += std::max(0.0, std::min(line.end, s.end) - std::max(line.start, s.start));
      if (overlap > best) {
        best = overlap;
        winner = i;
      }
    }
    if (winner == buckets.size()) continue;
    const auto piece = clip(speech, line.start, line.end);
    if (piece.empty()) continue;
    gains[winner].insert(gains[winner].end(), piece.begin(), piece.end());
    locked.push_back(line);
  }
  if (locked.empty()) return buckets;

  const auto lockedUnion = merge(locked);
  std::vector<VoiceBucket> out;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    auto kept = subtract(spansOf(buckets[i]), lockedUnion);
    kept.insert(kept.end(), gains[i].begin(), gains[i].end());
    VoiceBucket b{buckets[i].id, {}};
    for (const auto& s : merge(kept)) b.spans.push_back({Instant(s.start), Instant(s.end)});
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<Instant> UtteranceLock::changes(const std::vector<Instant>& moments, const std::vector<LineSpan>& outside) {
  if (outside.empty()) return moments;
  std::vector<Instant> out;
  for (const auto t : moments) {
    const bool inside = std::any_of(outside.begin(), outside.end(),
                                    [&](const LineSpan& s) { return s.start < s.end && s.start < t && t < s.end; });
    if (!inside) out.push_back(t);
  }
  return out;
}

}  // namespace quorvan::engine
