// HelperExit: the transcription tool's exit statuses the engine gives a meaning:
// 0 transcribed (report on standard output), 2 speech models not ready (the segment
// waits, no attempt counted). Every other status counts a failed attempt.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvan::engine {

enum class HelperExit : std::int32_t { ok = 0, modelNotReady = 2 };

constexpr std::optional<HelperExit> helperExit(std::int32_t raw) {
  if (raw == 0) return HelperExit::ok;
  if (raw == 2) return HelperExit::modelNotReady;
  return std::nullopt;
}

}  // namespace quorvan::engine
