// Moment text of the in-memory store: clean text, verbatim apps, session excerpts and
// the excerpt shown for a search hit (with the meeting reel as fallback).
#include <algorithm>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanEngine/internal/InMemoryText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {
// Newest first: instant descending, then id descending.
bool newestFirst(const Moment* a, const Moment* b) {
  if (a->at.seconds != b->at.seconds) return a->at > b->at;
  return a->id > b->id;
}
}  // namespace

void InMemoryDataStore::putCleanText(std::int64_t id, const std::string& text, bool verbatim,
                                     std::int64_t strippedLines) {
  Guard g(lock_);
  cleanRows_[id] = CleanText{text, verbatim, verbatim ? std::nullopt : std::optional<std::int64_t>(strippedLines)};
}

void InMemoryDataStore::putRecleanedText(std::int64_t id, const std::string& text, std::int64_t strippedLines) {
  Guard g(lock_);
  cleanRows_[id] = CleanText{text, false, strippedLines};
  momentSliceRows_.erase(id);
}

std::optional<CleanText> InMemoryDataStore::cleanText(std::int64_t id) {
  Guard g(lock_);
  if (auto it = cleanRows_.find(id); it != cleanRows_.end()) return it->second;
  return std::nullopt;
}

std::vector<Moment> InMemoryDataStore::uncleanedMoments(std::int64_t limit) {
  Guard g(lock_);
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_)
    if (m.focusState != FocusState::live && texts_.count(id) && !cleanRows_.count(id)) picked.push_back(&m);
  std::sort(picked.begin(), picked.end(), newestFirst);
  if (picked.size() > inmem::capOf(limit)) picked.resize(inmem::capOf(limit));
  std::vector<Moment> out;
  for (const Moment* m : picked) out.push_back(*m);
  return out;
}

std::vector<std::string> InMemoryDataStore::verbatimApps() {
  Guard g(lock_);
  std::set<std::string> apps;
  for (const auto& [id, row] : cleanRows_)
    if (row.verbatim)
      if (auto m = rows_.find(id); m != rows_.end()) apps.insert(m->second.app);
  return {apps.begin(), apps.end()};
}

std::vector<std::int64_t> InMemoryDataStore::verbatimMoments(const std::string& app, std::int64_t limit) {
  Guard g(lock_);
  std::vector<const Moment*> picked;
  for (const auto& [id, m] : rows_) {
    if (m.app != app) continue;
    auto c = cleanRows_.find(id);
    if (c != cleanRows_.end() && c->second.verbatim) picked.push_back(&m);
  }
  std::sort(picked.begin(), picked.end(), newestFirst);
  if (picked.size() > inmem::capOf(limit)) picked.resize(inmem::capOf(limit));
  std::vector<std::int64_t> out;
  for (const Moment* m : picked) out.push_back(m->id);
  return out;
}

std::vector<SessionMoment> InMemoryDataStore::sessionMoments(const std::string& session, std::int64_t limit,
                                                             std::int64_t chars) {
  if (limit < 1 || chars < 1) return {};
  Guard g(lock_);
  std::vector<std::int64_t> ids;
  for (const auto& [id, s] : sessionByID_)
    if (s == session && rows_.count(id)) ids.push_back(id);
  std::sort(ids.rbegin(), ids.rend());
  if (ids.size() > inmem::capOf(limit)) ids.resize(inmem::capOf(limit));
  std::vector<SessionMoment> out;
  for (auto id : ids) {
    auto t = texts_.find(id);
    out.push_back(SessionMoment{id, rows_.at(id).at, t == texts_.end() ? std::string() : text::tailScalars(t->second, chars)});
  }
  return out;
}

std::optional<std::string> InMemoryDataStore::reelFallback(std::int64_t id,
                                                            const std::vector<std::string>& terms) const {
  auto it = rows_.find(id);
  if (it == rows_.end() || !it->second.sequence || terms.empty()) return std::nullopt;
  const std::string key = it->second.sequence->description();
  const double from = it->second.at.seconds;
  const ReelTextRow* best = nullptr;
  for (const auto& r : reelTextRows_) {
    if (r.meeting != key || r.at.seconds < from || r.at.seconds > from + 600) continue;
    if (!inmem::hit(r.text, terms)) continue;
    if (!best || r.at < best->at) best = &r;
  }
  if (!best) return std::nullopt;
  return best->text;
}

std::optional<std::string> InMemoryDataStore::matchExcerpt(std::int64_t id, const Match& query) {
  if (query.string.empty()) return std::nullopt;
  const std::vector<std::string> terms = inmem::terms(query.text);
  if (terms.empty()) return std::nullopt;
  Guard g(lock_);
  if (auto t = texts_.find(id); t != texts_.end())
    if (auto snippet = inmem::windowedSnippet(t->second, terms)) return snippet;
  if (auto reel = reelFallback(id, query.terms)) return inmem::windowedSnippet(*reel, query.terms);
  return std::nullopt;
}

}  // namespace quorvan::engine
