// SessionCorrelation picks which of a desktop agent app's recent sessions its window
// shows, by matching the on-screen text against each session's transcript in
// overlapping runs of six words (the title breaks ties). SessionTitleOCR reads a
// session title off the top row of OCR lines and lets several screens vote on it.
// Pure, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Refs/TextLine.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

namespace SessionCorrelation {

struct Candidate {
  std::string sessionID;
  std::string text;  // the session's transcript text
  std::optional<std::string> title;
  Instant mtime;  // the transcript's last change
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The id of the session on screen: the only candidate, or the best one sharing at
// least three six-word runs with the screen; none otherwise.
std::optional<std::string> resolve(std::string_view screenText, const std::vector<Candidate>& candidates);

// A candidate whose six-word runs are worked out once (as 64-bit hashes, sorted and
// unique), so that a transcript that has not changed is not read through again when
// the screen changes.
struct Prepared {
  Candidate candidate;
  std::vector<std::uint64_t> runs;
  std::optional<std::string> normalizedTitle;
};
Prepared prepare(Candidate candidate);
// The same verdict as resolve() on the prepared candidates.
std::optional<std::string> resolvePrepared(std::string_view screenText, const std::vector<const Prepared*>& candidates);

}  // namespace SessionCorrelation

namespace SessionTitleOCR {
std::optional<std::string> topRowTitle(const std::vector<TextLine>& lines);
// The most frequent title (first in order on a tie); absent entries do not vote.
std::optional<std::string> vote(const std::vector<std::optional<std::string>>& titles);
}  // namespace SessionTitleOCR

}  // namespace quorvan::engine
