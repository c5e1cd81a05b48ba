// TextIndex::browse: one faceted browse over the published snapshot, merging the
// per-kind browse queries into one answer.
#include <algorithm>
#include <limits>
#include <thread>

#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanRecall/Text/TextIndex.h"

namespace quorvan::recall {

namespace {

std::string raw(TextKind k) { return std::string(engine::TextKinds::rawValue(k)); }

std::string listLiteral(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

bool timeThenId(const TextBrowseHit& a, const TextBrowseHit& b, bool ascending) {
  if (a.row.at.seconds != b.row.at.seconds) return ascending ? a.row.at.seconds < b.row.at.seconds : a.row.at.seconds > b.row.at.seconds;
  return a.row.id < b.row.id;
}

}  // namespace

TextBrowse::Counts TextIndex::ranked(const std::map<std::string, std::int64_t>& counts) {
  TextBrowse::Counts out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

std::map<std::string, std::int64_t> TextIndex::generationsAtRead() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::map<std::string, std::int64_t> out;
  if (!published_) return out;
  for (const auto& [kind, d] : published_->directories) out[raw(kind)] = d->generation;
  return out;
}

std::optional<TextBrowse> TextIndex::browse(const std::string& term, const std::set<TextKind>& kinds,
                                            std::optional<TextKind> page, const std::optional<std::string>& type,
                                            const std::vector<std::string>& scopes, const BrowseIndex::Picks& filters,
                                            std::int64_t limit, std::int64_t offset, std::optional<BrowseOrder> order) {
  for (int attempt = 1;; ++attempt) {
    const auto start = generationsAtRead();
    try {
      return browseOnce(term, kinds, page, type, scopes, filters, limit, offset, order);
    } catch (const BrowseStale& stale) {
      const auto moved = "browse: " + stale.kind + " moved under the read";
      const auto gens = " (generation " + std::to_string(stale.expected) + " → " + std::to_string(stale.found) + ")";
      if (attempt == 2) {
        trace_("browse: " + stale.kind + " moved under the read twice" + gens + " — answering not-ready");
        return std::nullopt;
      }
      bool newer = false;
      for (int i = 0; i < 64 && !newer; ++i) {
        newer = generationsAtRead() != start;
        if (!newer) std::this_thread::yield();
      }
      if (!newer) newer = generationsAtRead() != start;
      if (!newer) {
        trace_(moved + gens + " — no new snapshot to re-read; answering not-ready");
        return std::nullopt;
      }
      trace_(moved + gens + " — re-reading once");
    } catch (const std::exception& e) {
      trace_(std::string("browse index read FAILED (") + e.what() + ") — answering not-ready rather than an empty page");
      return std::nullopt;
    }
  }
}

std::optional<TextBrowse> TextIndex::browseOnce(const std::string& term, const std::set<TextKind>& kinds,
                                                std::optional<TextKind> pageKind,
                                                const std::optional<std::string>& type,
                                                const std::vector<std::string>& scopes,
                                                const BrowseIndex::Picks& filters, std::int64_t limit,
                                                std::int64_t offset, std::optional<BrowseOrder> askedOrder) {
  // Shared, never copied: a pass publishes a new directory beside this one.
  std::map<TextKind, std::shared_ptr<const BrowseDirectory>> directories;
  std::shared_ptr<BrowseStore> store;
  std::shared_ptr<StoreTextRows> source;
  BrowseDrift drift;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!published_) return std::nullopt;
    directories = published_->directories;
    store = browseStore_;
    source = source_;
    drift = browseDriftForTest_;
  }
  std::vector<std::string> missing;
  for (auto k : kinds) {
    if (!maintained_.contains(k)) missing.push_back(raw(k));
  }
  if (!missing.empty()) {
    trace_("browse asked to COUNT " + listLiteral(missing) +
           " — not maintained (BrowseIndex.defaultMaintainedKinds); answering not-ready");
    return std::nullopt;
  }
  const std::set<TextKind> paged = pageKind ? std::set<TextKind>{*pageKind} : kinds;
  std::set<TextKind> counted;
  for (auto k : kinds) counted.insert(k);
  if (pageKind && maintained_.contains(*pageKind)) counted.insert(*pageKind);
  std::vector<std::string> unpaged;
  for (auto k : paged) {
    if (!maintained_.contains(k)) unpaged.push_back(raw(k));
  }
  if (!unpaged.empty()) {
    trace_("browse asked to PAGE " + listLiteral(unpaged) +
           " — not maintained; serving the counts it can and an empty page");
  }
  const auto needles = BrowseIndex::needles(term, drift);
  const BrowseOrder order = askedOrder.value_or(BrowseOrder::newest);

  std::optional<std::map<std::string, double>> scores;
  if (order == BrowseOrder::relevance && paged.contains(TextKind::memory) && source) {
    try {
      engine::KeywordEngine engine(nullptr, 1, 2, 3, 0, 7, 2, 20, 100);
      engine.coverageStopIDF = 2.0;
      scores = engine.noteRawScores(term, source->reader());
    } catch (const std::exception& e) {
      trace_(std::string("browse: the note tier would not answer (") + e.what() +
             ") — serving the day order, unscored");
    }
  }

  limit = std::clamp<std::int64_t>(limit, 0, BrowseIndex::maxPageRows);
  offset = std::clamp<std::int64_t>(offset, 0, BrowseIndex::maxOffset);
  const bool merged = paged.size() > 1;
  // Several paged kinds each bring offset + limit rows (both clamped, so no overflow).
  const std::int64_t mergedLimit = offset + limit;

  TextBrowse out;
  std::int64_t totalCounted = 0, totalPaged = 0;
  std::map<std::string, std::int64_t> byType, byScope, byKind;
  std::vector<std::vector<TextBrowseHit>> lists;
  std::vector<TextKind> countedByName(counted.begin(), counted.end());
  std::sort(countedByName.begin(), countedByName.end(), [](TextKind a, TextKind b) { return raw(a) < raw(b); });
  for (auto kind : countedByName) {
    auto dir = directories.find(kind);
    if (dir == directories.end()) continue;
    const bool isPaged = paged.contains(kind);
    if (dir->second->liveCount == 0) {
      byKind[raw(kind)] = 0;
      if (isPaged) lists.emplace_back();
      continue;
    }
    if (kind == TextKind::meeting) noteOwnerRollup();
    BrowseIndex::Score score;
    if (kind == TextKind::memory && scores) {
      score = [&](const std::string& id) {
        auto it = scores->find(id);
        return it == scores->end() ? 0.0 : it->second;
      };
    }
    auto answer = isPaged ? BrowseIndex::query(term, kind, *dir->second, *store, type, scopes, filters,
                                               merged ? mergedLimit : limit, merged ? 0 : offset, drift, order, score,
                                               kind == TextKind::meeting)
                          : BrowseIndex::query(term, kind, *dir->second, *store, std::nullopt, {}, {}, 0, 0, drift,
                                               order, score, kind == TextKind::meeting);
    totalCounted += answer.total;
    if (isPaged) totalPaged += answer.total;
    byKind[raw(kind)] = kind == TextKind::meeting ? answer.owners : answer.total;
    if (kind == TextKind::memory) {
      for (const auto& [t, n] : answer.byType) {
        if (!t.empty()) byType[t] += n;
      }
      for (const auto& [s, n] : answer.byScope) {
        if (!s.empty()) byScope[s] += n;
      }
      out.byFilter = answer.byFilter;
      if (answer.valuesSkipped > 0) {
        trace_("browse: the filter panel DROPPED " + std::to_string(answer.valuesSkipped) +
               " non-finite value(s) — they cannot be encoded, printed or ticked; every other count is unaffected");
      }
      const auto wire = BrowseValueCensus::wireBytes(out.byFilter);
      if (wire > BrowseValueCensus::wireBytesToNotice) {
        std::int64_t values = 0;
        for (const auto& f : out.byFilter) values += static_cast<std::int64_t>(f.values.size());
        trace_("browse: the filter panel is ~" + std::to_string(wire / 1024) + "KB on the wire (" +
               std::to_string(out.byFilter.size()) + " keys, " + std::to_string(values) +
               " values) — exhaustive by design and NOT capped; this is a note that a keystroke now carries a "
               "payload no reader can use (BrowseValueCensus.wireBytesToNotice)");
      }
    }
    if (!isPaged) continue;
    std::vector<TextBrowseHit> hits;
    std::map<std::int64_t, double> byRid = answer.pageScoreByRid;
    for (const auto& r : answer.rows) {
      auto it = byRid.find(r.rid);
      hits.push_back({TextRow(r.id, kind, r.type, r.scope, r.title, r.text, r.at, r.parent, r.filters),
                      it == byRid.end() ? 0.0 : it->second});
    }
    lists.push_back(std::move(hits));
  }

  if (lists.size() == 1) {
    out.page = std::move(lists.front());
  } else if (lists.size() > 1) {
    for (auto& l : lists) out.page.insert(out.page.end(), l.begin(), l.end());
    const bool anyScore = std::any_of(out.page.begin(), out.page.end(), [](const auto& h) { return h.score > 0; });
    std::stable_sort(out.page.begin(), out.page.end(), [&](const TextBrowseHit& a, const TextBrowseHit& b) {
      if (order == BrowseOrder::oldest) return timeThenId(a, b, true);
      if (anyScore && order == BrowseOrder::relevance && a.score != b.score) return a.score > b.score;
      return timeThenId(a, b, false);
    });
  }
  if (merged) {
    const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(offset, static_cast<std::int64_t>(out.page.size())));
    out.page.erase(out.page.begin(), out.page.begin() + static_cast<std::ptrdiff_t>(skip));
    if (static_cast<std::int64_t>(out.page.size()) > limit) out.page.resize(static_cast<std::size_t>(limit));
  }
  const bool scored = std::any_of(out.page.begin(), out.page.end(), [](const auto& h) { return h.score > 0; });
  out.order = order == BrowseOrder::relevance && !scored ? BrowseOrder::newest : order;
  out.total = pageKind ? totalPaged : totalCounted;
  out.byType = ranked(byType);
  out.byScope = ranked(byScope);
  out.byKind = ranked(byKind);
  // A blank term asks for everything, so everything is its answer; a term that holds
  // something but nothing searchable (an emoji alone) narrowed nothing, and says so, so
  // no reader takes the whole list for its matches.
  out.narrowed = !needles.empty() || text::trimmed(term).empty();
  return out;
}

}  // namespace quorvan::recall
