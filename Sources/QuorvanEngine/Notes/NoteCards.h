// NoteCards: a note reduced to the short strings of a card: a one-line title, a gist
// of its text, an excerpt around a search hit and date labels. Pure text functions
// with their word budgets; never fail, keep no state, any thread.
//
// Words: a text splits at every white space and line break, runs counting as one,
// no empty words. The ellipsis is the single character "…".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"

namespace quorvan::engine {

struct NoteCards {
  static constexpr std::size_t cardWords = 20;
  static constexpr std::size_t fallbackTitleWords = 10;
  static constexpr std::size_t matchedWords = 8;
  static constexpr std::array<std::string_view, 10> ceremonyWords = {
      "TICKET", "SHIPPED", "PARENT", "QUEUED", "BUILDING", "DONE", "BLOCKED", "WIP", "TODO", "FIXME"};
  static constexpr std::string_view ellipsis = "\xE2\x80\xA6";

  // The note's title folded onto one line when not empty, else a title made from the text.
  static std::string title(const Note& note);
  // Tabs and line breaks become spaces, other control characters go, runs of spaces
  // fold into one, the ends are trimmed.
  static std::string singleLine(std::string_view text);
  // Up to 10 words from the first word that is not bookkeeping noise (ceremony
  // words, commit hashes, dates).
  static std::string fallbackTitle(std::string_view text);
  // The first non-blank line, clamped; "…" added when more lines follow.
  static std::string gist(std::string_view text);
  // The first 20 words, followed by "…" when there were more.
  static std::string clampLine(std::string_view line);
  // Up to eight words around the first word that holds a query token, absent when
  // the query is absent, has no tokens or nothing hits.
  static std::optional<std::string> matched(std::string_view text, const std::optional<std::string>& query);
  // "yyyy-MM-dd" of the creation day, or "edited " + the edit day.
  static std::string cardWhen(const Note& note);
  // "yyyy-MM-dd HH:mm" of the creation, plus " · edited " and the edit's stamp.
  static std::string grabWhen(const Note& note);
  // The word without leading and trailing punctuation and symbols.
  static std::string trimPunctuation(std::string_view word);
  // The word begins with DDDD-DD-DD or DDDD/DD/DD.
  static bool isDate(std::string_view word);

  // The words of a text (shared by the functions above).
  // At most `limit` of them: the rest of the text is not read.
  static std::vector<std::string> words(std::string_view text, std::size_t limit = SIZE_MAX);
  // Hands the words to `take` in order until it answers false.
  static void forEachWord(std::string_view text, const std::function<bool(std::string&&)>& take);
};

}  // namespace quorvan::engine
