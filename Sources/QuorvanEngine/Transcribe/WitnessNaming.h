// WitnessNaming: names single far-end rows from glow stamps without going through
// voice buckets. Each stamp is evidence for a short while; consecutive stamps of one
// name merge into runs; a row is named when exactly one eligible name covers at least
// a second and at least 40 % of it. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcribe/BucketAttachment.h"

namespace quorvan::engine {

// A far-end row with its time span (word span, or its time twice when untimed).
struct SpanRow {
  std::int64_t rowid = 0;
  Instant start;
  Instant end;
  std::optional<std::string> speaker;
};

struct WitnessNaming {
  static constexpr double stampHoldSeconds = 2.0;
  static constexpr double witnessRatio = 0.4;
  static constexpr double witnessFloorSeconds = 1.0;

  struct Piece {
    std::int64_t rowid = 0;
    Instant start;
    Instant end;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  struct GlowRun {
    std::string name;
    Instant start;
    Instant end;
    friend bool operator==(const GlowRun&, const GlowRun&) = default;
  };
  struct Verdict {
    std::int64_t rowid = 0;
    std::optional<std::string> name;
    double coveredSeconds = 0;
    bool contested = false;
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  static std::vector<GlowRun> runs(std::vector<GlowStamp> stamps);
  static std::map<std::string, double> coverage(Instant start, Instant end, const std::vector<GlowRun>& runs);
  static bool qualifies(double covered, double duration);
  static std::vector<Verdict> witness(const std::vector<Piece>& pieces, const std::vector<GlowStamp>& stamps,
                                      const std::set<std::string>& eligible);
  static std::vector<NamedRow> nameRows(const std::vector<SpanRow>& rows, const std::vector<GlowStamp>& stamps,
                                        const std::set<std::string>& eligible);
};

}  // namespace quorvan::engine
