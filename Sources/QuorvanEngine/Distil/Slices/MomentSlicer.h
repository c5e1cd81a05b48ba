// Moment slices: a moment's text enters recall's keyword index in short runs of
// consecutive lines. A cut model proposes where slices begin; the slicer turns the
// proposal into at most eight slices that cover every line exactly once.
// WindowCutModel is the built-in model: a first window of 10 lines, then every 7,
// with a short tail folded into the slice before it. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::engine {

// The store keeps a slice by number and line range (MomentSlice in StoreRows.h); the
// slicer's slice also carries its text.
struct SlicedLines {
  std::int64_t lo = 1;  // first line, counting from 1
  std::int64_t hi = 0;  // last line, inclusive
  std::string text;     // lines lo..hi joined with "\n"
  friend bool operator==(const SlicedLines&, const SlicedLines&) = default;
};

class MomentCutModel {
 public:
  virtual ~MomentCutModel() = default;
  // Line numbers (from 1) where a new slice starts, or none for "no answer now".
  virtual std::optional<std::vector<std::int64_t>> cut(const std::vector<std::string>& lines) = 0;
};

class WindowCutModel final : public MomentCutModel {
 public:
  static constexpr std::int64_t windowLines = 10;
  static constexpr std::int64_t windowOverlap = 3;
  static constexpr std::int64_t stride = windowLines - windowOverlap;
  static constexpr std::int64_t minTailLines = 3;
  std::optional<std::vector<std::int64_t>> cut(const std::vector<std::string>& lines) override;
};

namespace MomentSlicer {
inline constexpr std::int64_t minLinesToCut = 4;
inline constexpr std::int64_t maxSlices = 8;
std::vector<SlicedLines> slices(const std::vector<std::string>& lines, std::vector<std::int64_t> boundaries);
}  // namespace MomentSlicer

}  // namespace quorvan::engine
