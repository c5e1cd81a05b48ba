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

namespace {

std::vector<std::string> lineTokens(const std::string& text) {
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
  return tokens;
}

// Neighbouring turns of one voice become one.
std::vector<VoiceRecut::Turn> joinedRuns(const std::vector<VoiceRecut::Turn>& in) {
  std::vector<VoiceRecut::Turn> out;
  for (const auto& t : in) {
    if (!out.empty() && out.back().bucket == t.bucket) {
      out.back().end = std::max(out.back().end, t.end);
    } else {
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace

std::vector<VoiceRecut::Turn> VoiceRecut::turns(const std::vector<VoiceBucket>& buckets) {
  std::vector<Turn> all;
  for (const auto& b : buckets)
    for (const auto& s : b.spans)
      if (s.start < s.end) all.push_back({b.id, s.start, s.end});
  std::sort(all.begin(), all.end(), [](const Turn& a, const Turn& b) {
    return std::tie(a.start.seconds, a.end.seconds, a.bucket) < std::tie(b.start.seconds, b.end.seconds, b.bucket);
  });
  auto runs = joinedRuns(all);
  std::erase_if(runs, [](const Turn& t) { return t.end.seconds - t.start.seconds < minTurnSeconds; });
  return joinedRuns(runs);
}

std::vector<VoiceRecut::Piece> VoiceRecut::cutAtTurns(const std::string& text, Instant at,
                                                      const std::vector<WordStamp>& words,
                                                      const std::vector<Turn>& turns) {
  const auto tokens = lineTokens(text);
  const auto whole = [&] { return std::vector<Piece>{{text, at, words}}; };
  if (words.empty() || turns.empty() || tokens.size() != words.size()) return whole();
  // Each word's voice: the turn holding most of it, else the nearest.
  std::vector<const std::string*> owner(words.size(), nullptr);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double s = words[i].start.seconds, e = std::max(s, words[i].end.seconds);
    const std::string* previous = i > 0 ? owner[i - 1] : nullptr;
    const std::string* best = nullptr;
    double bestOverlap = 0, bestGap = 0;
    for (const auto& t : turns) {
      const double overlap = std::max(0.0, std::min(e, t.end.seconds) - std::max(s, t.start.seconds));
      const double gap = std::max({0.0, t.start.seconds - e, s - t.end.seconds});
      const bool better = best == nullptr || overlap > bestOverlap ||
                          (overlap == bestOverlap && (gap < bestGap || (gap == bestGap && previous &&
                                                                          t.bucket == *previous)));
      if (better) {
        best = &t.bucket;
        bestOverlap = overlap;
        bestGap = gap;
      }
    }
    owner[i] = best;
  }
  std::vector<Piece> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (out.empty() || *owner[i] != *owner[i - 1]) out.push_back({"", words[i].start, {}});
    auto& piece = out.back();
    piece.text += (piece.text.empty() ? "" : " ") + tokens[i];
    piece.words.push_back(words[i]);
  }
  if (out.size() == 1) return whole();
  out.front().at = at;  // the line's first piece keeps its place
  return out;
}

}  // namespace quorvan::engine
