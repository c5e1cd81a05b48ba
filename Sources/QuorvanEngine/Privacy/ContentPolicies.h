// The content policies: the user's blocked words and phrases (WordList, live-replaceable
// as SwappableWords), blocked topics, and a policy that blocks nothing. Matching is
// substring matching, deliberately without word boundaries: a needle is found inside a
// longer word. A blocked word blocks every text in which a search for it would find it:
// the word and the text are folded as search folds them (case, ß and ss, accents,
// composed and decomposed forms, compatibility forms) and compared with their spaces,
// hyphens and other separators left out, so "lanternfjord", "Lantern-Fjord" and
// "lantern fjord" are one needle, and so are "O'Brien" and "O’Brien". A word that begins
// or ends with punctuation ("c++", ".net") keeps it, where it carries the word's meaning.
// SwappableWords holds its lock only to copy or replace.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::engine {

class WordList final : public ContentPolicy {
 public:
  WordList() = default;
  explicit WordList(const std::vector<std::string>& words);
  // Lower-cased, white-space runs (any Unicode white space) collapsed to one space, trimmed.
  static std::string normalize(std::string_view text);
  bool blocks(std::string_view text) const override;
  const std::vector<std::string>& needles() const { return needles_; }
  friend bool operator==(const WordList& a, const WordList& b) { return a.needles_ == b.needles_; }

 private:
  // One needle in the folded forms it is compared in: run together from its search
  // words, or, when it holds punctuation that is no separator, with that kept.
  struct Folded {
    std::string form;
    bool keepsMarks = false;
  };
  std::vector<std::string> needles_;
  std::vector<Folded> folded_;  // one per needle
};

class SwappableWords final : public ContentPolicy {
 public:
  explicit SwappableWords(WordList list = {});
  bool blocks(std::string_view text) const override;
  void swap(WordList list);

 private:
  mutable std::mutex lock_;  // guards list_ (the pointer)
  std::shared_ptr<const WordList> list_;
};

class TopicExclusion final : public ContentPolicy {
 public:
  explicit TopicExclusion(const std::set<std::string>& topics);
  bool blocks(std::string_view text) const override;

 private:
  std::set<std::string> topics_;
};

class AllowAllContent final : public ContentPolicy {
 public:
  bool blocks(std::string_view) const override { return false; }
};

}  // namespace quorvan::engine
