// Slices of the in-memory store: the cuts of each moment's text into line ranges, the
// reads built on them, and the moment-time and chapter-of-moment lookups.
#include <algorithm>

#include "QuorvanEngine/Data/DataStoreError.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {
// Lines [first, last] (0-based, last clamped) joined with one space and trimmed; "" when
// first lies outside the lines or the clamped range is empty.
std::string cut(const std::vector<std::string>& lines, std::int64_t first, std::int64_t last) {
  const auto n = static_cast<std::int64_t>(lines.size());
  if (first < 0 || first >= n) return {};
  last = std::min(last, n - 1);
  if (last < first) return {};
  std::string joined;
  for (std::int64_t i = first; i <= last; ++i) {
    if (i > first) joined += ' ';
    joined += lines[static_cast<std::size_t>(i)];
  }
  return std::string(text::trimmed(joined));
}
}  // namespace

void InMemoryDataStore::putMomentSlices(std::int64_t id, const std::vector<MomentSlice>& slices) {
  Guard g(lock_);
  if (!slices.empty() && !rows_.count(id)) throw DataStoreError::noSuchMoment(id);
  momentSliceRows_[id] = slices;
}

std::vector<std::int64_t> InMemoryDataStore::uncutMomentIds(std::int64_t limit) {
  Guard g(lock_);
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_) {
    if (m.focusState == FocusState::live || !texts_.count(id)) continue;
    auto s = momentSliceRows_.find(id);
    if (s == momentSliceRows_.end() || s->second.empty()) picked.push_back(&m);
  }
  std::sort(picked.begin(), picked.end(), [](const Moment* a, const Moment* b) {
    if (a->at.seconds != b->at.seconds) return a->at > b->at;
    return a->id > b->id;
  });
  const std::size_t cap = limit < 0 ? 0 : static_cast<std::size_t>(limit);
  if (picked.size() > cap) picked.resize(cap);
  std::vector<std::int64_t> out;
  for (const Moment* m : picked) out.push_back(m->id);
  return out;
}

std::vector<MomentSlice> InMemoryDataStore::momentSlices(std::int64_t id) {
  Guard g(lock_);
  auto it = momentSliceRows_.find(id);
  if (it == momentSliceRows_.end()) return {};
  std::vector<MomentSlice> out = it->second;
  std::stable_sort(out.begin(), out.end(), [](const MomentSlice& a, const MomentSlice& b) { return a.slice < b.slice; });
  return out;
}

std::map<std::int64_t, Instant> InMemoryDataStore::momentTimes(const std::vector<std::int64_t>& ids) {
  Guard g(lock_);
  std::map<std::int64_t, Instant> out;
  for (auto id : ids)
    if (auto it = rows_.find(id); it != rows_.end()) out[id] = it->second.at;
  return out;
}

std::vector<std::pair<std::int64_t, Instant>> InMemoryDataStore::allMomentTimes() {
  Guard g(lock_);
  std::vector<std::pair<std::int64_t, Instant>> out;
  out.reserve(rows_.size());
  for (const auto& [id, m] : rows_) out.emplace_back(id, m.at);
  return out;
}

std::map<std::int64_t, std::string> InMemoryDataStore::chapterOfMoments(const std::vector<std::int64_t>& ids) {
  Guard g(lock_);
  const std::set<std::int64_t> wanted(ids.begin(), ids.end());
  std::map<std::int64_t, std::string> out;
  for (const auto& [cid, ch] : chapterRows_)
    for (auto mid : ch.momentIDs)
      if (wanted.count(mid)) out[mid] = ch.id;
  return out;
}

std::vector<MomentText> InMemoryDataStore::sliceTexts() {
  Guard g(lock_);
  std::vector<MomentText> out;
  for (const auto& [id, stored] : momentSliceRows_) {
    auto c = cleanRows_.find(id);
    auto r = texts_.find(id);
    if (c == cleanRows_.end() && r == texts_.end()) continue;
    const bool clean = c != cleanRows_.end();
    const std::vector<std::string> lines = splitLines(clean ? c->second.text : r->second);
    std::vector<MomentSlice> slices = stored;
    std::stable_sort(slices.begin(), slices.end(),
                     [](const MomentSlice& a, const MomentSlice& b) { return a.slice < b.slice; });
    for (const auto& s : slices) {
      std::string t = clean ? cut(lines, s.lo - 1, s.hi - 1) : cut(lines, s.lo, s.hi);
      if (!t.empty()) out.push_back(MomentText{id, std::move(t)});
    }
  }
  return out;
}

std::vector<MomentText> InMemoryDataStore::momentTitleTexts() {
  Guard g(lock_);
  std::vector<MomentText> out;
  for (const auto& [id, m] : rows_) {
    auto t = minedTitleRows_.find("m:" + std::to_string(id));
    std::string title =
        KeywordCorpus::searchedTitle(t != minedTitleRows_.end() ? t->second.title : std::nullopt, m.title);
    if (!text::trimmed(title).empty()) out.push_back(MomentText{id, std::move(title)});  // a blank title is none
  }
  return out;
}

std::optional<MomentTextRow> InMemoryDataStore::momentTextRow(std::int64_t id) {
  Instant at;
  {
    Guard g(lock_);
    auto it = rows_.find(id);
    if (it == rows_.end()) return std::nullopt;
    at = it->second.at;
  }
  MomentTextRow row;
  row.at = at;
  for (auto& t : momentTitleTexts())
    if (t.moment == id) {
      row.title = std::move(t.text);
      break;
    }
  std::int64_t n = 0;
  for (auto& t : sliceTexts())
    if (t.moment == id) row.slices.push_back(SliceText{n++, std::move(t.text)});
  return row;
}

}  // namespace quorvan::engine
