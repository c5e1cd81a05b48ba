#include "QuorvanRecall/Attention.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvan::recall::Attention {

std::vector<AttentionGroup> rollup(const std::vector<engine::Moment>& moments, std::optional<engine::Instant> now) {
  std::vector<const engine::Moment*> sorted;
  for (const auto& m : moments) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  struct Acc {
    AttentionGroup group;
    std::int64_t firstID = 0;
  };
  std::map<std::pair<std::string, std::optional<std::string>>, std::size_t> index;
  std::vector<Acc> accs;
  for (const auto* m : sorted) {
    std::int64_t seconds = m->dwellAttended;
    if (m->focusState == engine::FocusState::live && now && now->seconds > m->at.seconds) {
      seconds += static_cast<std::int64_t>(std::trunc(now->seconds - m->at.seconds));
    }
    std::pair<std::string, std::optional<std::string>> key{m->window.description(), std::nullopt};
    if (m->sub) key.second = m->sub->description();
    if (auto it = index.find(key); it != index.end()) {
      accs[it->second].group.seconds += seconds;
      continue;
    }
    index.emplace(std::move(key), accs.size());
    accs.push_back({{m->window, m->sub, m->effectiveTitle(), seconds}, m->id});
  }
  std::stable_sort(accs.begin(), accs.end(), [](const Acc& a, const Acc& b) {
    if (a.group.seconds != b.group.seconds) return a.group.seconds > b.group.seconds;
    return a.firstID < b.firstID;
  });
  std::vector<AttentionGroup> out;
  for (auto& a : accs) out.push_back(std::move(a.group));
  return out;
}

}  // namespace quorvan::recall::Attention
