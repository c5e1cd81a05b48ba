#include <set>
#include <string>
#include <unordered_set>

#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Recall/FtsQuoting.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanFoundations/QueryCap.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view kStopWords =
    "a an the and or but if of to in on at by for with from as is are was were be been being it its this that "
    "these those i me my we our you your he she they them their what which who how when where why do does did "
    "have has had not no so than then there here up out about into over just can could will would should may "
    "might also all any some one";

bool isQuerySpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::vector<std::string> spacedTerms(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isQuerySpace(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !isQuerySpace(text[j])) ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string quotedTerm(std::string_view term) { return FtsQuoting::term(term); }

std::string joinedQuoted(const std::vector<std::string>& terms, std::string_view op) {
  return FtsQuoting::joined(terms, op);
}

}  // namespace

const std::set<std::string>& Match::stopWords() {
  static const std::set<std::string> words = [] {
    std::set<std::string> s;
    for (auto& w : spacedTerms(kStopWords)) s.insert(std::move(w));
    return s;
  }();
  return words;
}

std::vector<std::string> Match::keepingContent(const std::vector<std::string>& words) {
  const auto& stop = stopWords();
  std::vector<std::string> kept;
  for (const auto& w : words) {
    auto tokens = KeywordCorpus::tokenize(w);
    bool keep = tokens.empty();
    for (const auto& t : tokens) {
      if (!stop.contains(t)) {
        keep = true;
        break;
      }
    }
    if (keep) kept.push_back(w);
  }
  return kept.empty() ? words : kept;
}

Match Match::words(std::string_view typed, const DocumentCounter& documents, bool phrase) {
  const std::string capped = text::QueryCap::apply(typed).text;
  auto tokens = KeywordCorpus::tokenize(capped);
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const auto& t : tokens) {
    if (unique.size() >= text::QueryCap::maxWords) break;
    if (seen.insert(t).second) unique.push_back(t);
  }
  if (unique.empty()) return Match{capped, "", {}};
  auto kept = keepingContent(unique);
  if (documents) {
    const auto counts = documents(kept);
    std::vector<std::string> rare;
    for (const auto& t : kept) {
      auto it = counts.find(t);
      if (it == counts.end() || it->second <= floodCeiling) rare.push_back(t);
    }
    if (!rare.empty()) kept = std::move(rare);
  }
  std::string expr = joinedQuoted(kept, " OR ");
  if (phrase && tokens.size() >= 2) {
    std::string run;
    for (const auto& t : tokens) {
      if (!run.empty()) run += ' ';
      run += t;
    }
    expr = quotedTerm(run) + " OR " + expr;
  }
  return Match{capped, std::move(expr), std::move(kept)};
}

Match Match::name(std::string_view typed) {
  const std::string capped = text::QueryCap::apply(typed).text;
  if (KeywordCorpus::tokenize(capped).empty()) return Match{capped, "", {}};
  auto terms = spacedTerms(capped);
  auto expr = joinedQuoted(terms, " OR ");
  return Match{capped, std::move(expr), std::move(terms)};
}

Match Match::everyWord(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) {
    if (!text.empty()) text += ' ';
    text += w;
  }
  return Match{std::move(text), joinedQuoted(words, " AND "), words};
}

std::string Match::asTyped() const {
  if (string.empty()) return "";
  return joinedQuoted(spacedTerms(text), " OR ");
}

}  // namespace quorvan::engine
