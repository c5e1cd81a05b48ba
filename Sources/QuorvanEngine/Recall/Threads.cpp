#include "QuorvanEngine/Recall/Threads.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

namespace quorvan::engine {

namespace {

constexpr std::array<std::string_view, 6> kSubjectPrefixes{"ticket:", "project:", "person:",
                                                           "company:", "channel:", "artifact:"};

bool isSubject(const std::string& ref) {
  return std::any_of(kSubjectPrefixes.begin(), kSubjectPrefixes.end(),
                     [&](std::string_view p) { return ref.starts_with(p); });
}

}  // namespace

std::vector<Thread> Threads::view(const MomentStore& cache, const std::vector<Chapter>& chapters) {
  const auto& refs = cache.refsByID();
  std::map<std::string, std::vector<std::int64_t>> bySubject;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    std::set<std::string> seen;
    for (auto m : chapters[i].momentIDs) {
      auto it = refs.find(m);
      if (it == refs.end()) continue;
      for (const auto& ref : it->second) {
        if (isSubject(ref) && seen.insert(ref).second) bySubject[ref].push_back(static_cast<std::int64_t>(i));
      }
    }
  }
  std::vector<Thread> out;
  for (auto& [subject, list] : bySubject) {
    if (list.size() < 2) continue;
    std::sort(list.begin(), list.end());
    out.push_back(Thread{subject, std::move(list)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Thread& a, const Thread& b) {
    if (a.chapters.size() != b.chapters.size()) return a.chapters.size() > b.chapters.size();
    return a.subject < b.subject;
  });
  return out;
}

std::vector<RankedEntity> EntityRank::rank(const MomentStore& cache) {
  struct Total {
    std::int64_t seconds = 0;
    std::int64_t firstSeen = 0;
  };
  std::map<std::string, Total> totals;
  const auto& refs = cache.refsByID();
  for (const auto& [id, moment] : cache.rows()) {  // ascending moment number
    auto it = refs.find(id);
    if (it == refs.end()) continue;
    std::set<std::string> distinct(it->second.begin(), it->second.end());
    for (const auto& ref : distinct) {
      auto [t, fresh] = totals.try_emplace(ref, Total{0, id});
      t->second.seconds += moment.dwellAttended;
    }
  }
  std::vector<std::pair<RankedEntity, std::int64_t>> ranked;
  for (const auto& [ref, t] : totals) ranked.push_back({RankedEntity{ref, t.seconds}, t.firstSeen});
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first.seconds != b.first.seconds) return a.first.seconds > b.first.seconds;
    if (a.second != b.second) return a.second < b.second;
    return a.first.entity < b.first.entity;
  });
  std::vector<RankedEntity> out;
  for (auto& r : ranked) out.push_back(std::move(r.first));
  return out;
}

std::optional<Sequence> MeetingView::foreground(const std::vector<Moment>& moments) {
  std::optional<Sequence> candidate;
  for (const auto& m : moments) {
    if (!m.sequence) continue;
    const auto* meeting = std::get_if<Sequence::Meeting>(&m.sequence->value);
    if (!meeting) continue;
    if (!candidate) {
      candidate = *m.sequence;
    } else if (std::get<Sequence::Meeting>(candidate->value) != *meeting) {
      return std::nullopt;
    }
  }
  return candidate;
}

}  // namespace quorvan::engine
