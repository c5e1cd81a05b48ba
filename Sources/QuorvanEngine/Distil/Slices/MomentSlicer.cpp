#include "QuorvanEngine/Distil/Slices/MomentSlicer.h"

#include <algorithm>

namespace quorvan::engine {

std::optional<std::vector<std::int64_t>> WindowCutModel::cut(const std::vector<std::string>& lines) {
  auto n = static_cast<std::int64_t>(lines.size());
  std::vector<std::int64_t> out;
  if (n <= windowLines) return out;
  for (auto b = windowLines + 1; b <= n; b += stride) out.push_back(b);
  if (!out.empty() && n - out.back() + 1 < minTailLines) out.pop_back();
  return out;
}

namespace {

SlicedLines slice(const std::vector<std::string>& lines, std::int64_t lo, std::int64_t hi) {
  SlicedLines s{lo, hi, {}};
  for (auto i = lo; i <= hi; ++i) {
    if (i > lo) s.text += '\n';
    s.text += lines[static_cast<std::size_t>(i - 1)];
  }
  return s;
}

}  // namespace

std::vector<SlicedLines> MomentSlicer::slices(const std::vector<std::string>& lines,
                                              std::vector<std::int64_t> boundaries) {
  auto n = static_cast<std::int64_t>(lines.size());
  if (n < minLinesToCut) return {slice(lines, 1, n)};
  std::erase_if(boundaries, [&](std::int64_t b) { return b < 2 || b > n; });
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  if (static_cast<std::int64_t>(boundaries.size()) >= maxSlices) boundaries.resize(maxSlices - 1);
  std::vector<SlicedLines> out;
  std::int64_t lo = 1;
  for (auto b : boundaries) {
    out.push_back(slice(lines, lo, b - 1));
    lo = b;
  }
  out.push_back(slice(lines, lo, n));
  return out;
}

}  // namespace quorvan::engine
