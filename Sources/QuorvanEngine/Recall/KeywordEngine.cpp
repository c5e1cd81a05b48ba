#include "QuorvanEngine/Recall/KeywordEngine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <unordered_map>
#include <unordered_set>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanFoundations/QueryCap.h"

namespace quorvan::engine {

namespace {

// Runs `done` when the scope ends, whether it ends normally or by an exception.
template <class F>
struct OnExit {
  F done;
  ~OnExit() { done(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

std::string noteKey(std::int64_t id) { return "m:" + std::to_string(id); }

}  // namespace

Match KeywordEngine::ask(std::string_view query, DataReader& reader, bool phrase) const {
  // The flood check only asks whether a word is past the ceiling.
  return Match::words(
      query,
      [&reader](const std::vector<std::string>& terms) {
        return reader.recallTermDocumentsUpTo(RecallTier::slice, terms, Match::floodCeiling + 1);
      },
      phrase);
}

std::int64_t KeywordEngine::firstContentCorpus(std::int64_t documents, double stopIDF) {
  // The judgement rises with the corpus: the first corpus judged a content word, found
  // with the judgement itself, as firstStopCount is.
  const auto content = [&](std::int64_t corpus) {
    return isContentWord(static_cast<double>(documents), static_cast<double>(corpus), stopIDF);
  };
  std::int64_t hi = std::max<std::int64_t>(2 * documents + 2, 1);
  while (!content(hi)) hi *= 2;
  std::int64_t lo = 1;
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (content(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

bool KeywordEngine::isContentWord(double documents, double corpus, double stopIDF) {
  if (documents >= corpus) return false;
  return std::log(corpus - documents + 0.5) - std::log(documents + 0.5) > stopIDF;
}

std::int64_t KeywordEngine::firstStopCount(std::int64_t corpus, double stopIDF) {
  // The judgement falls as the count grows: the first count judged a stop word, found
  // with the judgement itself so that rounding cannot set the two apart.
  std::int64_t lo = 0, hi = std::max<std::int64_t>(corpus, 0);
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (isContentWord(static_cast<double>(mid), static_cast<double>(corpus), stopIDF)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::vector<KeywordEngine::Weighted> KeywordEngine::weighted(RecallTier tier, const Match& match, DataReader& reader,
                                                             const TimeWindow& window) const {
  StepClock clock;
  OnExit report{[&] {
    if (auto* stamps = ServeStamps::current()) stamps->addFTS(tier, clock.elapsed());
  }};
  const double weight = tier == RecallTier::slice ? sliceWeight : tier == RecallTier::title ? titleWeight : noteWeight;
  auto rows = reader.recallMatches(tier, match, perTierLimit, window);
  std::vector<Weighted> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.owner, r.score * weight});
  return out;
}

bool KeywordEngine::readsTogether(const Match& match, DataReader& reader) {
  if (match.terms.empty() || !reader.readsRecallTiersTogether()) return false;
  // Counted no further than the threshold; the flood check has just counted them further.
  for (const auto& [term, n] : reader.recallTermDocumentsUpTo(RecallTier::slice, match.terms, togetherDocuments)) {
    if (n >= togetherDocuments) return true;
  }
  return false;
}

bool KeywordEngine::readsTiersTogether(std::string_view query, DataReader& reader) const {
  if (KeywordCorpus::tokenize(query).empty() || !reader.readsRecallTiersTogether()) return false;
  return readsTogether(ask(query, reader, false), reader);
}

std::vector<std::vector<KeywordEngine::Weighted>> KeywordEngine::weightedTiers(const std::vector<RecallTier>& tiers,
                                                                               const Match& match, DataReader& reader,
                                                                               const TimeWindow& window) const {
  std::vector<std::vector<Weighted>> out(tiers.size());
  if (tiers.size() < 2 || !readsTogether(match, reader)) {
    for (std::size_t i = 0; i < tiers.size(); ++i) out[i] = weighted(tiers[i], match, reader, window);
    return out;
  }
  // The first tier is read here, the others each on a thread of its own that records
  // into the same serve stamps; every thread is waited for, also when one throws, and
  // the first failure in tier order is the one passed on.
  const auto stamps = ServeStamps::currentShared();
  std::vector<std::future<std::vector<Weighted>>> others;
  for (std::size_t i = 1; i < tiers.size(); ++i) {
    others.push_back(std::async(std::launch::async, [this, &match, &reader, &window, stamps, tier = tiers[i]] {
      const ServeStamps::Bind bound(stamps);
      return weighted(tier, match, reader, window);
    }));
  }
  std::exception_ptr failed;
  try {
    out[0] = weighted(tiers[0], match, reader, window);
  } catch (...) {
    failed = std::current_exception();
  }
  for (std::size_t i = 1; i < tiers.size(); ++i) {
    try {
      out[i] = others[i - 1].get();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  return out;
}

std::map<std::int64_t, KeywordEngine::Best> KeywordEngine::momentBests(const std::vector<Weighted>& slices,
                                                                       const std::vector<Weighted>& titles) const {
  std::map<std::int64_t, Best> bests;
  auto fold = [&](const std::vector<Weighted>& rows, KeywordUnit unit) {
    for (const auto& r : rows) {
      if (!(r.score > floor)) continue;
      auto it = bests.find(r.owner);
      if (it == bests.end()) {
        bests.emplace(r.owner, Best{r.score, unit});
      } else if (r.score > it->second.score) {
        it->second = Best{r.score, unit};
      }
    }
  };
  fold(slices, KeywordUnit::slice);
  fold(titles, KeywordUnit::momentTitle);
  return bests;
}

std::vector<KeywordHit> KeywordEngine::rank(std::string_view query, DataReader& reader, const TimeWindow& window,
                                            bool phrase, bool everyInWindow) const {
  auto* stamps = ServeStamps::current();
  if (!stamps) return rankInner(query, reader, window, phrase, everyInWindow);
  const auto before = stamps->ftsSlice() + stamps->ftsTitle() + stamps->ftsNote() + stamps->chapters();
  StepClock clock;
  OnExit report{[&] {
    auto* bound = ServeStamps::current();
    if (!bound) return;
    const auto grown = bound->ftsSlice() + bound->ftsTitle() + bound->ftsNote() + bound->chapters() - before;
    bound->addRankRest(std::max(ServeStamps::Duration::zero(), clock.elapsed() - grown));
  }};
  return rankInner(query, reader, window, phrase, everyInWindow);
}

std::vector<KeywordHit> KeywordEngine::rankInner(std::string_view query, DataReader& reader, const TimeWindow& window,
                                                 bool phrase, bool everyInWindow) const {
  if (KeywordCorpus::tokenize(query).empty()) return {};
  const auto match = ask(query, reader, phrase);

  struct Cand {
    KeywordHit hit;
    std::string key;
  };
  std::vector<Cand> cands;
  const auto tiers = weightedTiers({RecallTier::slice, RecallTier::title, RecallTier::note}, match, reader, window);
  for (const auto& [id, best] : momentBests(tiers[0], tiers[1])) {
    cands.push_back({KeywordHit{HitRef::moment(id), best.score, best.unit}, std::to_string(id)});
  }
  for (const auto& r : tiers[2]) {
    if (r.score > floor) cands.push_back({KeywordHit{HitRef::note(r.owner), r.score, KeywordUnit::note}, noteKey(r.owner)});
  }
  std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    if (a.hit.score != b.hit.score) return a.hit.score > b.hit.score;
    return a.key < b.key;
  });

  std::vector<KeywordHit> out;
  if (everyInWindow && !window.isUnbounded()) {
    for (std::size_t i = 0; i < cands.size() && static_cast<std::int64_t>(i) < windowedTopK; ++i) {
      out.push_back(cands[i].hit);
    }
    return out;
  }

  // Chapters are looked up lazily, 256 moments per read, in ranking order.
  std::vector<std::int64_t> lookup;
  for (const auto& c : cands) {
    if (c.hit.ref.kind == HitRef::Kind::moment) lookup.push_back(c.hit.ref.id);
  }
  std::size_t cursor = 0;
  std::unordered_map<std::int64_t, std::string> chapterOf;
  std::unordered_set<std::int64_t> looked;
  auto chapterFor = [&](std::int64_t moment) -> const std::string* {
    while (!looked.contains(moment) && cursor < lookup.size()) {
      const std::size_t end = std::min(lookup.size(), cursor + 256);
      std::vector<std::int64_t> batch(lookup.begin() + static_cast<std::ptrdiff_t>(cursor),
                                      lookup.begin() + static_cast<std::ptrdiff_t>(end));
      cursor = end;
      StepClock clock;
      OnExit report{[&] {
        if (auto* stamps = ServeStamps::current()) stamps->addChapters(clock.elapsed());
      }};
      for (auto& [m, ch] : reader.chapterOfMoments(batch)) chapterOf.emplace(m, std::move(ch));
      for (auto m : batch) looked.insert(m);
    }
    auto it = chapterOf.find(moment);
    return it == chapterOf.end() ? nullptr : &it->second;
  };

  std::unordered_map<std::string, std::int64_t> placed;
  for (const auto& c : cands) {
    if (static_cast<std::int64_t>(out.size()) >= topK) break;
    if (c.hit.ref.kind == HitRef::Kind::moment) {
      if (const auto* chapter = chapterFor(c.hit.ref.id)) {
        auto& n = placed[*chapter];
        if (n >= maxMomentsPerChapter) continue;
        ++n;
      }
    }
    out.push_back(c.hit);
  }
  return out;
}

RankedCard KeywordEngine::card(const KeywordHit& hit) {
  const bool isNote = hit.ref.kind == HitRef::Kind::note;
  return RankedCard{isNote ? noteKey(hit.ref.id) : std::to_string(hit.ref.id),
                    isNote ? CandidateKind::note : CandidateKind::moment, hit.score,
                    {std::string(engineLabel)}, std::nullopt};
}

std::vector<RankedCard> KeywordEngine::rankedCards(std::string_view query, DataReader& reader,
                                                   const TimeWindow& window, bool phrase, bool everyInWindow) const {
  std::vector<RankedCard> out;
  for (const auto& hit : rank(query, reader, window, phrase, everyInWindow)) out.push_back(card(hit));
  return out;
}

std::vector<Candidate> KeywordEngine::momentCandidates(std::string_view query, DataReader& reader, std::int64_t cap,
                                                       const TimeWindow& window) const {
  if (cap <= 0 || KeywordCorpus::tokenize(query).empty()) return {};
  const auto match = ask(query, reader, false);
  std::vector<std::pair<std::int64_t, double>> kept;
  const auto tiers = weightedTiers({RecallTier::slice, RecallTier::title}, match, reader, window);
  for (const auto& [id, best] : momentBests(tiers[0], tiers[1])) {
    if (best.score > 0) kept.emplace_back(id, best.score);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return std::to_string(a.first) < std::to_string(b.first);
  });
  if (static_cast<std::int64_t>(kept.size()) > cap) kept.resize(static_cast<std::size_t>(cap));
  if (kept.empty() || !(kept.front().second > 0)) return {};
  const double top = kept.front().second;
  std::vector<std::int64_t> ids;
  for (const auto& k : kept) ids.push_back(k.first);
  const auto times = reader.momentTimes(ids);
  std::vector<Candidate> out;
  for (const auto& [id, score] : kept) {
    auto t = times.find(id);
    out.push_back(Candidate{std::to_string(id), CandidateKind::moment, score / top,
                            t == times.end() ? std::nullopt : std::optional<Instant>(t->second), std::nullopt});
  }
  return out;
}

std::vector<Candidate> KeywordEngine::noteCandidates(std::string_view query, DataReader& reader, std::int64_t cap,
                                                     const TimeWindow& window) const {
  if (cap < 1 || KeywordCorpus::tokenize(query).empty()) return {};
  const auto match = ask(query, reader, false);
  std::vector<Weighted> kept;
  for (const auto& r : weighted(RecallTier::note, match, reader, window)) {
    if (r.score > 0) kept.push_back(r);
  }
  if (kept.empty()) return {};
  std::sort(kept.begin(), kept.end(), [](const Weighted& a, const Weighted& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.owner < b.owner;
  });
  const double top = kept.front().score;
  if (static_cast<std::int64_t>(kept.size()) > cap) kept.resize(static_cast<std::size_t>(cap));
  std::vector<Candidate> out;
  for (const auto& k : kept) {
    std::optional<Instant> at;
    if (notes) {
      try {
        if (auto note = notes->note(k.owner)) at = note->createdAt;
      } catch (...) {
        // An unreadable note keeps its candidate, undated.
      }
    }
    out.push_back(Candidate{noteKey(k.owner), CandidateKind::note, k.score / top, at, std::nullopt});
  }
  return out;
}

std::map<std::string, double> KeywordEngine::noteRawScores(std::string_view query, DataReader& reader) const {
  if (KeywordCorpus::tokenize(query).empty()) return {};
  const auto match = ask(query, reader, false);
  std::map<std::string, double> out;
  for (const auto& r : reader.recallMatches(RecallTier::note, match, perTierLimit, TimeWindow::unbounded())) {
    if (!(r.score > 0)) continue;
    auto [it, fresh] = out.emplace(noteKey(r.owner), r.score);
    if (!fresh && r.score > it->second) it->second = r.score;
  }
  return out;
}

std::vector<std::string> KeywordEngine::contentWords(std::string_view query, DataReader& reader) const {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (auto& t : KeywordCorpus::tokenize(text::QueryCap::apply(query).text)) {
    if (unique.size() >= text::QueryCap::maxWords) break;
    if (seen.insert(t).second) unique.push_back(std::move(t));
  }
  if (unique.empty()) return {};
  // No slice yet (a new store, or one just updated, whose moments all wait for their
  // cut) leaves no count to judge a word common by: every word counts, and whether the
  // words serve is left to the coverage check, which reads the uncut moments' own text.
  // Judged as no word at all, a search for a moment's exact title fell to the ranking by
  // names and was cut to a chat that shared one word with it.
  if (reader.recallDocumentCountUpTo(RecallTier::slice, 1) < 1) return unique;
  // The words, in their order, that a tier of `n` documents makes content words.
  const auto contentOf = [&](const auto& counts, std::int64_t n) {
    std::vector<std::string> out;
    for (const auto& t : unique) {
      auto it = counts.find(t);
      const double docs = it == counts.end() ? 0 : static_cast<double>(it->second);
      if (isContentWord(docs, static_cast<double>(n), coverageStopIDF)) out.push_back(t);
    }
    return out;
  };
  // First each word counted up to the flood check's ceiling (the ranking counts them so
  // too, and a store keeps that count). When every count is whole, a capped count of the
  // tier's documents settles every word: more documents only make a word rarer, so
  // counting them up to what makes the commonest word a content word is enough, and
  // spares reading every size record of the tier.
  {
    const std::int64_t ceiling = Match::floodCeiling + 1;
    auto counts = reader.recallTermDocumentsUpTo(RecallTier::slice, unique, ceiling);
    const auto countOf = [&](const std::string& t) {
      auto it = counts.find(t);
      return it == counts.end() ? std::int64_t{0} : it->second;
    };
    std::int64_t most = 0;
    for (const auto& t : unique) most = std::max(most, countOf(t));
    // With no more documents than the store can vouch for without counting them, a
    // word that is no content word is none at its own count either (that count is at
    // least the one taken, and fewer documents make a word commoner). When that leaves
    // only words counted whole, a capped count of the documents settles them as above,
    // and the tier's size records are not all read after every write.
    if (const auto bound = reader.recallDocumentCeiling(RecallTier::slice)) {
      // A word at the ceiling is counted on, as far as the count that makes it a stop
      // word in the most documents there can be: past that it is one in fewer as well,
      // and under it its count is whole. Counting every size record of the tier instead
      // reads all its pages, and a write leaves no page of them in the readers' caches.
      const std::int64_t stop = firstStopCount(*bound, coverageStopIDF);
      std::vector<std::string> further;
      for (const auto& t : unique) {
        if (countOf(t) >= ceiling && stop > ceiling) further.push_back(t);
      }
      if (!further.empty()) {
        const auto on = reader.recallTermDocumentsUpTo(RecallTier::slice, further, stop);
        for (const auto& t : further) {
          const auto it = on.find(t);
          counts[t] = it == on.end() ? 0 : it->second;
        }
      }
      const auto wholeOrStop = [&](std::int64_t n) { return n < ceiling || (stop > ceiling && n < stop); };
      std::vector<bool> open(unique.size(), false);
      std::int64_t needed = 0;
      bool settled = true;
      for (std::size_t i = 0; i < unique.size() && settled; ++i) {
        const auto n = countOf(unique[i]);
        if (!isContentWord(static_cast<double>(n), static_cast<double>(*bound), coverageStopIDF)) continue;
        settled = wholeOrStop(n);
        open[i] = true;
        needed = std::max(needed, firstContentCorpus(n, coverageStopIDF));
      }
      if (settled) {
        std::vector<std::string> out;
        if (needed < 1) return out;
        const auto documents = reader.recallDocumentCountUpTo(RecallTier::slice, needed);
        for (std::size_t i = 0; i < unique.size(); ++i) {
          if (open[i] && isContentWord(static_cast<double>(countOf(unique[i])), static_cast<double>(documents),
                                       coverageStopIDF))
            out.push_back(unique[i]);
        }
        return out;
      }
    }
    if (most < ceiling)
      return contentOf(counts, reader.recallDocumentCountUpTo(RecallTier::slice, firstContentCorpus(most, coverageStopIDF)));
  }
  const auto n = reader.recallDocumentCount(RecallTier::slice);
  if (n < 1) return {};
  // Counted no further than the first count that makes a stop word: a common word's
  // whole doclist is not read only to learn that it is common.
  const auto counts = reader.recallTermDocumentsUpTo(RecallTier::slice, unique,
                                                     std::max<std::int64_t>(firstStopCount(n, coverageStopIDF), 1));
  return contentOf(counts, n);
}

std::int64_t KeywordEngine::contentWordCount(std::string_view query, DataReader& reader) const {
  return static_cast<std::int64_t>(contentWords(query, reader).size());
}

bool KeywordEngine::coversWholeQuery(std::string_view query, DataReader& reader) const {
  const auto words = contentWords(query, reader);
  if (words.empty()) return false;
  const auto match = Match::everyWord(words);
  for (auto tier : {RecallTier::slice, RecallTier::title}) {
    if (!reader.recallMatches(tier, match, 1, TimeWindow::unbounded()).empty()) return true;
  }
  return false;
}

}  // namespace quorvan::engine
