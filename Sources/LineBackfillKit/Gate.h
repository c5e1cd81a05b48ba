// Gate: whether a line-dedupe backfill lost anything search used to find, from two
// harness artifacts of one store copy (before and after). A correct dedupe only removes
// repeated lines from clean text, so raw text, slice geometry and clean row count stay,
// nothing grows, no lane loses its last literal holder or stops matching, no moment enters
// the results without lexical support, and a repeat resolves to its first sighting.
// Failures fail the gate; promotions and displacements are rank shifts it accepts and
// explains; notes record the store-level checks that held. Pure: reads only its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LineBackfillKit/Harness.h"

namespace quorvan::backfill {

struct DiffVerdict {
  std::vector<std::string> failures;
  std::vector<std::string> promotions;
  std::vector<std::string> displacements;
  std::vector<std::string> wordLaneOnly;  // no check fills it
  std::vector<std::string> notes;
  std::int64_t lanesChecked = 0;
  std::int64_t literalLanesChecked = 0;
  std::int64_t momentsDropped = 0;
  bool passed() const { return failures.empty(); }
};

namespace Gate {
DiffVerdict diff(const Artifact& baseline, const Artifact& after);
// A string between double quotes with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted(const std::string& text);
}  // namespace Gate

}  // namespace quorvan::backfill
