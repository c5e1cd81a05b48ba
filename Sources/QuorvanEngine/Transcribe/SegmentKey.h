// SegmentKey: one recorded audio segment: meeting, stream ("me" or "them") and its
// number within the stream. Hashable and ordered over all three fields.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::engine {

struct SegmentKey {
  std::string meeting;
  std::string stream;
  std::int64_t segment = 0;
  friend bool operator==(const SegmentKey&, const SegmentKey&) = default;
  friend auto operator<=>(const SegmentKey&, const SegmentKey&) = default;
  // meeting + "/" + stream + "/" + segment, as trace lines name a segment.
  std::string description() const { return meeting + "/" + stream + "/" + std::to_string(segment); }
};

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::SegmentKey> {
  std::size_t operator()(const quorvan::engine::SegmentKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.meeting);
    h ^= std::hash<std::string>{}(k.stream) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::int64_t>{}(k.segment) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};
