#include "QuorvanEngine/internal/InMemorySupport.h"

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

std::vector<RosterEntry> roster(const std::vector<NameSighting>& sightings) {
  std::map<std::string, RosterEntry> byName;
  std::map<std::string, std::set<NameSightingSource>> sources;
  for (const auto& s : sightings) {
    auto [it, fresh] = byName.try_emplace(s.name);
    RosterEntry& e = it->second;
    if (fresh) {
      e.name = s.name;
      e.first = s.at;
      e.last = s.at;
    }
    e.sightings += 1;
    if (s.at < e.first) e.first = s.at;
    if (s.at > e.last) e.last = s.at;
    sources[s.name].insert(s.source);
  }
  std::vector<RosterEntry> out;
  for (auto& [name, e] : byName) {
    for (auto src : {NameSightingSource::glow, NameSightingSource::tile, NameSightingSource::panel,
                     NameSightingSource::frame})
      if (sources[name].count(src)) e.sources.push_back(src);
    out.push_back(std::move(e));
  }
  return out;
}

std::string displayKind(const std::string& kind, const std::optional<std::string>& subKind) {
  if (kind == "artifact" && subKind && *subKind == "session") return "session";
  return kind;
}

const std::string& transcriptBundlePrefix() {
  static const std::string prefix = std::string(Instance::bundlePrefix) + ".transcript.";
  return prefix;
}

}  // namespace quorvan::engine::inmem
