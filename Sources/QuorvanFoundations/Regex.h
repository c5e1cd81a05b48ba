// Regex: ICU regular expressions over UTF-8 text, with ICU's syntax and semantics
// (\d is any Unicode decimal digit, `$` also matches before a final line break unless
// the pattern says otherwise, (?i) and friends work inline).
//
// Compile once (patterns are immutable and shareable across threads); each call makes
// its own matcher, so a Regex may be used from many threads at once. Offsets in
// results are byte offsets into the UTF-8 text. A pattern ICU refuses throws
// RegexError at construction.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::engine {

class RegexError : public Error {
 public:
  using Error::Error;
};

class Regex {
 public:
  struct Options {
    bool caseInsensitive = false;
    bool multiline = false;   // ^ and $ at every line
    bool dotAll = false;      // . matches line breaks
  };

  struct Group {
    std::size_t begin = 0;  // byte offsets into the searched text
    std::size_t end = 0;
    std::string text;
  };
  // group(0) is the whole match; an optional group that did not take part is absent.
  struct Match {
    std::vector<std::optional<Group>> groups;
    const Group& whole() const { return *groups.at(0); }
    std::optional<std::string> group(std::size_t i) const {
      if (i >= groups.size() || !groups[i]) return std::nullopt;
      return groups[i]->text;
    }
  };

  explicit Regex(std::string_view pattern);
  Regex(std::string_view pattern, Options options);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  const std::string& pattern() const { return pattern_; }

  // A match anywhere in the text.
  bool contains(std::string_view text) const;
  // The whole text matches.
  bool fullMatch(std::string_view text) const;
  std::optional<Match> firstMatch(std::string_view text) const;
  std::vector<Match> allMatches(std::string_view text) const;
  // Replaces every match; the replacement uses ICU syntax ($1 for a group, \$ for $).
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  std::string pattern_;
  struct Compiled;  // the ICU pattern, kept out of this header
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quorvan::engine
