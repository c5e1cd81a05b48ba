// StretchMath: a day's focus runs (active work with no pause longer than two minutes)
// and its longest sitting stretch (attended time with no pause longer than five
// minutes), each split by app. A run's seconds count worked time, pauses excluded and
// overlapping apps both counted; a sitting stretch's seconds are its wall length.
// Pure; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

struct AppSeconds {
  std::string app;
  std::int64_t seconds = 0;
  friend bool operator==(const AppSeconds&, const AppSeconds&) = default;
};

struct FocusRun {
  Instant start;
  Instant end;
  std::int64_t seconds = 0;
  std::vector<AppSeconds> apps;  // most seconds first, then by app
  friend bool operator==(const FocusRun&, const FocusRun&) = default;
};

struct SittingStretch {
  std::int64_t seconds = 0;
  Instant startedAt;
  Instant endedAt;
  std::vector<AppSeconds> apps;
  friend bool operator==(const SittingStretch&, const SittingStretch&) = default;
};

// What a day's stretches read returns: the top focus runs, how many runs the day had,
// and the longest sitting stretch.
struct DayStretches {
  std::vector<FocusRun> focus;
  std::int64_t runCount = 0;
  std::optional<SittingStretch> sitting;
  friend bool operator==(const DayStretches&, const DayStretches&) = default;
};

struct StretchMath {
  struct Block {
    std::string app;
    double start = 0;
    double end = 0;
    double weight = 0;
  };
  struct Run {
    double start = 0;
    double end = 0;
    std::map<std::string, double> weights;
    // Weights rounded; entries of 0 seconds or fewer dropped; most seconds first, then app.
    std::vector<AppSeconds> apps() const;
    std::int64_t summedSeconds() const;
  };

  // Blocks joined across pauses of at most `gap` seconds, in order of start.
  static std::vector<Run> runs(std::vector<Block> blocks, double gap);
  // Most seconds first, ties by start.
  static std::vector<FocusRun> focusStretches(const std::vector<PresenceSample>& samples, double gap, PresenceSpan span);
  // The longest run by wall length; the earliest of equally long ones.
  static std::optional<SittingStretch> sittingStretch(const std::vector<PresenceSample>& samples, double gap,
                                                      PresenceSpan span);
};

}  // namespace quorvan::engine
