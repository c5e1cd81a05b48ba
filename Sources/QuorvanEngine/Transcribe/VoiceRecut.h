// VoiceRecut: which voice a span of time belongs to (majority overlap), the moments
// at which the speaking voice changes, the points where a line may be cut, the
// diarizer's turns, and a line cut at them. Pure.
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

  // A piece of a line: its text, its place and its words' timings.
  struct Piece {
    std::string text;
    Instant at;
    std::vector<WordStamp> words;
    friend bool operator==(const Piece&, const Piece&) = default;
  };

  // One voice speaking: the diarizer's spans of one bucket that follow each other with
  // no other bucket's span between them.
  struct Turn {
    std::string bucket;
    Instant start;
    Instant end;
    friend bool operator==(const Turn&, const Turn&) = default;
  };
  // A turn shorter than this is too short to hold a word (a cough, a breath, a
  // window at another's edge): it is left out, and the turns of one voice on either
  // side of it become one.
  static constexpr double minTurnSeconds = 0.5;
  // The buckets' turns in time order, those shorter than minTurnSeconds left out.
  static std::vector<Turn> turns(const std::vector<VoiceBucket>& buckets);
  // One line cut where its words change turns, so each piece is one voice's. A word
  // belongs to the turn that overlaps most of it; one that no turn overlaps (said in
  // a pause), to the nearest turn, the previous word's on a tie. The line's text must
  // be one word per stamp; otherwise, with no turns, or all of its words one voice's,
  // the line comes back whole.
  static std::vector<Piece> cutAtTurns(const std::string& text, Instant at, const std::vector<WordStamp>& words,
                                       const std::vector<Turn>& turns);
};

}  // namespace quorvan::engine
