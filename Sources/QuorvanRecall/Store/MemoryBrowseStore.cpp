#include "QuorvanRecall/Store/MemoryBrowseStore.h"

#include <algorithm>
#include <cstdlib>

#include "QuorvanRecall/Browse/BrowseIndex.h"

namespace quorvan::recall {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::int64_t MemoryBrowseStore::browseReplace(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                              const std::vector<BrowseTermBlob>& terms) {
  std::map<std::int64_t, BrowseRowRecord> byRid;
  for (const auto& r : rows) {
    if (!byRid.emplace(r.rid, r).second) std::abort();  // the builder hands distinct rids
  }
  std::map<std::string, BrowseTermBlob> byTerm;
  for (const auto& t : terms) {
    if (!byTerm.emplace(t.term, t).second) std::abort();
  }
  std::lock_guard<std::mutex> guard(lock_);
  rows_[kind] = std::move(byRid);
  base_[kind] = std::move(byTerm);
  delta_[kind].clear();
  return ++generation_[kind];
}

std::int64_t MemoryBrowseStore::browseRepublish(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                                const std::vector<BrowseTermBlob>& terms) {
  return browseReplace(kind, rows, terms);
}

void MemoryBrowseStore::browseStageBegin(const std::string& kind) {
  std::lock_guard<std::mutex> guard(lock_);
  staged_[kind] = {};
}

void MemoryBrowseStore::browseStage(const std::string& kind, std::span<const BrowseRowRecord> rows,
                                    std::span<const BrowseTermBlob> terms) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& s = staged_[kind];
  for (const auto& r : rows) {
    if (!s.rows.emplace(r.rid, r).second) std::abort();  // the builder hands distinct rids
  }
  for (const auto& t : terms) {
    if (!s.terms.emplace(t.term, t).second) std::abort();
  }
}

std::int64_t MemoryBrowseStore::browsePromote(const std::string& kind) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = staged_.find(kind);
  Staged s = it == staged_.end() ? Staged{} : std::move(it->second);
  if (it != staged_.end()) staged_.erase(it);
  rows_[kind] = std::move(s.rows);
  base_[kind] = std::move(s.terms);
  delta_[kind].clear();
  return ++generation_[kind];
}

std::int64_t MemoryBrowseStore::browseAppend(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                             const std::vector<BrowsePosting>& postings,
                                             const std::vector<std::int64_t>& dead) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& kindRows = rows_[kind];
  auto& kindDelta = delta_[kind];
  for (auto rid : dead) {
    kindRows.erase(rid);
    for (auto it = kindDelta.begin(); it != kindDelta.end();) {
      auto& list = it->second;
      list.erase(std::remove(list.begin(), list.end(), rid), list.end());
      it = list.empty() ? kindDelta.erase(it) : std::next(it);
    }
  }
  for (const auto& r : rows) kindRows[r.rid] = r;
  for (const auto& p : postings) kindDelta[p.term].push_back(p.rid);
  return ++generation_[kind];
}

std::int64_t MemoryBrowseStore::generationLocked(const std::string& kind) const {
  auto it = generation_.find(kind);
  return it == generation_.end() ? 0 : it->second;
}

BrowseRange MemoryBrowseStore::rangeLocked(const std::string& kind, const std::string& prefix, std::int64_t g) const {
  BrowseRange out;
  out.generation = g;
  if (auto b = base_.find(kind); b != base_.end()) {
    const auto list = [&](const BrowseTermBlob& t) {
      out.base.add(t.rows);
      ++out.terms;
      out.storedN += t.n;
    };
    // A short prefix's union, where it has one, stands for all its words' lists.
    const auto merged = BrowseIndex::unionTerm(prefix);
    if (auto u = merged ? b->second.find(*merged) : b->second.end(); u != b->second.end()) {
      list(u->second);
    } else {
      for (auto it = b->second.lower_bound(prefix); it != b->second.end() && startsWith(it->first, prefix); ++it) {
        list(it->second);
      }
    }
  }
  if (auto d = delta_.find(kind); d != delta_.end()) {
    for (auto it = d->second.lower_bound(prefix); it != d->second.end() && startsWith(it->first, prefix); ++it) {
      out.delta.insert(out.delta.end(), it->second.begin(), it->second.end());
    }
  }
  return out;
}

std::vector<BrowseRowRecord> MemoryBrowseStore::fetchLocked(const std::string& kind,
                                                            const std::vector<std::int64_t>& rids) const {
  std::vector<BrowseRowRecord> out;
  auto k = rows_.find(kind);
  if (k == rows_.end()) return out;
  for (auto rid : rids) {
    if (auto it = k->second.find(rid); it != k->second.end()) out.push_back(it->second);
  }
  return out;
}

BrowseRange MemoryBrowseStore::browseRange(const std::string& kind, const std::string& prefix) {
  std::lock_guard<std::mutex> guard(lock_);
  return rangeLocked(kind, prefix, generationLocked(kind));
}

BrowseFetched MemoryBrowseStore::browseFetch(const std::string& kind, const std::vector<std::int64_t>& rids) {
  std::lock_guard<std::mutex> guard(lock_);
  return {generationLocked(kind), fetchLocked(kind, rids)};
}

BrowseCounted MemoryBrowseStore::browseCounted(const std::string& kind, const std::vector<std::string>& prefixes,
                                               const Page& page) {
  std::lock_guard<std::mutex> guard(lock_);
  BrowseCounted out;
  out.generation = generationLocked(kind);
  for (const auto& p : prefixes) out.ranges.push_back(rangeLocked(kind, p, out.generation));
  const auto rids = page(out.generation, out.ranges);
  out.rows = fetchLocked(kind, rids);
  return out;
}

}  // namespace quorvan::recall
