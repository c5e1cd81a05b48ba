// RosterDictionary: snaps a name the naming layers produced (often OCR'd, slightly
// misspelled or differently cased) onto a meeting roster's spelling, exactly first,
// then by the closest edit within a length-scaled budget; a tie changes nothing.
// MeetingRosterSource is the seam that hands a meeting's roster to the naming.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Transcribe/BucketAttachment.h"

namespace quorvan::engine {

struct RosterName {
  std::string name;
  std::int64_t sightings = 0;
  std::vector<std::string> sources;
  friend bool operator==(const RosterName&, const RosterName&) = default;
};

class MeetingRosterSource {
 public:
  virtual ~MeetingRosterSource() = default;
  // Never throws; a source that knows nothing answers an empty roster.
  virtual std::vector<RosterName> roster(const std::string& meeting) const = 0;
};

class EmptyRosterSource final : public MeetingRosterSource {
 public:
  std::vector<RosterName> roster(const std::string&) const override { return {}; }
};

struct RosterDictionary {
  static int editBudget(std::string_view a, std::string_view b);
  // Strongest first: more sightings, then ascending name.
  static std::vector<RosterName> ordered(std::vector<RosterName> roster);
  static std::string correct(const std::string& name, const std::vector<RosterName>& roster);
  static std::vector<NamedRow> correctAll(std::vector<NamedRow> names, const std::vector<RosterName>& roster);
  static std::optional<std::string> displayCandidate(const std::vector<RosterName>& roster,
                                                     const std::set<std::string>& taken);
};

}  // namespace quorvan::engine
