// ActiveSpeakerBadge: a meeting's active-speaker badge record (stamps of who took the
// badge, the empty name clearing it) and what the naming makes of it. The transition
// book, kept by the badge lane, writes only transitions. Holds: stamps sort by time,
// ties by name (stable); each named stamp starts a hold that ends at the next stamp
// (any name, the cleared one included) but at most maxHoldSeconds after its start;
// the last stamp's hold is unclosed with its end equal to its start. The cadence tells
// a fine-grained record (written per transition) from a coarse one (a 10 s grid).
// BadgeDirect names rows from the hold that covers most of each. Pure, apart from the
// tile-text helpers, which copy the meeting-platform registry's list under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/NameStamp.h"
#include "QuorvanEngine/Transcribe/BucketAttachment.h"
#include "QuorvanEngine/Transcribe/WitnessNaming.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct AXTreeSnapshot;

struct ActiveSpeakerBadge {
  struct Hold {
    Instant start;
    Instant end;
    std::string name;
    bool unclosed = false;
    // An unclosed hold covers nothing.
    bool covers(Instant t) const { return start <= t && t < end; }
    friend bool operator==(const Hold&, const Hold&) = default;
  };

  enum class Cadence { coarse, fine, indeterminate };

  // Owned by one badge-lane run of one meeting; its owner serialises calls.
  class TransitionBook {
   public:
    const std::optional<std::string>& holder() const { return holder_; }
    // `selves` are lower-cased; the user's own badge reads as a cleared badge.
    std::optional<NameStamp> observe(Instant at, const std::optional<std::string>& holder,
                                     const std::set<std::string>& selves);
    std::optional<NameStamp> close(Instant at);
    friend bool operator==(const TransitionBook& a, const TransitionBook& b) { return a.holder_ == b.holder_; }

   private:
    std::optional<std::string> holder_;
  };

  static constexpr double stampInterval = 1.0;
  static constexpr double maxHoldSeconds = 3600;
  static constexpr std::string_view clearedSentinel = "";
  static constexpr std::string_view laneFine = "fine";
  // The badge lane mode a meeting gets once naming evidence was erased from it.
  static constexpr std::string_view laneErased = "erased";
  static constexpr double coarseGridSeconds = 10.0;
  static constexpr double coarseGridTolerance = 1.5;
  static constexpr int cadenceMinIntervals = 4;
  static constexpr double coarseMajority = 0.8;
  static constexpr double fineMaximum = 0.5;

  static std::vector<Hold> holds(std::vector<NameStamp> stamps);
  // One stamp per second of every closed hold; an unclosed hold gives its one stamp.
  static std::vector<NameStamp> expand(const std::vector<NameStamp>& stamps);
  static Cadence cadence(const std::vector<NameStamp>& stamps);
  static std::string_view cadenceText(Cadence c);
  static bool onCoarseGrid(double interval);
  static bool isFine(const std::optional<std::string>& marker, const std::vector<NameStamp>& rows);

  // Tile texts, read through the registered meeting platforms.
  static std::optional<std::string> holder(const AXTreeSnapshot& snapshot);
  static std::optional<std::string> name(std::string_view tileDescription);
  static std::optional<std::string> tileName(std::string_view description);
};

struct BadgeDirect {
  static constexpr double untimedSpanCap = 30.0;
  static constexpr double untimedTailSpan = 8.0;
  static constexpr double majorityShare = 0.5;

  struct Row {
    std::int64_t rowid = 0;
    Instant at;
    Instant start;
    Instant end;
    std::optional<std::string> speaker;
  };

  static std::vector<SpanRow> spans(const std::vector<Row>& rows);
  static std::optional<ActiveSpeakerBadge::Hold> majorityHold(Instant start, Instant end,
                                                              const std::vector<ActiveSpeakerBadge::Hold>& holds);
  static std::vector<NamedRow> nameRows(const std::vector<SpanRow>& pieces,
                                        const std::vector<ActiveSpeakerBadge::Hold>& holds,
                                        const std::set<std::string>& selves, const std::set<std::string>& blocked);
  static std::vector<std::int64_t> disagreements(const std::vector<NamedRow>& badge, const std::vector<NamedRow>& vote);
};

}  // namespace quorvan::engine
