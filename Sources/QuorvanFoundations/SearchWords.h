// SearchWords: the words a search matches on, the one rule both sides of every word
// search share (the full-text index and the queries put to it, the browse index and
// its needles). Pure; any thread. Each job is its own source: TextAsRead.cpp decodes
// every spelling a word is written in, SearchWords.cpp gives a text's words,
// WordSeams.cpp reads a text's word breaks for the rules, SeamMatching.cpp finds a
// listed word at them, and SearchFolding.cpp holds the folding they all start from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::text {

// A text as a person reads it, the form the rules and search read a text in, or absent
// when it reads as written. Percent escapes (and old JavaScript's "%u0068"), backslash
// escapes, HTML character references ("&#105;", "&#x69;", "&iacute;"), MIME
// encoded-words ("=?UTF-8?B?…?=", "=?UTF-8?Q?…?=", neighbours with only white space
// between them joined before they are read, so a character cut across two is whole),
// RFC 2231 values ("filename*=iso-8859-1''pelm%F6ra.pdf", pieces joined) and
// quoted-printable runs ("K=C4=B1l=C4=B1=C3=A7mor"; plain ASCII only in a mail body or
// three letters or more, "=62=72=61", so "x=45d" stays code; the soft break "=" at a
// line's end joining) are decoded, a layer a round, until nothing changes however deep
// (a redirect encoded twice, "%253D", reads "="; JSON inside JSON, "\\n", a line break;
// an encoded control character, "%0D%0A", reads as a space); a soft hyphen at a line's
// end joins the word it cut; every punycode label is given in Unicode wherever it stands
// ("xn--mllerhof-65a.example", a host in a query string, a host without a scheme).
// A mail part (its header lines with a Content-Type or a Content-Transfer-Encoding, an
// empty line, its body) is read whole in its part's charset: a base64 or
// quoted-printable body decoded, a body in a 7-bit charset read through its converter.
// Decoded bytes are read in the charset their text names (an encoded-word's, a mail
// part's "charset=", an RFC 2231 value's; ICU's converters, the 7-bit ones too:
// ISO-2022-JP, -KR and -CN, UTF-7 and HZ spell letters in ASCII bytes), else as UTF-8, and a run
// that is no UTF-8 (a run of byte escapes at once, a percent or quoted-printable run
// once the layers round it are off) as Windows-1252 (Latin-1's letters and more)
// when each of its bytes beyond ASCII reads as a letter there ("pelm=F6ra", a JavaScript
// "\xf6", git's "\366"); otherwise it is kept as written.
// The backslash escapes read as what they stand for are those of source code, JSON, CSS
// and the tools that quote text: "\n", "\t", "\r", "\\", "\uXXXX", "\u{68}", Perl's and
// Ruby's "\x{68}", a run of "\xHH" or of three octal digits read as bytes (a Python bytes
// repr, "b'm\xc3\xb6lk'"; git's quoting of a path, "m\303\266lk"), and CSS's "\68 "; an
// escape of a control character ("\0", "\x00", "\d" in a regex) is kept as written.
// "hello\nwren" is "hello", a line break, "wren". A text holding none of the marks an
// encoding begins with is answered without a copy. Never throws; its time is linear in
// the text's length however deep the layers (past a round's first change, a long text is
// read again a window at a time).
std::optional<std::string> textAsRead(std::string_view text);
// Every reading of a text that differs from it as written, textAsRead's first: a text
// that names Latin-1 and holds a byte 0x80 to 0x9F is read once as Windows-1252 reads
// such a byte (a letter) and once as Latin-1 does (a control, a break between words); a
// word found in any reading is in the text. Empty when it reads as written.
std::vector<std::string> textReadings(std::string_view text);

// The words of a text, in order, duplicates kept: the text is case-folded (full
// folding with compatibility forms, so "Straße" and "STRASSE" meet), stripped of the
// combining accents of Latin, Greek and Cyrillic letters ("café" is "cafe") and of the
// Hebrew points and of the Arabic vowel signs, shadda and tatweel ("נִיר" is "ניר",
// "نَوّال" and "نــوال" are "نوال"), cut at Unicode word boundaries (dictionary-based
// for scripts written without spaces, so "東京に行く" gives "東京", "に", "行く"), and
// every word is cut again at anything that is not a letter, a number, a mark or a
// private-use character, and at the modifier letter apostrophe ("I've" and "Iʼve" give
// "i" and "ve", "build7.0" gives "build7" and "0"). The dotless ı folds to i, as I, i
// and İ do, so Turkish "KILIÇ" and "Kılıç" are one word. A Korean word is followed by
// itself without the particles it ends with ("박서연에게", "박서연"), and a word a
// zero-width non-joiner joins by its parts ("چکش‌ها", "چکش", "ها"). A Korean word is also
// followed by the runs of two to five syllables inside it ("어제한지우랑" gives "한지우"),
// and an Arabic or Hebrew word of four letters or more by itself without the one or two
// one-letter prefixes it begins with ("وسلمى", "سلمى"). The words of the
// text as read (textAsRead) that the text as written does not give follow them all.
std::vector<std::string> searchWords(std::string_view text);
// The search words of a text run together with nothing between them ("Lantern-Fjord
// 7" gives "lanternfjord7"): the form in which a phrase and its hyphenated, spaced and
// joined spellings meet, so that whatever a search for the phrase finds holds it.
std::string joinedSearchWords(std::string_view text);
// A text's words run together, with the seams between them kept, for matching a word
// or a phrase at word boundaries in any of its spellings. `seams` has one entry per
// byte of `joined` and one for its end: `none` inside a word (and on the continuation
// bytes of a character), `joint` where two pieces met that may be read as one word or
// as two (a hyphen, a dot, an underscore or another mark with no white space around
// it, a hyphen at a line's end, a letter-spaced run such as "K I M" or "K  I  M", a break between
// words of a script written without spaces), `gap` where words are apart (white space,
// an apostrophe, a slash or a bar, which end a word: "she'll" is never "shell",
// "and/or" never "andor"; the start and the end). Soft hyphens and zero-width characters vanish
// in the folding and join what they stood between.
struct BreakLookups;
struct WordSeams {
  // `spaced` is a joint between the letters of a letter-spaced run: a short word is found
  // across it, never across another joint.
  enum Seam : unsigned char { none = 0, joint = 1, gap = 2, spaced = 3 };
  std::string joined;
  std::vector<unsigned char> seams;
  // The marked form's first / last kept character is no letter or number ("c++", ".net").
  bool markedStart = false;
  bool markedEnd = false;
  // For a text read without looking its word breaks up (see textSeams): the joints taken
  // where a break might fall, which containsAtSeams looks up where a needle's ends meet
  // one. Absent when every seam is as the exact reading has it.
  std::shared_ptr<const BreakLookups> lookups;
};
// The words are the search words (folded as searchWords folds them, cut at Unicode word
// boundaries and at anything that is not a letter, a number, a mark or a private-use
// character). This reads a rule's own words: see textSeams for a text's.
WordSeams searchWordSeams(std::string_view text);
// The text folded the same way with its white space, dashes and connector punctuation
// left out but every other character kept ("C++ Tips" gives "c++tips"), for a word
// whose punctuation carries its meaning. A seam falls wherever a letter or number does
// not touch the letter or number before it.
WordSeams markedWordSeams(std::string_view text);
// Either reading or both of a text a rule is matched in, from one folding of the text,
// each only when asked for. A text's words are also cut where a user reads one
// identifier as several words: a case change inside a run of letters ("Ironpike|Client",
// "get|Ironpike|Data", "HTTP|Server") and a change between letters and digits
// ("build|7") or between Latin, Hangul, kana and Han ("Ironpike|에서"), all joints (a
// Korean word's endings are judged where a needle is found: see containsAtSeams). Tokens that are one thing
// are not cut: a hexadecimal run of 5 or more digits mixing letters and digits, one after
// "0x" or after git describe's "g", a UUID, a colour after "#", colon-joined groups (an
// IPv6 or MAC address, a fingerprint), a hex dump's groups, and a base64 or JWT run.
// With `rough`, a text of a script written without spaces is read without looking up
// its word breaks: a joint stands wherever one may fall. The words reading keeps where
// those are, and containsAtSeams looks up only the ones a needle's ends meet, so it
// answers as on an exact reading; `rough` in the answer says the marked reading is rough:
// a needle found in no rough reading is found in no exact one, and one found in it is to
// be looked for again in an exact one.
struct TextSeams {
  std::optional<WordSeams> plain;
  std::optional<WordSeams> marked;
  bool rough = false;
};
// The characters of the needles a text's readings are made for. A needle is found only
// where every character of its words is in the folded text, so a reading that no needle
// of its form can be found in need not be made: textSeams leaves it out (most screens
// hold none of the rarer letters of a listed name). Built once per list of needles.
class NeedleLetters {
 public:
  NeedleLetters();
  // `marked`: the needle is looked for in the marked reading, otherwise in the words one.
  void add(const WordSeams& needle, bool marked);
  bool empty() const { return needles_.empty(); }

 private:
  friend struct NeedleLetterScan;
  struct Needle {
    std::vector<std::uint16_t> letters;  // indexes into alphabet_
    bool marked = false;
  };
  std::vector<Needle> needles_;
  std::vector<char32_t> alphabet_;  // every needle's characters, once each
  // The alphabet looked up by character: the ASCII ones by byte (-1 for none), the others
  // through a filter of 1,024 bits and then in order of character, so that a long list of
  // rules costs a text no more than a few steps a character.
  std::int32_t ascii_[128];
  std::uint64_t wide_[16] = {};
  std::vector<std::pair<char32_t, std::uint16_t>> wideLetters_;  // by character
};
// With `letters`, a reading asked for is made only when a needle of its form may be
// found in it (see NeedleLetters); absent otherwise.
TextSeams textSeams(std::string_view text, bool plain, bool marked, bool rough = false,
                    const NeedleLetters* letters = nullptr);
// True when `needle`, read the same way, is found in `hay` at word boundaries: it
// begins and ends on a seam of the text (a marked end excepted: ".net" is found in
// "asp.net") and, inside it, the text is apart only where the needle's words are. A
// needle ending in a Hangul word of two syllables or more also ends inside a Hangul word
// (the endings Korean attaches: "박서연이라고"), and one beginning with such a word also
// begins inside one (a chat typed without spaces: "어제한지우랑밥먹었어"); a needle
// beginning with an Arabic or Hebrew letter also begins after one or two of the one-letter
// prefixes written onto a word ("وسلمى", "לדנה", "כשדנה"); one ending in a Hangul word of one syllable
// before a listed particle ("김이", never "김치"), and one ending in a Han word of two letters
// or more also ends where the text's word across its end begins inside the needle (the
// dictionary's "王|明和" for 王明 and 和). A word of one to three letters of a script
// written with spaces is found only as one piece of the text (or a whole letter-spaced
// run, never inside a longer one: "ed" is not in "F E E D"):
// "ed" is never in "x.e.d", "(e,d)" or "e?d". A
// joint matches either way, so "lantern-fjord" meets "lanternfjord" and "lantern
// fjord", and "lanternfjord" meets "lantern-fjord" and "LanternFjord" but never
// "lantern fjord"; where the needle's words are apart the text may run them together,
// so "iron pike" meets "ironpike.com" and "IronPike". A reading's lookups (see textSeams)
// use this thread's word iterator.
bool containsAtSeams(const WordSeams& hay, const WordSeams& needle);

// The runs of ASCII letters and digits in a text, lower-cased; every other byte (a byte
// of a multi-byte character included) ends a run.
std::vector<std::string> asciiRuns(std::string_view text);

// A text folded the way searchWords folds it (case folded, Latin, Greek and Cyrillic
// accents stripped), one user-perceived character at a time, with the way back: for
// each byte of `folded`, the byte range in the source of the character it came from.
// Matching a folded needle in `folded` therefore finds whole source characters, so a
// highlight never cuts a letter from its accent.
struct FoldedText {
  std::string folded;
  std::vector<std::size_t> sourceBegin;  // one per byte of `folded`
  std::vector<std::size_t> sourceEnd;    // one per byte of `folded`
  std::size_t sourceSize = 0;
};
FoldedText foldForMatching(std::string_view text);
// The folded form of a needle (no offsets kept).
std::string foldedForMatching(std::string_view text);

struct SourceRange {
  std::size_t begin = 0;  // byte offsets into the source text
  std::size_t end = 0;
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};
// The first occurrence of an already folded needle whose source range begins at or
// after `fromSource`; absent when there is none or the needle is empty.
std::optional<SourceRange> findFolded(const FoldedText& hay, std::string_view foldedNeedle, std::size_t fromSource = 0);

}  // namespace quorvan::text
