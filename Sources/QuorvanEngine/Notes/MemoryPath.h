// MemoryPath: the scope tree that notes are filed in, and the kind words.
//
// A path in normal form is "/" or "/" + one to three segments joined by "/", each
// segment lower-case ASCII letters and digits with single "-" between runs
// ("/code", "/code/quorvan", "/a/b-c/d1"). Also here: NoteSanitizer (strips
// the bidirectional overrides and C0 controls) and KindFilter (the path-scope test and the order of
// kind counts). Everything is a pure function: no state, no failures, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"

namespace quorvan::engine {

struct MemoryPath {
  static constexpr std::string_view root = "/";
  static constexpr std::size_t maxDepth = 3;
  static constexpr std::string_view defaultKind = "note";
  static constexpr std::string_view ruleKind = "rule";
  static constexpr std::string_view shortcutKind = "shortcut";
  static constexpr std::string_view rulesFileKind = "rules-file";
  static constexpr std::string_view rulesFileRevKey = "rev";

  struct Normalized {
    std::string path;
    bool changed = false;  // differs from the input once surrounding spaces are trimmed
    friend bool operator==(const Normalized&, const Normalized&) = default;
  };

  static Normalized normalize(std::string_view path);
  // One piece cleaned: brought to its compatibility form (NFKC: a ligature, a full-width
  // or styled letter becomes the plain letters), lower-cased, anything but ASCII letters
  // and digits becomes a single "-" between runs, trailing "-" removed (may come out empty).
  static std::string cleanSegment(std::string_view piece);
  // The path's pieces cleaned, empty ones dropped, before normalize cuts them to
  // maxDepth: more than maxDepth of them means normalize files the path shallower.
  static std::vector<std::string> cleanedSegments(std::string_view path);
  // The non-empty pieces between "/", in order, neither cleaned nor capped.
  static std::vector<std::string> segments(std::string_view path);
  // "/" and every ancestor level, shortest first, ending with the path's own level.
  static std::vector<std::string> prefixLevels(std::string_view path);
  // The existing path (not the path itself, not "/") sharing the most leading
  // segments; ties go to the shallower, then to the first in plain string order.
  static std::optional<std::string> nearestExisting(std::string_view path, const std::vector<std::string>& existing);
  // The canonical form of a working folder: empty pieces dropped, case kept.
  static std::string canonicalFolder(std::string_view folder);
  // The cleaned kind word, absent when illegal.
  static std::optional<std::string> legalKind(std::string_view kind);
  // A rules module's revision read from its "rev" filter (1 through 2^63 - 2).
  static std::optional<std::int64_t> rulesFileRev(const Note& note);
};

struct NoteSanitizer {
  // The text as typed but for the bidirectional controls, the C0 controls other than
  // tab and line feed, DEL and the C1 controls, trimmed of white space and of invisible
  // format characters at both ends (a text of only zero-width characters is empty). A
  // control that stood between words (NUL, a lone carriage return, a form feed) leaves
  // a space or a line break; a terminal escape sequence goes whole. Joiners,
  // non-joiners and soft hyphens inside the text are kept; so are the left-to-right,
  // right-to-left and Arabic letter marks of a text that holds right-to-left letters,
  // even against its first or last visible character (elsewhere they are dropped).
  // Embeddings, overrides and isolates always go.
  static std::string strip(std::string_view text);
  // How many controls `strip` takes out of the text or turns into breaks (the trimmed
  // ends' blanks not counted), so a reply can say the text was changed.
  static std::size_t controls(std::string_view text);
};

struct KindFilter {
  // True when the prefix is absent or "/", equals the path, or the path begins with
  // the prefix followed by "/" ("/code" covers "/code/x" but not "/codex").
  static bool inScope(std::string_view path, const std::optional<std::string>& prefix);
  // The (kind, count) pairs ordered by count descending, then kind ascending.
  static std::vector<std::pair<std::string, std::int64_t>> orderKindCounts(const std::map<std::string, std::int64_t>& counts);
};

// Integer readings of a filter value shared by the revision checks: a string parsed
// as a base-10 integer with an optional sign and nothing else, a number truncated
// toward zero within the signed 64-bit range; a boolean never reads.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text);
std::optional<std::int64_t> filterInteger(const FilterValue& value);

}  // namespace quorvan::engine
