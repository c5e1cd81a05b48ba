#include "QuorvanEditor/EditorRelevance.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::editor {

namespace EditorText {

std::vector<std::string> tokenize(std::string_view text) { return text::searchWords(text); }

bool searchable(std::string_view token) {
  const auto scalars = text::scalars(token);
  if (scalars.size() >= 2) return true;
  // One character of a script written without spaces (Han, kana, Hangul and their
  // like) is a word of its own.
  return scalars.size() == 1 && scalars.front() >= 0x2E80;
}

std::string unsearchableSentence(std::string_view term) {
  const std::string shown(text::trimmed(term));
  if (!tokenize(term).empty())
    return "Search looks for words of two or more letters or digits; \u201C" + shown +
           "\u201D holds none, so nothing is listed.";
  return "Search finds words and numbers; \u201C" + shown + "\u201D holds neither, so nothing is listed.";
}

}  // namespace EditorText

std::optional<EditorBM25> EditorBM25::make(const std::vector<std::vector<std::string>>& documents) {
  if (documents.empty()) return std::nullopt;
  EditorBM25 index;
  const auto n = static_cast<std::int64_t>(documents.size());
  double total = 0;
  std::map<std::string, std::int64_t> documentFrequency;
  for (std::size_t pos = 0; pos < documents.size(); ++pos) {
    const auto& doc = documents[pos];
    index.docLen.push_back(static_cast<double>(doc.size()));
    total += static_cast<double>(doc.size());
    std::map<std::string, std::int64_t> counts;
    for (const auto& t : doc) ++counts[t];
    for (const auto& [term, freq] : counts) {
      index.postings[term].push_back({static_cast<std::int64_t>(pos), freq});
      ++documentFrequency[term];
    }
  }
  if (total < 1) return std::nullopt;
  double sum = 0;
  std::vector<std::string> negative;
  for (const auto& [term, df] : documentFrequency) {  // ascending string order
    const double value = std::log(static_cast<double>(n - df) + 0.5) - std::log(static_cast<double>(df) + 0.5);
    index.idf[term] = value;
    sum += value;
    if (value < 0) negative.push_back(term);
  }
  const double floorValue = 0.25 * (sum / static_cast<double>(documentFrequency.size()));
  for (const auto& term : negative) index.idf[term] = floorValue;
  if (n < 50) {
    for (auto& [term, value] : index.idf) value = std::max(value, 0.25);
  }
  index.count = n;
  index.avgdl = total / static_cast<double>(n);
  return index;
}

std::vector<double> EditorBM25::scores(const std::vector<std::string>& query) const {
  std::vector<double> out(static_cast<std::size_t>(count), 0.0);
  for (const auto& token : query) {
    const auto weight = idf.find(token);
    if (weight == idf.end()) continue;
    const auto list = postings.find(token);
    if (list == postings.end()) continue;
    for (const Posting& p : list->second) {
      const double f = static_cast<double>(p.freq);
      const double len = docLen[static_cast<std::size_t>(p.doc)];
      out[static_cast<std::size_t>(p.doc)] += weight->second * (f * (k1 + 1)) / (f + k1 * (1 - b + b * len / avgdl));
    }
  }
  return out;
}

std::string_view word(EditorMemorySort s) {
  switch (s) {
    case EditorMemorySort::relevance: return "relevance";
    case EditorMemorySort::newest: return "newest";
    case EditorMemorySort::oldest: return "oldest";
  }
  return "newest";
}

std::optional<EditorMemorySort> memorySortFrom(std::string_view raw) {
  for (EditorMemorySort s : kAllMemorySorts) {
    if (word(s) == raw) return s;
  }
  return std::nullopt;
}

EditorMemorySort defaulting(std::optional<EditorMemorySort> sort, bool hasQuery) {
  if (hasQuery) return sort.value_or(EditorMemorySort::relevance);
  return sort == EditorMemorySort::oldest ? EditorMemorySort::oldest : EditorMemorySort::newest;
}

namespace {

void byDay(std::vector<EditorMemoryHit>& hits, bool newestFirst) {
  std::stable_sort(hits.begin(), hits.end(), [newestFirst](const EditorMemoryHit& a, const EditorMemoryHit& b) {
    if (a.memory.day != b.memory.day) return newestFirst ? a.memory.day > b.memory.day : a.memory.day < b.memory.day;
    return a.memory.id < b.memory.id;
  });
}

std::unordered_map<std::string, double> rawScores(const std::vector<std::string>& query,
                                                  const std::vector<EditorMemoryHit>& corpus) {
  std::vector<std::vector<std::string>> documents;
  documents.reserve(corpus.size());
  for (const auto& hit : corpus) {
    std::vector<std::string> doc = EditorText::tokenize(hit.memory.title);
    for (const auto* field : {&hit.memory.why, &hit.memory.body}) {
      auto more = EditorText::tokenize(*field);
      doc.insert(doc.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    documents.push_back(std::move(doc));
  }
  std::unordered_map<std::string, double> out;
  const auto index = EditorBM25::make(documents);
  if (!index) return out;
  const auto scored = index->scores(query);
  for (std::size_t i = 0; i < corpus.size(); ++i) out.emplace(corpus[i].memory.id, scored[i]);  // first wins
  return out;
}

}  // namespace

std::vector<EditorMemoryHit> ordered(std::vector<EditorMemoryHit> hits, EditorMemorySort by, std::string_view term,
                                     const std::vector<EditorMemoryHit>& corpus) {
  if (by == EditorMemorySort::oldest) {
    byDay(hits, false);
    return hits;
  }
  const auto tokens = EditorText::tokenize(term);
  if (by == EditorMemorySort::newest || tokens.empty()) {
    byDay(hits, true);
    return hits;
  }
  const auto raw = rawScores(tokens, corpus);
  double best = 0;
  for (auto& hit : hits) {
    const auto found = raw.find(hit.memory.id);
    hit.score = found == raw.end() ? 0.0 : found->second;
    best = std::max(best, hit.score);
  }
  for (auto& hit : hits) hit.score = best > 0 ? hit.score / best : 0.0;
  std::stable_sort(hits.begin(), hits.end(), [](const EditorMemoryHit& a, const EditorMemoryHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.memory.id < b.memory.id;
  });
  return hits;
}

}  // namespace quorvan::editor
