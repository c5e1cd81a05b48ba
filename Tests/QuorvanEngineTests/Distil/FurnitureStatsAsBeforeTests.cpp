// The furniture statistics and the text helpers they stand on give, byte for byte, what
// their former, slower forms gave: each former form is kept here as it was (a fresh ICU
// break iterator per walk, every text copied to UTF-16 to be lowered, composed or cut,
// lines cut on character bounds, each pair of keys measured before its shared states
// were counted) and both are run over one table of texts. The live capture strips with
// these functions and an update's clean-text steps re-strip old moments with them, so a
// moment cleaned before and after must read the same.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

#include "QuorvanEngine/Distil/FurnitureStats.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/TextWalk.h"

namespace quorvan::engine {
namespace {

namespace FS = FurnitureStats;

namespace before {

icu::UnicodeString u(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}
std::unique_ptr<icu::BreakIterator> breaks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  it->setText(text);
  return it;
}

std::vector<std::size_t> graphemeBounds(std::string_view text) {
  std::vector<std::size_t> bounds{0};
  if (text.empty()) return bounds;
  const auto unicode = u(text);
  auto it = breaks(unicode);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t byte = 0, unit = 0;
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
    while (unit < b && byte < n) {
      UChar32 c;
      U8_NEXT(p, byte, n, c);
      unit += (c >= 0x10000) ? 2 : 1;
    }
    bounds.push_back(static_cast<std::size_t>(byte));
  }
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  const auto unicode = u(text);
  auto it = breaks(unicode);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out.push_back(utf8(unicode.tempSubStringBetween(start, end)));
  return out;
}

std::size_t characterCount(std::string_view text) { return text.empty() ? 0 : graphemes(text).size(); }

bool someCharacterStartsWith(std::string_view text, bool (*test)(char32_t)) {
  const auto unicode = u(text);
  auto it = breaks(unicode);
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE && b < unicode.length(); b = it->next())
    if (test(static_cast<char32_t>(unicode.char32At(b)))) return true;
  return false;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0, start = 0;
  while (i < n) {
    const int32_t here = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    if (u_isUWhiteSpace(c)) {
      if (here > start) out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(here - start)));
      start = i;
    }
  }
  if (n > start) out.push_back(text.substr(static_cast<std::size_t>(start)));
  return out;
}

std::string lower(std::string_view text) {
  auto unicode = u(text);
  unicode.toLower(icu::Locale::getRoot());
  return utf8(unicode);
}

std::string nfc(std::string_view text) {
  if (text::isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const auto* n = icu::Normalizer2::getNFCInstance(status);
  const auto out = n->normalize(u(text), status);
  return U_FAILURE(status) ? std::string(text) : utf8(out);
}

std::vector<std::string> lines(std::string_view t) {
  std::vector<std::string> out;
  const auto bounds = graphemeBounds(t);
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (bounds[i + 1] - bounds[i] == 1 && t[bounds[i]] == '\n') {
      out.emplace_back(t.substr(start, bounds[i] - start));
      start = bounds[i + 1];
    }
  }
  out.emplace_back(t.substr(start));
  return out;
}

std::string canonKey(std::string_view line) {
  std::string kept;
  if (text::isAscii(line)) {
    kept = line;
  } else {
    for (char32_t c : text::scalars(line))
      if (u_charType(static_cast<UChar32>(c)) != U_FORMAT_CHAR) text::appendScalar(kept, c);
  }
  auto ws = words(kept);
  std::size_t first = 0;
  if (!ws.empty() && !someCharacterStartsWith(ws.front(), text::isLetterOrNumber)) first = 1;
  std::string out;
  for (std::size_t i = first; i < ws.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += lower(ws[i]);
  }
  return nfc(out);
}

StrippedText stripCounting(std::string_view t, const Furniture& furniture) {
  if (furniture.keys.empty()) return {std::string(t), 0};
  StrippedText out;
  bool first = true;
  for (const auto& line : lines(t)) {
    const auto key = canonKey(line);
    if (!key.empty() && furniture.strips(key)) {
      ++out.removed;
      continue;
    }
    if (!first) out.text += '\n';
    first = false;
    out.text += line;
  }
  return out;
}

std::string iconCore(const std::string& key) {
  const auto space = key.find(' ');
  if (space == std::string::npos || characterCount(std::string_view(key).substr(0, space)) > 2) return key;
  return key.substr(space + 1);
}

bool near(const std::string& a, const std::string& b) {
  const auto tail = [](const std::string& k) -> std::optional<std::string> {
    const auto space = k.find(' ');
    if (space == std::string::npos || characterCount(std::string_view(k).substr(0, space)) > 2) return std::nullopt;
    return nfc(std::string_view(k).substr(space + 1));
  };
  if (tail(a) == nfc(b) || tail(b) == nfc(a)) return true;
  const auto lx = static_cast<std::int64_t>(characterCount(a)), ly = static_cast<std::int64_t>(characterCount(b));
  const std::int64_t cap = std::max(lx, ly) / 4;
  if (nfc(a) == nfc(b)) return true;
  if (std::llabs(lx - ly) > cap) return false;
  if (lx == 0 || ly == 0) return std::max(lx, ly) <= cap;
  std::vector<std::string> x, y;
  for (const auto& g : graphemes(a)) x.push_back(nfc(g));
  for (const auto& g : graphemes(b)) y.push_back(nfc(g));
  std::vector<std::int64_t> prev(static_cast<std::size_t>(ly) + 1), cur(prev.size());
  std::iota(prev.begin(), prev.end(), 0);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    cur[0] = static_cast<std::int64_t>(i);
    for (std::size_t j = 1; j <= y.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return prev.back() <= cap;
}

std::int64_t shared(const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
  std::int64_t n = 0;
  for (auto x : a) n += b.contains(x) ? 1 : 0;
  return n;
}

FurnitureStatsResult stats(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  std::vector<std::vector<std::string>> states;
  for (const auto& t : texts) {
    std::vector<std::string> keys;
    for (const auto& line : lines(t))
      if (auto k = canonKey(line); !k.empty()) keys.push_back(std::move(k));
    auto sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    if (seen.insert(text::joined(sorted, "\n")).second) states.push_back(std::move(keys));
  }
  const auto n = static_cast<std::int64_t>(states.size());
  if (n < 2) return {Furniture::none(), n};
  std::map<std::string, std::set<std::int64_t>> support;
  for (std::int64_t i = 0; i < n; ++i)
    for (const auto& key : states[static_cast<std::size_t>(i)]) support[key].insert(i);
  const auto least = std::max<std::int64_t>(
      FS::furnitureCoFloor, static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * FS::furnitureFraction)));
  std::vector<std::string> keys;
  std::vector<const std::set<std::int64_t>*> sup;
  for (const auto& [k, s] : support) keys.push_back(k), sup.push_back(&s);
  std::vector<std::size_t> parent(keys.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
  };
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (sup[i]->size() < 2 || sup[j]->size() < 2 || !near(keys[i], keys[j])) continue;
      const auto smaller = static_cast<double>(std::min(sup[i]->size(), sup[j]->size()));
      if (static_cast<double>(shared(*sup[i], *sup[j])) > FS::coOccurrenceMax * smaller) continue;
      const auto ri = find(i), rj = find(j);
      if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
    }
  std::map<std::size_t, std::int64_t> total;
  for (std::size_t i = 0; i < keys.size(); ++i) total[find(i)] += static_cast<std::int64_t>(sup[i]->size());
  Furniture out;
  std::map<std::string, std::vector<std::size_t>> byCore;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (total[find(i)] >= least) out.keys.insert(keys[i]), byCore[iconCore(keys[i])].push_back(i);
  std::map<std::string, std::set<std::int64_t>> coreSupport;
  for (const auto& [core, members] : byCore) {
    if (members.size() < 2) continue;
    out.flickerCores.insert(core);
    for (auto m : members) coreSupport[core].insert(sup[m]->begin(), sup[m]->end());
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (out.keys.contains(keys[i])) continue;
    const auto it = coreSupport.find(iconCore(keys[i]));
    if (it == coreSupport.end()) continue;
    const auto smaller = static_cast<double>(std::min(sup[i]->size(), it->second.size()));
    if (static_cast<double>(shared(*sup[i], it->second)) > FS::coOccurrenceMax * smaller) out.guarded.insert(keys[i]);
  }
  return {out, n};
}

}  // namespace before

// Texts a screen can hold: plain and mixed lines, every way a line can end, characters
// that join (combining marks, emoji sequences, flags, CR LF, prepended marks), format
// characters, every kind of blank, cased letters whose lower form depends on context,
// ill-formed bytes of each sort, and a line of megabytes.
std::vector<std::string> texts() {
  std::vector<std::string> out = {
      "",
      "\n",
      "\n\n",
      "\r\n",
      "\r\r\n\n\r",
      "Home\nDMs\r\nInbox\n",
      "  Open   File \n\tSave As\x0b\x0c" "Close\x1c\x1dX\x1e\x1fY",
      "\xE2\x97\x8F General\n# Inbox\xE2\x80\x8B\n\xE2\x86\x92\n\xE2\x86\x92 \xE2\x86\x90",
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3\n\xCE\x91\xCE\xA3.\xCE\xA3",  // ΟΔΟΣ ΣΑΣ, ΑΣ.Σ
      "\xC4\xB0stanbul STRASSE Stra\xC3\x9F" "e \xC7\x85ungla \xE1\xBA\x9E",
      "Cafe\xCC\x81 cafe\xCC\x81\xCC\xA7 A\xCC\x8A" "ngstr\xC3\xB6m \xE2\x84\xAB",
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB Code\n\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 France\n\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok",
      "\xD8\x80\n\xD8\x80" "1 Total\n\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF x\n\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 \xEA\xB0\x80",
      "a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\x83" "d\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9" "g\xE1\x9A\x80h",
      "\xEF\xBB\xBF" "Title\xE2\x80\x8E \xE2\x80\x8F" "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\n\xE2\x81\xA0\xC2\xAD" "soft",
      "1\xCC\x81 Inbox\n\xE2\x91\xA0 Inbox\n\xD9\xA3 items\n\xC2\xBD cup",
      "\xE2\x86\x92\xE0\xA4\xBF Tab\n\xE2\x86\x92\xE0\xA4\xBFx Tab\n\xE2\x86\x92\xE2\x80\x8Dx\n\xE2\x9D\xA4\xE2\x80\x8D\xF0\x9F\x94\xA5 hot",
      "x1 inbox\na1 Inbox\nzz Inbox\nq Inbox\n\xF0\x9F\x93\xA5 Inbox",
      "\xFF\n\xE2\n\xE2\x82\n\xF0\x9F\x98\n\xED\xA0\x80 x\n\xC0\xAF y\n\x80\x80\n\xC3\r\n\xF4\x90\x80\x80 z",
      "ok \xFF" "BAD\xC3 W\xC3\x96RD \xE2\x80\x8B\xFF",
      "\xE6\x9D\xB1\xE4\xBA\xAC \xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\n\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\n\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5",
  };
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(i % 97) + (i % 3 ? " \xC3\xA9t\xC3\xA9\n" : "\r\n");
  out.push_back(many);
  std::string huge;
  while (huge.size() < 2'000'000) huge += "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 W\xC3\x96RDS in \xC3\xA4 l\xC3\xB6ng l\xC3\xAFne ";
  out.push_back(huge + "\nHome\n" + huge);
  out.push_back("\xE2\x97\x8F" + std::string(1'000'000, 'x'));
  return out;
}

std::vector<std::string> linesOfAll() {
  std::vector<std::string> out;
  for (const auto& t : texts())
    for (auto& line : before::lines(t))
      if (line.size() < 10'000) out.push_back(std::move(line));
  return out;
}

TEST(FurnitureStatsAsBefore, TextHelpersGiveWhatTheirFormerFormsGave) {
  auto pieces = texts();
  for (const auto& line : linesOfAll()) pieces.push_back(line);
  for (const auto& t : pieces) {
    const auto shown = t.substr(0, 60);
    EXPECT_EQ(text::graphemeBounds(t), before::graphemeBounds(t)) << shown;
    EXPECT_EQ(text::characterCount(t), before::characterCount(t)) << shown;
    EXPECT_EQ(text::words(t), before::words(t)) << shown;
    EXPECT_EQ(text::nfc(t), before::nfc(t)) << shown;
    EXPECT_EQ(text::lower(t), before::lower(t)) << shown;
    for (auto test : {&text::isLetterOrNumber, &text::isLetter})
      EXPECT_EQ(text::someCharacterStartsWith(t, test), before::someCharacterStartsWith(t, test)) << shown;
    if (t.size() < 10'000) {
      EXPECT_EQ(text::graphemes(t), before::graphemes(t)) << shown;
    }
  }
  // A vowel sign is a letter that leans on what comes before: a glyph it leans on starts
  // the character, and the sign does not.
  EXPECT_FALSE(text::someCharacterStartsWith("\xE2\x86\x92\xE0\xA4\xBF", text::isLetterOrNumber));
  EXPECT_TRUE(text::someCharacterStartsWith("\xE2\x86\x92\xE0\xA4\xBFx", text::isLetterOrNumber));
}

TEST(FurnitureStatsAsBefore, KeysLinesAndStrippingAreAsBefore) {
  const auto all = linesOfAll();
  for (const auto& line : all) EXPECT_EQ(FS::canonKey(line), before::canonKey(line)) << line;

  // Furniture that holds a share of the table's keys, flicker cores among them, and a
  // guarded line: every text stripped by it, new and former, line for line.
  Furniture furniture;
  for (std::size_t i = 0; i < all.size(); i += 3)
    if (auto k = before::canonKey(all[i]); !k.empty()) furniture.keys.insert(k);
  furniture.keys.insert({"home", "inbox"});
  furniture.flickerCores = {"inbox", "total"};
  furniture.guarded = {"zz inbox"};
  for (const auto& t : texts()) {
    const auto now = FS::stripCounting(t, furniture), then = before::stripCounting(t, furniture);
    EXPECT_EQ(now.text, then.text) << t.substr(0, 60);
    EXPECT_EQ(now.removed, then.removed) << t.substr(0, 60);
  }
  for (const auto& t : texts()) {
    const auto now = FS::stripCounting(t, Furniture::none());
    EXPECT_EQ(now.text, t);
    EXPECT_EQ(now.removed, 0);
  }
}

TEST(FurnitureStatsAsBefore, LearnedFurnitureIsAsBefore) {
  // Screens of apps: chrome on most of them (some of it misread between two forms, some
  // of it in scripts other than Latin), content lines that change from screen to screen,
  // and lines that are near one another yet appear together.
  const auto all = linesOfAll();
  std::vector<std::vector<std::string>> corpora;
  for (std::size_t app = 0; app < 6; ++app) {
    std::vector<std::string> screens;
    for (std::size_t s = 0; s < 50; ++s) {
      std::string screen = "Home\nSettings\n" + all[(app * 7) % all.size()] + "\n";
      screen += s % 2 ? "a1 Inbox\n" : "x Inbox\n";
      if (s % 5 == 0) screen += "zz Inbox\n";
      if (s % 3 == 0) screen += "Projects\nProject\n";
      screen += all[(app * 31 + s * 13) % all.size()] + "\n" + all[(app + s * 5) % all.size()];
      screen += "\nmessage " + std::to_string(s % (8 + app * 3));
      screens.push_back(screen);
    }
    corpora.push_back(screens);
  }
  corpora.push_back(texts());
  corpora.push_back({});
  corpora.push_back({"one screen"});
  for (const auto& screens : corpora) {
    const auto now = FS::stats(screens), then = before::stats(screens);
    EXPECT_EQ(now.states, then.states);
    EXPECT_EQ(now.furniture.keys, then.furniture.keys);
    EXPECT_EQ(now.furniture.flickerCores, then.furniture.flickerCores);
    EXPECT_EQ(now.furniture.guarded, then.furniture.guarded);
  }
}

}  // namespace
}  // namespace quorvan::engine
