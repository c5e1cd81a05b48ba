// The line ledger, lane key and slicer surface that the clean-text and slice-cut chores
// use. They belong with the distillation driver; this header holds the least of them the
// chores need until the driver's own headers take their place.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanEngine/Moment/Moment.h"

namespace quorvan::engine {

// One window lane: a window and, when the moment has one, its sub.
struct LineLane {
  WindowID window;
  std::optional<Sub> sub;
  static LineLane of(const Moment& m) { return {m.window, m.sub}; }
  friend bool operator==(const LineLane&, const LineLane&) = default;
};

struct LedgerSubtraction {
  std::string text;
  std::int64_t dropped = 0;
};

// Per window lane, the OCR lines already seen and the lowest moment that showed each.
// Memory only, bounded in lanes and lines per lane; no lock (one thread uses it).
class LineLedger final {
 public:
  static constexpr std::int64_t defaultLaneCapacity = 512;
  static constexpr std::int64_t defaultLinesPerLane = 4096;

  LineLedger(std::int64_t laneCapacity = defaultLaneCapacity, std::int64_t linesPerLane = defaultLinesPerLane);
  // The text without lines an earlier moment of the lane showed; records the kept lines.
  LedgerSubtraction subtract(std::int64_t moment, const LineLane& lane, const std::string& text);
  void invalidate();

 private:
  struct LaneMemory {
    std::map<std::string, std::int64_t> firstSeen;
    std::list<std::string> order;
  };
  std::list<std::pair<LineLane, LaneMemory>> lanes_;  // least recently used first
  std::int64_t laneCapacity_;
  std::int64_t linesPerLane_;
};

// Proposes the line numbers (from 1) at which new slices start; nothing means "not now".
class MomentCutModel {
 public:
  virtual ~MomentCutModel() = default;
  virtual std::optional<std::vector<std::int64_t>> cut(const std::vector<std::string>& lines) = 0;
};

struct TextSlice {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  std::string text;
  friend bool operator==(const TextSlice&, const TextSlice&) = default;
};

namespace MomentSlicer {
inline constexpr std::int64_t minLinesToCut = 4;
inline constexpr std::int64_t maxSlices = 8;
std::vector<TextSlice> slices(const std::vector<std::string>& lines, std::vector<std::int64_t> boundaries);
}  // namespace MomentSlicer

}  // namespace quorvan::engine

namespace quorvan::engine::ContentKey {
// The 64-bit FNV-1a hash of the text's UTF-8 bytes, lower-case hexadecimal, no leading zeros.
std::string of(std::string_view text);
}  // namespace quorvan::engine::ContentKey
