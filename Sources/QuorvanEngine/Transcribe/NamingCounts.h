// NamingCounts: what one naming of a meeting's far-end rows achieved, layer by layer,
// for the diarization summary line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::engine {

struct NamingCounts {
  std::int64_t stamps = 0;
  std::string stampSource;  // "badge" or "glow"
  std::optional<std::int64_t> stampsDropped;
  std::int64_t named = 0;
  std::int64_t witnessed = 0;
  std::int64_t badgeNamed = 0;
  std::int64_t voted = 0;
  std::int64_t eliminated = 0;
  std::int64_t structuralRoster = 0;
  friend bool operator==(const NamingCounts&, const NamingCounts&) = default;
};

}  // namespace quorvan::engine
