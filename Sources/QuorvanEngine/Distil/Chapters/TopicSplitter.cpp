#include "QuorvanEngine/Distil/Chapters/TopicSplitter.h"

#include <algorithm>
#include <map>

namespace quorvan::engine::TopicSplitter {

namespace {

struct Run {
  std::optional<std::string> subject;
  std::vector<std::int64_t> ids;
  std::int64_t dwell = 0;
};

// The subject with the most dwell; ties go to the one that sorts first.
const std::string* top(const std::map<std::string, std::int64_t>& tally) {
  const std::string* best = nullptr;
  std::int64_t most = 0;
  for (const auto& [subject, dwell] : tally)
    if (!best || dwell > most) {
      best = &subject;
      most = dwell;
    }
  return best;
}

}  // namespace

std::vector<std::vector<std::int64_t>> split(std::vector<Moment> moments, const SubjectOf& subjectOf,
                                             std::int64_t floor) {
  std::sort(moments.begin(), moments.end(), [](const Moment& a, const Moment& b) {
    return a.at != b.at ? a.at < b.at : a.id < b.id;
  });
  std::vector<Run> runs;
  for (const auto& m : moments) {
    auto s = subjectOf(m);
    bool opens = runs.empty() || (s && (!runs.back().subject || *runs.back().subject != *s));
    if (opens) runs.push_back(Run{s, {}, 0});
    runs.back().ids.push_back(m.id);
    runs.back().dwell += m.dwellAttended;
  }

  std::vector<std::vector<std::int64_t>> groups;
  if (runs.empty()) return groups;
  std::vector<std::int64_t> current = runs.front().ids;
  std::map<std::string, std::int64_t> tally;
  if (runs.front().subject) tally[*runs.front().subject] = runs.front().dwell;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const Run& r = runs[i];
    // Only the first run can lack a subject.
    const std::string& s = *r.subject;
    bool starts = false;
    if (tally.empty()) {
      starts = floor < 1 && r.dwell >= floor;
    } else {
      const std::string* t = top(tally);
      starts = s != *t && r.dwell >= floor && tally.at(*t) >= floor;
    }
    if (starts) {
      groups.push_back(std::move(current));
      current = r.ids;
      tally.clear();
      tally[s] = r.dwell;
    } else {
      current.insert(current.end(), r.ids.begin(), r.ids.end());
      tally[s] += r.dwell;
    }
  }
  groups.push_back(std::move(current));
  for (auto& g : groups) std::sort(g.begin(), g.end());
  return groups;
}

}  // namespace quorvan::engine::TopicSplitter
