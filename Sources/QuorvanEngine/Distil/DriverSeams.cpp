#include "QuorvanEngine/Distil/DriverSeams.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {
// Pieces between line feeds, empty pieces kept. A CR LF pair is one character and
// does not split, so a line feed right after a carriage return stays inside its piece.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}
}  // namespace

LineLedger::LineLedger(std::int64_t laneCapacity, std::int64_t linesPerLane)
    : laneCapacity_(std::max<std::int64_t>(1, laneCapacity)), linesPerLane_(std::max<std::int64_t>(1, linesPerLane)) {}

void LineLedger::invalidate() { lanes_.clear(); }

LedgerSubtraction LineLedger::subtract(std::int64_t moment, const LineLane& lane, const std::string& text) {
  auto it = std::find_if(lanes_.begin(), lanes_.end(), [&](const auto& e) { return e.first == lane; });
  if (it == lanes_.end()) {
    lanes_.emplace_back(lane, LaneMemory{});
  } else {
    lanes_.splice(lanes_.end(), lanes_, it);  // touch: most recently used
  }
  LaneMemory& memory = lanes_.back().second;

  std::vector<std::string> kept;
  std::int64_t dropped = 0;
  bool keptNonBlank = false;
  for (auto& piece : pieces(text)) {
    if (quorvan::text::trimmed(piece).empty()) {
      kept.push_back(std::move(piece));
      continue;
    }
    const std::string key = quorvan::text::nfc(piece);
    auto seen = memory.firstSeen.find(key);
    if (seen != memory.firstSeen.end() && seen->second < moment) {
      ++dropped;
      continue;
    }
    if (seen == memory.firstSeen.end()) {
      memory.order.push_back(key);
      memory.firstSeen[key] = moment;
    } else {
      seen->second = std::min(seen->second, moment);
    }
    keptNonBlank = true;
    kept.push_back(std::move(piece));
  }
  while (static_cast<std::int64_t>(memory.order.size()) > linesPerLane_) {
    memory.firstSeen.erase(memory.order.front());
    memory.order.pop_front();
  }
  while (static_cast<std::int64_t>(lanes_.size()) > laneCapacity_) lanes_.pop_front();

  LedgerSubtraction out;
  out.dropped = dropped;
  if (dropped == 0 || keptNonBlank) {
    for (std::size_t i = 0; i < kept.size(); ++i) out.text += (i ? "\n" : "") + kept[i];
  }
  return out;
}

std::vector<TextSlice> MomentSlicer::slices(const std::vector<std::string>& lines,
                                            std::vector<std::int64_t> boundaries) {
  const auto n = static_cast<std::int64_t>(lines.size());
  auto slice = [&](std::int64_t lo, std::int64_t hi) {
    TextSlice s{lo, hi, {}};
    for (std::int64_t i = lo; i <= hi; ++i) s.text += (i > lo ? "\n" : "") + lines[static_cast<std::size_t>(i - 1)];
    return s;
  };
  if (n < minLinesToCut) return {slice(1, n)};
  std::erase_if(boundaries, [&](std::int64_t b) { return b < 2 || b > n; });
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  if (static_cast<std::int64_t>(boundaries.size()) >= maxSlices) boundaries.resize(maxSlices - 1);
  std::vector<TextSlice> out;
  std::int64_t lo = 1;
  for (auto b : boundaries) {
    out.push_back(slice(lo, b - 1));
    lo = b;
  }
  out.push_back(slice(lo, n));
  return out;
}

}  // namespace quorvan::engine

namespace quorvan::engine {

std::string ContentKey::of(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[hash & 0xF]);
    hash >>= 4;
  } while (hash != 0);
  return out;
}

}  // namespace quorvan::engine
