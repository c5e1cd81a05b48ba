#include "QuorvanEngine/Transcribe/PairElimination.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

std::optional<std::string> PairElimination::farSide(const std::vector<std::string>& roster,
                                                    const std::set<std::string>& selves) {
  const std::set<std::string> distinct(roster.begin(), roster.end());
  if (distinct.size() != 2) return std::nullopt;
  std::vector<std::string> others;
  for (const auto& n : distinct)
    if (!selves.count(text::lower(n))) others.push_back(n);
  if (others.size() != 1) return std::nullopt;
  return others.front();
}

std::vector<NamedRow> PairElimination::nameRows(const std::vector<SpeakerRow>& rows,
                                                const std::set<std::int64_t>& alreadyNamed,
                                                const std::optional<std::string>& farSide) {
  std::vector<NamedRow> out;
  if (!farSide) return out;
  for (const auto& r : rows)
    if (!r.speaker && !alreadyNamed.count(r.rowid)) out.push_back({r.rowid, *farSide});
  return out;
}

std::vector<std::string> SelfNameGap::structural(const std::vector<RosterEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    const auto has = [&](NameSightingSource s) {
      return std::find(e.sources.begin(), e.sources.end(), s) != e.sources.end();
    };
    if (has(NameSightingSource::tile) || has(NameSightingSource::panel)) out.push_back(e.name);
  }
  return out;
}

bool SelfNameGap::asks(const std::vector<std::string>& roster, const std::set<std::string>& selves) {
  if (roster.empty()) return false;
  std::set<std::string> low;
  for (const auto& s : selves) low.insert(text::lower(s));
  for (const auto& n : roster)
    if (low.count(text::lower(n))) return false;
  return true;
}

}  // namespace quorvan::engine
