#include "QuorvanEngine/Transcribe/RosterDictionary.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Transcribe/NameCensus.h"

namespace quorvan::engine {

int RosterDictionary::editBudget(std::string_view a, std::string_view b) {
  const auto n = static_cast<int>(std::max(text::characterCount(a), text::characterCount(b)));
  return std::max(1, n / 4);
}

std::vector<RosterName> RosterDictionary::ordered(std::vector<RosterName> roster) {
  std::stable_sort(roster.begin(), roster.end(), [](const RosterName& a, const RosterName& b) {
    if (a.sightings != b.sightings) return a.sightings > b.sightings;
    return a.name < b.name;
  });
  return roster;
}

std::string RosterDictionary::correct(const std::string& name, const std::vector<RosterName>& roster) {
  if (roster.empty() || name.empty()) return name;
  const auto list = ordered(roster);
  const auto low = text::lower(name);
  for (const auto& e : list)
    if (text::lower(e.name) == low) return e.name;
  const RosterName* best = nullptr;
  int bestDist = 0;
  bool tie = false;
  for (const auto& e : list) {
    const int budget = editBudget(name, e.name);
    // The distance is only compared against the budget, so computing it in full is
    // the same as capping it there.
    const int dist = NameCensus::levenshtein(low, text::lower(e.name));
    if (dist > budget) continue;
    if (!best || dist < bestDist) {
      best = &e;
      bestDist = dist;
      tie = false;
    } else if (dist == bestDist) {
      tie = true;
    }
  }
  return best && !tie ? best->name : name;
}

std::vector<NamedRow> RosterDictionary::correctAll(std::vector<NamedRow> names, const std::vector<RosterName>& roster) {
  if (roster.empty()) return names;
  for (auto& n : names) n.name = correct(n.name, roster);
  return names;
}

std::optional<std::string> RosterDictionary::displayCandidate(const std::vector<RosterName>& roster,
                                                              const std::set<std::string>& taken) {
  std::vector<RosterName> left;
  for (auto& e : ordered(roster))
    if (!taken.count(e.name)) left.push_back(std::move(e));
  if (left.empty()) return std::nullopt;
  if (left.size() >= 2 && left[0].sightings == left[1].sightings) return std::nullopt;
  return left[0].name;
}

}  // namespace quorvan::engine
