#include "QuorvanEngine/Recall/Ranker.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quorvan::engine {

std::vector<RankedCard> Ranker::rank(const std::vector<Candidate>& candidates, const Anchor& anchor,
                                     QueryClass queryClass, Instant now, DataReader& reader) const {
  const auto signals = tuning.signals();
  const auto weights = Tuning::weights(queryClass);
  [[maybe_unused]] double sum = 0;
  for (const auto& [id, w] : weights) sum += w;
  assert(std::abs(sum - 1) <= 1e-9);

  std::vector<RankedCard> cards;
  for (const auto& c : candidates) {
    double total = 0;
    std::vector<std::pair<std::string, double>> contributions;
    for (const auto& signal : signals) {
      auto it = weights.find(signal->id());
      if (it == weights.end() || it->second <= 0) continue;
      const double s = signal->score(c, anchor, now, reader);
      total += it->second * s;
      if (s > 0) contributions.emplace_back(signal->id(), it->second * s);
    }
    std::sort(contributions.begin(), contributions.end(), [](const auto& x, const auto& y) {
      if (x.second != y.second) return x.second > y.second;
      return x.first < y.first;
    });
    std::vector<std::string> why;
    for (std::size_t i = 0; i < contributions.size() && i < 3; ++i) why.push_back(contributions[i].first);
    const double score = clamp01(total);
    if (score >= tuning.scoreFloor) cards.push_back(RankedCard{c.id, c.kind, score, std::move(why), c.excerptMoment});
  }
  std::sort(cards.begin(), cards.end(), [](const RankedCard& x, const RankedCard& y) {
    if (x.score != y.score) return x.score > y.score;
    return x.id < y.id;
  });
  std::size_t keep = std::min(cards.size(), maxCards);
  for (std::size_t i = 0; i + 1 < cards.size(); ++i) {
    if (cards[i].score - cards[i + 1].score >= tuning.gapThreshold * cards[i].score) {
      keep = std::min(i + 1, maxCards);
      break;
    }
  }
  cards.resize(keep);
  return cards;
}

}  // namespace quorvan::engine
