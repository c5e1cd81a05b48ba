#include "QuorvanEngine/Privacy/ContentPolicies.h"

#include <optional>

#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

std::string WordList::normalize(std::string_view text) {
  std::string out;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (char32_t c : text::scalars(text::lower(text))) {
    if (text::isWhiteSpace(c)) {
      flush();
    } else {
      text::appendScalar(word, c);
    }
  }
  flush();
  return out;
}

WordList::WordList(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    std::string n = normalize(w);
    if (n.empty()) continue;
    // Run together from its search words, as a phrase search meets every spelling:
    // marks inside the needle separate its words ("o'brien" is "O’Brien" and "o brien",
    // "acme.corp" is "Acme Corp"). Marks at either end carry its meaning instead: "c++"
    // without them would be a needle found in every text with a "c".
    std::string joined = text::joinedSearchWords(n);
    std::string kept = text::foldedWithoutSeparators(n);
    const auto outer = text::scalars(kept), inner = text::scalars(joined);
    const bool keepsMarks =
        inner.empty() || (!outer.empty() && (outer.front() != inner.front() || outer.back() != inner.back()));
    folded_.push_back(Folded{keepsMarks ? std::move(kept) : std::move(joined), keepsMarks});
    needles_.push_back(std::move(n));
  }
}

bool WordList::blocks(std::string_view text) const {
  if (needles_.empty() || text.empty()) return false;
  const std::string haystack = normalize(text);
  for (const auto& needle : needles_)
    if (haystack.find(needle) != std::string::npos) return true;
  // The folded forms of the text, each made only when a needle needs it.
  std::optional<std::string> joined, kept;
  for (const auto& f : folded_) {
    if (f.form.empty()) continue;
    auto& hay = f.keepsMarks ? kept : joined;
    if (!hay) hay = f.keepsMarks ? text::foldedWithoutSeparators(text) : text::joinedSearchWords(text);
    if (hay->find(f.form) != std::string::npos) return true;
  }
  return false;
}

SwappableWords::SwappableWords(WordList list) : list_(std::make_shared<const WordList>(std::move(list))) {}

bool SwappableWords::blocks(std::string_view text) const {
  std::shared_ptr<const WordList> current;
  {
    std::lock_guard<std::mutex> hold(lock_);
    current = list_;
  }
  return current->blocks(text);
}

void SwappableWords::swap(WordList list) {
  auto fresh = std::make_shared<const WordList>(std::move(list));
  std::lock_guard<std::mutex> hold(lock_);
  list_.swap(fresh);
}

TopicExclusion::TopicExclusion(const std::set<std::string>& topics) {
  for (const auto& t : topics) topics_.insert(text::lower(t));
}

bool TopicExclusion::blocks(std::string_view text) const {
  const std::string lowered = text::lower(text);
  for (const auto& topic : topics_)
    if (lowered.find(topic) != std::string::npos) return true;
  return false;
}

}  // namespace quorvan::engine
