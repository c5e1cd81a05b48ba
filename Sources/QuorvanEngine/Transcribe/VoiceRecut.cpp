#include "QuorvanEngine/Transcribe/VoiceRecut.h"

#include <algorithm>
#include <tuple>

namespace quorvan::engine {

std::optional<std::string> VoiceRecut::majorityBucket(Instant start, Instant end,
                                                      const std::vector<VoiceBucket>& buckets) {
  if (!(start < end)) {
    for (const auto& b : buckets)
      for (const auto& s : b.spans)
        if (s.start <= start && start < s.end) return b.id;
    return std::nullopt;
  }
  const VoiceBucket* winner = nullptr;
  double best = 0;
  for (const auto& b : buckets) {
    double overlap = 0;
    for (const auto& s : b.spans)
      overlap += std::max(0.0, std::min(end.seconds, s.end.seconds) - std::max(start.seconds, s.start.seconds));
    if (winner == nullptr || overlap > best) {  // the earliest among equals
      best = overlap;
      winner = &b;
    }
  }
  if (winner == nullptr || !(best > minOverlapSeconds)) return std::nullopt;
  return winner->id;
}

std::vector<Instant> VoiceRecut::voiceChanges(const std::vector<VoiceBucket>& buckets) {
  struct Entry {
    double start, end;
    const std::string* id;
  };
  std::vector<Entry> all;
  for (const auto& b : buckets)
    for (const auto& s : b.spans) all.push_back({s.start.seconds, s.end.seconds, &b.id});
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.start, a.end, *a.id) < std::tie(b.start, b.end, *b.id);
  });
  std::vector<double> mids;
  for (std::size_t i = 1; i < all.size(); ++i)
    if (*all[i - 1].id != *all[i].id) mids.push_back((all[i - 1].end + all[i].start) / 2);
  std::sort(mids.begin(), mids.end());
  mids.erase(std::unique(mids.begin(), mids.end()), mids.end());
  std::vector<Instant> out;
  for (double m : mids) out.emplace_back(m);
  return out;
}

std::vector<Instant> VoiceRecut::innerBoundaries(Instant start, Instant end, const std::vector<Instant>& changes) {
  std::vector<Instant> kept;
  for (const auto c : changes) {
    if (!(start.seconds + minPieceSeconds < c.seconds && c.seconds < end.seconds - minPieceSeconds)) continue;
    if (kept.empty() || c.seconds >= kept.back().seconds + minPieceSeconds) kept.push_back(c);
  }
  return kept;
}

std::vector<VoiceRecut::Piece> VoiceRecut::cutAtTurns(const std::string& text, Instant at,
                                                      const std::vector<WordStamp>& words,
                                                      const std::vector<Instant>& changes) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char c : text + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token += c;
    }
  }
  const auto whole = [&] { return std::vector<Piece>{{text, at, words}}; };
  if (words.empty() || tokens.size() != words.size()) return whole();
  const auto cuts = innerBoundaries(words.front().start, words.back().end, changes);
  if (cuts.empty()) return whole();
  std::vector<Piece> out(cuts.size() + 1);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double middle = (words[i].start.seconds + words[i].end.seconds) / 2;
    std::size_t k = 0;
    while (k < cuts.size() && middle >= cuts[k].seconds) ++k;
    auto& piece = out[k];
    if (piece.words.empty()) piece.at = words[i].start;
    piece.text += (piece.text.empty() ? "" : " ") + tokens[i];
    piece.words.push_back(words[i]);
  }
  std::erase_if(out, [](const Piece& p) { return p.words.empty(); });
  if (!out.empty()) out.front().at = at;  // the line's first piece keeps its place
  return out;
}

}  // namespace quorvan::engine
