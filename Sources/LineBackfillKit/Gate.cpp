#include "LineBackfillKit/Gate.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "LineBackfillKit/Corpus.h"

namespace quorvan::backfill::Gate {
namespace {

const std::string arrow = " \u2192 ";

std::optional<std::int64_t> integer(const std::string& s) {
  std::int64_t v = 0;
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> firstSighting(const QueryRecord& q) {
  if (!q.literalMoments || q.literalMoments->empty()) return std::nullopt;
  return *std::min_element(q.literalMoments->begin(), q.literalMoments->end());
}

std::string idList(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

std::vector<const HitRecord*> momentHits(const QueryRecord& q) {
  std::vector<const HitRecord*> hits;
  for (const auto& h : q.top)
    if (h.kind == "moment") hits.push_back(&h);
  return hits;
}

void compare(const QueryRecord& qb, const QueryRecord& qa, DiffVerdict& v) {
  if (qb.query != qa.query || qb.index != qa.index) {
    v.failures.push_back("query [" + std::to_string(qb.index) + "] differs between artifacts (" + quoted(qb.query) +
                         " vs " + quoted(qa.query) + ") — the set is frozen.");
    return;
  }
  const std::string L = "[" + std::to_string(qb.index) + "] " + quoted(qb.query);
  const auto before = momentHits(qb), after = momentHits(qa);
  if (before.empty()) {
    v.failures.push_back(L + ": the BASELINE returned no moment hits — a query that finds nothing gates nothing. Fix the frozen set.");
    return;
  }
  std::map<std::string, std::string> topLabels;
  for (const auto* h : before) topLabels.emplace(h->lane, h->laneLabel);
  auto label = [&](const std::string& key) {
    auto found = topLabels.find(key);
    return found != topLabels.end() ? found->second : Corpus::label(key);
  };

  const std::set<std::string> literalBefore(qb.literalLanes.begin(), qb.literalLanes.end());
  const std::set<std::string> literalAfter(qa.literalLanes.begin(), qa.literalLanes.end());
  v.literalLanesChecked += static_cast<std::int64_t>(literalBefore.size());
  if (literalBefore.empty())
    v.failures.push_back(L + ": NO lane holds this query verbatim in the baseline, so the fatal check cannot police it. "
                             "A query the gate cannot fail on is not coverage — draw it from text that genuinely exists.");
  for (const auto& lane : literalBefore)
    if (!literalAfter.count(lane))
      v.failures.push_back(L + ": LANE LOST THE TEXT VERBATIM — " + label(lane) +
                           ". Some moment of this lane held the query as a literal string; no moment of it does now. "
                           "This is silent text loss.");

  const std::set<std::string> matchedBefore(qb.matchedLanes.begin(), qb.matchedLanes.end());
  const std::set<std::string> matchedAfter(qa.matchedLanes.begin(), qa.matchedLanes.end());
  v.lanesChecked += static_cast<std::int64_t>(matchedBefore.size());
  for (const auto& lane : matchedBefore)
    if (!matchedAfter.count(lane))
      v.failures.push_back(L + ": LANE VANISHED — " + label(lane) +
                           ". It matched this query in the baseline and matches it NOWHERE now: not in the top, not "
                           "below the cut, not at all.");

  std::set<std::string> topLanesBefore, topLanesAfter;
  for (const auto* h : before) topLanesBefore.insert(h->lane);
  for (const auto* h : after) topLanesAfter.insert(h->lane);
  for (const auto& lane : topLanesBefore)
    if (!topLanesAfter.count(lane) && matchedAfter.count(lane))
      v.displacements.push_back(L + ": " + label(lane) + " left the top " + std::to_string(qb.top.size()) +
                                " but still matches below the cut — outranked, not lost.");

  const auto firstBefore = firstSighting(qb), firstAfter = firstSighting(qa);
  std::optional<std::set<std::int64_t>> afterLiteral;
  if (qa.literalMoments) afterLiteral = std::set<std::int64_t>(qa.literalMoments->begin(), qa.literalMoments->end());
  std::set<std::int64_t> afterTop;
  for (const auto* h : after)
    if (auto id = integer(h->id)) afterTop.insert(*id);
  for (const auto* h : before) {
    const auto m = integer(h->id);
    if (!m || afterTop.count(*m)) continue;
    ++v.momentsDropped;
    std::vector<std::int64_t> survivors;
    for (const auto* a : after)
      if (a->lane == h->lane)
        if (auto id = integer(a->id)) survivors.push_back(*id);
    const std::string M = L + ": moment " + std::to_string(*m) + " fell out of " + h->laneLabel;
    if (!survivors.empty()) {
      const bool allLater = std::all_of(survivors.begin(), survivors.end(), [&](std::int64_t s) { return s > *m; });
      if (!allLater) continue;  // an earlier sighting of the lane still shows
      if (afterLiteral && afterLiteral->count(*m) && firstBefore && firstAfter && !(*firstBefore < *firstAfter)) {
        v.displacements.push_back(M + " below LATER moments of its lane (" + idList(survivors) +
                                  "), but its own clean text STILL HOLDS the query verbatim and the query's first "
                                  "sighting did not move later (" + std::to_string(*firstBefore) + arrow +
                                  std::to_string(*firstAfter) + ") — outranked by the re-weighted corpus, not resolved away.");
        continue;
      }
      std::string reason;
      if (!afterLiteral || !firstBefore || !firstAfter)
        reason = "and this artifact carries no per-moment verbatim set, so neither the byte question nor the ordering "
                 "question could be asked";
      else if (*firstBefore < *firstAfter)
        reason = "and the query's FIRST SIGHTING MOVED LATER (moment " + std::to_string(*firstBefore) + arrow +
                 std::to_string(*firstAfter) + ") — the earliest holder of this text lost it, which is what a keep-LAST "
                 "rule looks like";
      else
        reason = "and moment " + std::to_string(*m) + "'s own clean text no longer holds the query verbatim";
      v.failures.push_back(M + " but the only survivors of that lane are LATER (" + idList(survivors) + "), " + reason +
                           ". A repeat must resolve to its FIRST sighting, never a later one.");
      continue;
    }
    if (literalAfter.count(h->lane) || matchedAfter.count(h->lane)) continue;
    v.failures.push_back(M + " and NOTHING of that lane survives — no other moment of it holds the query verbatim or "
                             "lexically. Its text has stopped reaching the reader.");
  }

  std::set<std::int64_t> beforeTop;
  for (const auto* h : before)
    if (auto id = integer(h->id)) beforeTop.insert(*id);
  const std::set<std::int64_t> matchedIDs(qb.matched.begin(), qb.matched.end());
  for (const auto* a : after) {
    const auto m = integer(a->id);
    if (!m || beforeTop.count(*m)) continue;
    if (matchedIDs.count(*m))
      v.promotions.push_back(L + ": moment " + std::to_string(*m) + " (" + a->laneLabel +
                             ") rose into the top from below the cut — it matched in the baseline too. A rank shift, "
                             "not new text.");
    else
      v.failures.push_back(L + ": moment " + std::to_string(*m) + " (" + a->laneLabel +
                           ") appears in the results with NO lexical overlap in the baseline. Dedupe removes text; it "
                           "cannot add a hit.");
  }
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

DiffVerdict diff(const Artifact& b, const Artifact& a) {
  DiffVerdict v;
  if (b.rawTextHash == a.rawTextHash)
    v.notes.push_back("moment_text fingerprint unchanged (" + b.rawTextHash + ") — the recovery path is intact.");
  else
    v.failures.push_back("moment_text CHANGED (" + b.rawTextHash + arrow + a.rawTextHash +
                         ") — the backfill wrote the RAW text. Lock L3.");
  if (b.slicePoolHash == a.slicePoolHash)
    v.notes.push_back("moment_slice fingerprint unchanged (" + b.slicePoolHash +
                      ") — the word lane's slice documents are byte-identical by construction.");
  else
    v.failures.push_back("moment_slice CHANGED (" + b.slicePoolHash + arrow + a.slicePoolHash +
                         ") — the cut geometry was touched; that is m:556, not this.");
  if (b.cleanRows == a.cleanRows)
    v.notes.push_back("moment_clean row count unchanged (" + std::to_string(b.cleanRows) +
                      ") — no moment lost its clean row.");
  else
    v.failures.push_back("moment_clean ROW COUNT changed (" + std::to_string(b.cleanRows) + arrow +
                         std::to_string(a.cleanRows) +
                         ") — dedupe rewrites text; it never adds or removes a row. An emptied moment stores '' and "
                         "STAYS a row (lock L8).");
  if (a.cleanChars > b.cleanChars)
    v.failures.push_back("moment_clean GREW (" + std::to_string(b.cleanChars) + arrow + std::to_string(a.cleanChars) +
                         " chars) — dedupe subtracts lines; text cannot appear.");
  if (a.sliceCorpusSize > b.sliceCorpusSize)
    v.failures.push_back("the slice corpus GREW (" + std::to_string(b.sliceCorpusSize) + arrow +
                         std::to_string(a.sliceCorpusSize) + ") — shortening the clean text cannot create slices.");
  if (b.queries.size() != a.queries.size()) {
    v.failures.push_back("query-set SIZE differs (" + std::to_string(b.queries.size()) + " vs " +
                         std::to_string(a.queries.size()) + ") — the set is frozen; these artifacts are not comparable.");
    return v;
  }
  for (std::size_t i = 0; i < b.queries.size(); ++i) compare(b.queries[i], a.queries[i], v);
  return v;
}

}  // namespace quorvan::backfill::Gate
