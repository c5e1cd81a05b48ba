// BadgeStampErasure: the badge part of erasing one deleted transcript line's time
// window [from, to) from a meeting. Given the meeting's badge stamps it says which
// stamps to remove (deleteFrom <= time < deleteBefore) and which to insert instead, so
// that no badge hold covers the window any more, holds before the window keep their
// names and ends, and a hold spanning the whole window resumes after it (at its first
// whole-second step past `to`). Holds that start inside the window are not put back.
// Both stores call it inside their line deletion. A pure function.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/NameStamp.h"

namespace quorvan::engine {

struct BadgeStampErasure {
  struct Edit {
    struct Row {
      double at = 0;     // seconds since the Unix epoch
      std::string name;  // empty: a cleared stamp
      friend bool operator==(const Row&, const Row&) = default;
    };
    double deleteFrom = 0;
    double deleteBefore = 0;
    std::vector<Row> insert;  // sorted by time, then name
    friend bool operator==(const Edit&, const Edit&) = default;
  };

  // Nothing when no badge hold touches the window; the stamps then stay as they are.
  static std::optional<Edit> edit(const std::vector<NameStamp>& stamps, double from, double to);
};

}  // namespace quorvan::engine
