// DiarizeTool: the whole of quorvan-diarize behind its thin main. run() claims the
// wire, arms the orphan guard, chooses the mode and never returns: the report
// {"buckets": [...], "processed_seconds": n} on the wire and 0, or one message on
// standard error and 64 (usage, no such WAV), 2 (models not present), 1 (unreadable
// or wrong-format WAV, pipeline failure). Silence is a success with no buckets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::speech::DiarizeTool {

inline constexpr const char* name = "quorvan-diarize";
inline constexpr const char* usageText = "usage: quorvan-diarize <wav-path> | --contract-sample | --orphan-selftest";

// DIRAZ_SEED read as an unsigned decimal ("+" allowed, "-" only for zero); else 1.
std::uint64_t seedFrom(const char* text);

[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace quorvan::speech::DiarizeTool
