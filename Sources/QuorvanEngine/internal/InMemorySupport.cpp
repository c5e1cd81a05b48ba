#include "QuorvanEngine/internal/InMemorySupport.h"

#include "QuorvanEngine/Transcribe/MeetingNames.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanFoundations/Instance.h"

namespace quorvan::engine::inmem {

bool passesMeetingFloor(const MeetingRollup::Rollup& r) {
  std::int64_t voices = r.speakers;
  if (r.meLines >= 1 && r.unnamedFarLines >= Transcript::meetingFloorUnnamedFarLines) voices += 1;
  return (r.ended.seconds - r.started.seconds) >= Transcript::meetingFloorSeconds &&
         voices >= Transcript::meetingFloorSpeakers;
}

std::vector<RosterEntry> roster(const std::vector<NameSighting>& sightings) { return MeetingNames::roster(sightings); }

std::string displayKind(const std::string& kind, const std::optional<std::string>& subKind) {
  if (kind == "artifact" && subKind && *subKind == "session") return "session";
  return kind;
}

const std::string& transcriptBundlePrefix() {
  static const std::string prefix = std::string(Instance::bundlePrefix) + ".transcript.";
  return prefix;
}

}  // namespace quorvan::engine::inmem
