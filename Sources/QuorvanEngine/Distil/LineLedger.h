// LineLedger: per window lane (a window, and what it is about), the OCR lines already
// seen and the lowest moment id that showed each. Subtracting a moment's text keeps
// only the lines no earlier moment of the lane showed. Bounded in lanes (least
// recently used evicted) and in lines per lane (oldest recorded forgotten first).
// Memory only; no lock: one thread owns it.
//
// ContentKey: the 64-bit FNV-1a hash of a text's UTF-8 bytes, lower-case hexadecimal
// without leading zeros.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuorvanEngine/Moment/Moment.h"

namespace quorvan::engine {

struct LineLane {
  WindowID window;
  std::optional<Sub> sub;
  LineLane() = default;
  LineLane(WindowID w, std::optional<Sub> s) : window(std::move(w)), sub(std::move(s)) {}
  explicit LineLane(const Moment& m) : window(m.window), sub(m.sub) {}
  friend bool operator==(const LineLane&, const LineLane&) = default;
};

struct LineLaneHash {
  std::size_t operator()(const LineLane& l) const noexcept {
    std::size_t h = std::hash<WindowID>{}(l.window);
    std::size_t s = l.sub ? std::hash<Sub>{}(*l.sub) : 0x51ed270b;
    return h ^ (s + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

class LineLedger {
 public:
  static constexpr std::int64_t defaultLaneCapacity = 512;
  static constexpr std::int64_t defaultLinesPerLane = 4096;

  struct Result {
    std::string text;
    std::int64_t dropped = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };

  LineLedger(std::int64_t laneCapacity = defaultLaneCapacity, std::int64_t linesPerLane = defaultLinesPerLane);

  Result subtract(std::int64_t moment, const LineLane& lane, const std::string& text);
  void invalidate();

  std::size_t laneCount() const { return lanes_.size(); }

 private:
  struct LaneMemory {
    std::unordered_map<std::string, std::int64_t> firstSeen;
    std::list<std::string> order;
  };
  std::unordered_map<LineLane, LaneMemory, LineLaneHash> lanes_;
  std::list<LineLane> recency_;  // least recently used first
  std::int64_t laneCapacity_;
  std::int64_t linesPerLane_;
};

namespace ContentKey {
std::string of(std::string_view text);
}  // namespace ContentKey

}  // namespace quorvan::engine
