// The content policies: the user's blocked words and phrases (WordList, live-replaceable
// as SwappableWords), blocked topics, and a policy that blocks nothing. A blocked word
// blocks every text in which a search for it would find it, and no other: the word and
// the text are folded as search folds them (case, ß and ss, accents, composed and
// decomposed forms, compatibility forms, soft hyphens and zero-width characters) and
// matched at word boundaries. A word rule matches a whole word, a phrase rule a run of
// whole words or those words written together as one ("iron pike" in "ironpike.com",
// "#ironpike"). The boundaries are those a user draws: white space and punctuation, and
// inside an identifier a case change ("IronpikeClient", "getIronpikeData",
// "HTTPServer", an acronym's plural "URL|s"), a change between letters and digits, a
// change between Latin, Hangul, kana and Han ("Ironpike에서") and the joints `_`, `.`,
// `-`. A Korean name is found at a word's start whatever endings follow it
// ("박서연이라고", "박서연님께서는"; a one-syllable rule before a particle only: "김이",
// never "김치"), and a Chinese name where the dictionary reads its last letter with the
// next ("王|明和"). A rule of one to three letters is found only where it stands as a
// word: never across the punctuation of code ("(e,d)", "x.e.d"), nor in a colour
// ("color: #ada"), base32 or bech32, an ETag, a hex dump's bytes, a version's build
// part or a JSON web token. A hash (five or more
// hexadecimal digits, git describe's "g3ed47a1"), a UUID, a colour after "#", an IPv6 or
// MAC address, a fingerprint, a hex dump's groups and a base64 or JWT run are one token
// each, so "ed" is never found in "3ed47a1c", "fe80::5ed0" or "1e:d0". Every text is matched as written and
// as its reader reads it, in each reading it has (text::textReadings: percent and
// backslash escapes, HTML references, encoded-words and quoted-printable text decoded in
// the charset the text names or, where it names none, as the legacy charsets read bytes
// that are no UTF-8; punycode in Unicode). A short rule is found in a letter-spaced run
// ("K I M") only where the run is the rule: "ed" is never in "F E E D".
// Only what joins the pieces of one word (a hyphen, at a line's end too, letter-spacing,
// soft hyphens and zero-width characters) lets pieces be read as one, so "lanternfjord"
// is found in "Lantern-Fjord" and "l a n t e r n f j o r d" but "kim" never in "look
// immediately" and "iran" never in "I ran". An apostrophe (U+02BC and U+2019 too), a
// slash or a bar ends a word unless the rule holds one: "shell" is never found in
// "she'll", "its" in "it's", "andor" in "and/or" or "--and|--or". A word that begins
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
  WordList();
  explicit WordList(const std::vector<std::string>& words);
  WordList(const WordList&);
  WordList(WordList&&) noexcept;
  WordList& operator=(const WordList&);
  WordList& operator=(WordList&&) noexcept;
  ~WordList() override;
  // Lower-cased, white-space runs (any Unicode white space) collapsed to one space, trimmed.
  static std::string normalize(std::string_view text);
  // A word or phrase rule as it is kept: without the quotes around it («…», "…", '…',
  // „…“, 「…」) and the sentence marks after it (. , ; : ! ? …) that typing or pasting it
  // brings along, white space trimmed; marks that carry its meaning stay ("c++", ".net",
  // "c#"). Empty when nothing else is left.
  static std::string ruleText(std::string_view typed);
  // A needle of two or three Latin letters also holds where the text spells it out in
  // capitals a letter at a time ("E D", "K.I.M.", "E. D."), the run standing alone.
  bool blocks(std::string_view text) const override;
  const std::vector<std::string>& needles() const { return needles_; }
  friend bool operator==(const WordList& a, const WordList& b) { return a.needles_ == b.needles_; }

 private:
  // One needle in the folded form it is compared in (its search words with their seams,
  // or, when it begins or ends with punctuation, with that kept); kept out of this
  // header, which many modules include.
  struct Folded;
  bool blocksReading(std::string_view text) const;
  std::vector<std::string> needles_;
  std::vector<Folded> folded_;  // one per needle
  // The needles' characters, so that a text is read only in the forms a needle may be
  // found in; shared by copies (never changed once made).
  struct Letters;
  std::shared_ptr<const Letters> letters_;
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
