#include "QuorvanSpeech/Diarize/Segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace quorvan::speech {

std::vector<Span> Pipeline::generateSubsegments(const std::vector<Span>& segments, double segDur, double shift) {
  std::vector<Span> out;
  for (const auto& [s, e] : segments) {
    double t = s;
    while (t + segDur < e) {
      out.push_back({t, t + segDur});
      t += shift;
    }
    if (t < e) out.push_back({std::min(t, e - segDur), e});
  }
  return out;
}

std::string Segments::speakerName(std::size_t k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "SPEAKER_%02zu", k);
  return buf;
}

std::vector<Segment> Segments::mergeSegments(std::vector<Segment> in) {
  std::vector<Segment> runs;
  if (!in.empty()) {
    Segment run = in.front();
    double prevEnd = in.front().end;
    for (std::size_t i = 1; i < in.size(); ++i) {
      const auto& s = in[i];
      if (s.speaker == run.speaker && s.start - prevEnd <= 4.0) {
        prevEnd = s.end;
        continue;
      }
      runs.push_back({run.speaker, run.start, prevEnd});
      run = s;
      prevEnd = s.end;
    }
    runs.push_back({run.speaker, run.start, prevEnd});
  }
  std::size_t i = 0;
  while (i < runs.size()) {
    if (runs[i].end - runs[i].start > 0.78) {
      ++i;
      continue;
    }
    if (i > 0 && i + 1 < runs.size() && runs[i - 1].speaker == runs[i + 1].speaker) {
      runs[i - 1].end = runs[i + 1].end;
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return runs;
}

Segments::Labelled Segments::fromLabels(const std::vector<std::int64_t>& labels, const std::vector<Span>& windows) {
  const std::size_t n = std::min(labels.size(), windows.size());
  const std::set<std::int64_t> distinct(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
  std::map<std::int64_t, std::string> provisional;
  std::size_t k = 0;
  for (auto v : distinct) provisional[v] = speakerName(++k);

  auto clean = [](double x) { return std::isnan(x) || x < 0 ? 0.0 : x; };
  Labelled out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = provisional[labels[i]];
    const double start = clean(windows[i].first), end = clean(windows[i].second);
    if (out.raw.empty()) {
      out.raw.push_back({name, start, end});
      continue;
    }
    auto& last = out.raw.back();
    if (last.speaker == name) {
      if (last.end >= start) {
        last.end = end;
      } else {
        out.raw.push_back({name, start, end});
      }
    } else if (start < last.end) {
      const double m = std::max(0.0, (start + last.end) * 0.5);
      last.end = m;
      out.raw.push_back({name, m, end});
    } else {
      out.raw.push_back({name, start, end});
    }
  }
  out.merged = mergeSegments(out.raw);

  // Final names by speaking time over the raw list, most first; equal times keep the
  // provisional order.
  std::vector<std::pair<std::string, double>> time;
  for (const auto& [v, name] : provisional) time.push_back({name, 0});
  for (const auto& s : out.raw)
    for (auto& [name, t] : time)
      if (name == s.speaker) t += s.end - s.start;
  std::stable_sort(time.begin(), time.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::map<std::string, std::string> finalName;
  for (std::size_t p = 0; p < time.size(); ++p) finalName[time[p].first] = speakerName(p + 1);
  for (auto* list : {&out.raw, &out.merged})
    for (auto& s : *list) s.speaker = finalName[s.speaker];
  return out;
}

}  // namespace quorvan::speech
