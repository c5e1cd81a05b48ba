// VoiceRecut: which voice a span of time belongs to (majority overlap), the moments
// at which the speaking voice changes, the points where a line may be cut, and a line
// cut there. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcribe/VoiceBucket.h"
#include "QuorvanEngine/Transcribe/WordStamp.h"

namespace quorvan::engine {

struct VoiceRecut {
  static constexpr double minPieceSeconds = 0.6;
  static constexpr double minOverlapSeconds = 0.05;

  // For a point (start not before end): the first bucket with a span holding it
  // (start included, end excluded). Otherwise the greatest overlap above 0.05 s.
  static std::optional<std::string> majorityBucket(Instant start, Instant end, const std::vector<VoiceBucket>& buckets);
  // Ascending, without repeats.
  static std::vector<Instant> voiceChanges(const std::vector<VoiceBucket>& buckets);
  static std::vector<Instant> innerBoundaries(Instant start, Instant end, const std::vector<Instant>& changes);

  // One line cut at the voice changes inside it (innerBoundaries of its words' span),
  // so each piece is one voice's: a word goes to the piece its middle falls in. The
  // line's text must be one word per stamp; otherwise, or with no change inside it,
  // the line comes back whole.
  struct Piece {
    std::string text;
    Instant at;
    std::vector<WordStamp> words;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  static std::vector<Piece> cutAtTurns(const std::string& text, Instant at, const std::vector<WordStamp>& words,
                                       const std::vector<Instant>& changes);
};

}  // namespace quorvan::engine
