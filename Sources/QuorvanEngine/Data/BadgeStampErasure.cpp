#include "QuorvanEngine/Data/BadgeStampErasure.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"

namespace quorvan::engine {

namespace {

struct Piece {
  double start;
  double end;
  std::string name;
  bool unclosed;
};

}  // namespace

std::optional<BadgeStampErasure::Edit> BadgeStampErasure::edit(const std::vector<NameStamp>& stamps, double from,
                                                               double to) {
  const auto holds = ActiveSpeakerBadge::holds(stamps);

  auto touches = [&](const ActiveSpeakerBadge::Hold& h) {
    double s = h.start.seconds;
    if (h.unclosed) return from <= s && s < to;
    return s < to && from < h.end.seconds;
  };
  std::optional<double> lo;
  for (const auto& h : holds)
    if (touches(h)) lo = lo ? std::min(*lo, h.start.seconds) : h.start.seconds;
  if (!lo) return std::nullopt;

  // Parts of the holds that began before the window (from lo on) and are put back.
  std::vector<Piece> pieces;
  for (const auto& h : holds) {
    double s = h.start.seconds, e = h.end.seconds;
    if (s < *lo || s >= from) continue;
    if (h.unclosed) {
      pieces.push_back({s, s, h.name, true});
    } else if (e > from) {
      pieces.push_back({s, from, h.name, false});
      if (e > to) {
        double resume = s + std::ceil(to - s);
        if (resume < e) pieces.push_back({resume, e, h.name, false});
      }
    } else if (s < e) {
      pieces.push_back({s, e, h.name, false});
    }
  }

  std::set<double> surviving;
  for (const auto& st : stamps)
    if (st.at.seconds < *lo || st.at.seconds >= to) surviving.insert(st.at.seconds);
  std::set<double> pieceStarts;
  for (const auto& p : pieces) pieceStarts.insert(p.start);

  // A closed piece ends with a cleared stamp unless something else already starts there.
  std::set<double> cleared;
  for (const auto& p : pieces) {
    if (p.unclosed) continue;
    if (!pieceStarts.count(p.end) && !surviving.count(p.end)) cleared.insert(p.end);
  }

  // Holds that started before lo must keep their ends once stamps in [lo, to) are gone.
  std::vector<const ActiveSpeakerBadge::Hold*> earlier;
  for (const auto& h : holds)
    if (!h.unclosed && h.start.seconds < *lo && h.start < h.end) earlier.push_back(&h);
  std::stable_sort(earlier.begin(), earlier.end(),
                   [](const auto* a, const auto* b) { return a->start.seconds > b->start.seconds; });
  for (const auto* h : earlier) {
    double s = h->start.seconds;
    std::optional<double> next;
    for (const auto* times : {&surviving, &pieceStarts, &cleared}) {
      auto it = times->upper_bound(s);
      if (it != times->end()) next = next ? std::min(*next, *it) : *it;
    }
    if (!next || std::min(s + ActiveSpeakerBadge::maxHoldSeconds, *next) != h->end.seconds)
      cleared.insert(h->end.seconds);
  }

  Edit edit;
  edit.deleteFrom = *lo;
  edit.deleteBefore = to;
  for (const auto& p : pieces) edit.insert.push_back({p.start, p.name});
  for (double t : cleared) edit.insert.push_back({t, std::string(ActiveSpeakerBadge::clearedSentinel)});
  std::sort(edit.insert.begin(), edit.insert.end(), [](const Edit::Row& a, const Edit::Row& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.name < b.name;
  });
  return edit;
}

}  // namespace quorvan::engine
