// The editor's global search page, as values: the sections of at most five hits built
// from memories, meetings, moments, rules, mods and scopes; the passage of a text
// around the term; selection moves through the flattened hits; and where the term
// matches a text, as matched runs or as emphasis ranges a label can paint.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEditor/EditorModsBoard.h"
#include "QuorvanEditor/EditorQuery.h"
#include "QuorvanEditor/EditorRecords.h"

namespace quorvan::editor {

struct SearchHit {
  struct Destination {
    enum class Case { memory, rule, moment, meeting, mod, scope };
    Case kind = Case::memory;
    std::string value;  // the type, scope id, moment id, meeting id or path; empty for `mod`
    friend bool operator==(const Destination&, const Destination&) = default;
  };
  std::string id;
  Destination destination;
  std::string title;
  std::string subtitle;
  std::string symbol;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchSection {
  std::string title;
  std::vector<SearchHit> hits;
  // How many the store found for the term in this section, when it says (0: not said);
  // the page shows "5 of 212" when it holds more than the section lists.
  std::int64_t total = 0;
  const std::string& id() const { return title; }
  friend bool operator==(const SearchSection&, const SearchSection&) = default;
};

namespace SearchPage {

inline constexpr std::size_t sectionCap = 5;
enum class Move { up, down };

// Memory sections per ungoverned type, then Meetings, Moments, Rules, Mods, Scopes.
// Never an empty section. `meetings` absent: not loaded, no Meetings section.
std::vector<SearchSection> build(std::string_view term, const std::vector<EditorMemoryHit>& memories,
                                 const std::vector<EditorMoment>& moments,
                                 const std::optional<std::vector<EditorMeeting>>& meetings,
                                 const std::vector<EditorInstalledMod>& mods,
                                 const std::vector<std::string>& scopePaths,
                                 const std::map<std::string, EditorMemoryDetail>& details);
std::string memorySubtitle(const EditorMemoryHit& hit, std::string_view term,
                           const std::map<std::string, EditorMemoryDetail>& details);
// The text around the first token of the term that occurs in it, `radius` characters
// each side, with "…" where it was cut.
std::optional<std::string> passage(std::string_view term, std::string_view text, std::size_t radius);
std::vector<SearchHit> flat(const std::vector<SearchSection>& sections);
std::optional<std::int64_t> moved(std::optional<std::int64_t> from, Move move,
                                  const std::vector<SearchSection>& sections);

// The tokens of the term that take part in matching (two characters or more).
std::vector<std::string> searchTokens(std::string_view term);

struct MatchSegment {
  std::string text;
  bool matched = false;
  friend bool operator==(const MatchSegment&, const MatchSegment&) = default;
};
// The text cut into matched and unmatched runs; joined they give the text back, and
// neighbours never share a state. No segment for an empty text.
std::vector<MatchSegment> matchSegments(std::string_view text, std::string_view term);

enum class SearchEmphasis { bold, bright, tint, underline, pill };
inline constexpr SearchEmphasis kAllSearchEmphases[] = {SearchEmphasis::bold, SearchEmphasis::bright,
                                                        SearchEmphasis::tint, SearchEmphasis::underline,
                                                        SearchEmphasis::pill};
inline constexpr SearchEmphasis liveEmphasis = SearchEmphasis::bright;
std::string_view rawValue(SearchEmphasis e);
std::optional<SearchEmphasis> searchEmphasisFrom(std::string_view raw);

// Colours by role, so a view maps them onto its own palette.
enum class EmphasisColor { none, white, primary, accent };

// One styled stretch of an emphasised text. Offsets are given both in UTF-8 bytes and
// in UTF-16 code units (what Qt's text layout counts in).
struct EmphasisRange {
  std::size_t begin = 0;  // bytes
  std::size_t end = 0;
  int utf16Start = 0;
  int utf16Length = 0;
  bool strong = false;
  bool underline = false;
  EmphasisColor foreground = EmphasisColor::none;
  EmphasisColor background = EmphasisColor::none;
  double backgroundOpacity = 1.0;
  friend bool operator==(const EmphasisRange&, const EmphasisRange&) = default;
};

struct EmphasizedText {
  std::string text;
  // In the order they were applied; overlaps are not merged: a later range sets its
  // attributes again over an earlier one.
  std::vector<EmphasisRange> ranges;
  friend bool operator==(const EmphasizedText&, const EmphasizedText&) = default;
};
EmphasizedText emphasized(std::string_view text, std::string_view term, SearchEmphasis style, bool selected);

}  // namespace SearchPage

}  // namespace quorvan::editor
