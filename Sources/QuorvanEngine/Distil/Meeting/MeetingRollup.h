#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct MeetingRollup {
  struct Rollup {
    Instant started;
    Instant ended;
    std::int64_t utterances = 0;
    std::int64_t speakers = 0;
    std::vector<std::string> attendees;
    std::int64_t unnamedFarLines = 0;
    std::int64_t meLines = 0;
    friend bool operator==(const Rollup&, const Rollup&) = default;
  };

  struct Row {
    bool titled = false;
    std::optional<Rollup> rollup;
    std::optional<Instant> derivedAt;
    friend bool operator==(const Row&, const Row&) = default;
  };

  static std::optional<Rollup> fold(const std::vector<MeetingLine>& lines);
  static std::int64_t speakerCount(const std::vector<MeetingLine>& lines);
  static std::vector<std::string> attendees(const std::vector<MeetingLine>& lines);
  static std::int64_t unnamedFarLines(const std::vector<MeetingLine>& lines);
  static std::int64_t meLines(const std::vector<MeetingLine>& lines);
};

}  // namespace quorvan::engine
