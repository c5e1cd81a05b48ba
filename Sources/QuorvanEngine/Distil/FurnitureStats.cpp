#include "QuorvanEngine/Distil/FurnitureStats.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/TextWalk.h"

namespace quorvan::engine {

namespace {

// The icon core of a key: the text after its first space when at most two characters
// precede that space; otherwise the key itself.
std::string iconCore(const std::string& key) {
  const auto space = key.find(' ');
  if (space == std::string::npos) return key;
  if (text::characterCount(std::string_view(key).substr(0, space)) > 2) return key;
  return key.substr(space + 1);
}

// Whether some character of the word starts with a letter or a number. The walk stops at
// the first such character: a captured line can be one word of megabytes.
bool holdsLetterOrNumber(std::string_view word) { return text::someCharacterStartsWith(word, text::isLetterOrNumber); }

// Appends an ASCII word with A to Z lowered: what full lower-casing makes of ASCII.
void appendAsciiLowered(std::string& out, std::string_view word) {
  const auto at = out.size();
  out.append(word);
  for (auto i = at; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

// Lines split at every line feed, empty pieces kept. A CR LF pair is one character, so
// only a bare line feed splits. A line feed is a character of its own everywhere else
// (nothing joins onto it, before or after), and no byte of a multi-byte character is a
// line feed, so the split needs no character walk: a screen of text is cut in one pass.
template <typename Each>
void forEachLine(std::string_view t, Each&& each) {
  std::size_t start = 0;
  for (auto at = t.find('\n'); at != std::string_view::npos; at = t.find('\n', at + 1)) {
    if (at > 0 && t[at - 1] == '\r') continue;
    each(t.substr(start, at - start));
    start = at + 1;
  }
  each(t.substr(start));
}

std::int64_t shared(const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
  std::int64_t n = 0;
  for (auto x : a) n += b.contains(x) ? 1 : 0;
  return n;
}

// A key read once for every comparison it takes part in: its composed form, its length in
// characters, the composed text after a short icon prefix, and (made when a keyDistance is
// first needed) its characters, each composed.
struct FurnitureKey {
  std::string_view key;
  std::string composed;
  std::int64_t characters = 0;
  std::optional<std::string> iconTail;
  std::optional<std::vector<std::string>> parts;

  explicit FurnitureKey(std::string_view k)
      : key(k), composed(text::nfc(k)), characters(static_cast<std::int64_t>(text::characterCount(k))) {
    const auto space = k.find(' ');
    if (space != std::string_view::npos && text::characterCount(k.substr(0, space)) <= 2)
      iconTail = text::nfc(k.substr(space + 1));
  }
  const std::vector<std::string>& composedParts() {
    if (!parts) {
      parts.emplace();
      for (const auto& g : text::graphemes(key)) parts->push_back(text::nfc(g));
    }
    return *parts;
  }
};

// The edit keyDistance over composed characters, or cap + 1 once it exceeds cap.
std::int64_t keyDistance(FurnitureKey& a, FurnitureKey& b, std::int64_t cap) {
  if (a.composed == b.composed) return 0;
  const auto lx = a.characters, ly = b.characters;
  if (std::llabs(lx - ly) > cap) return cap + 1;
  if (lx == 0) return ly;
  if (ly == 0) return lx;
  const auto& x = a.composedParts();
  const auto& y = b.composedParts();
  std::vector<std::int64_t> prev(static_cast<std::size_t>(ly) + 1), cur(prev.size());
  std::iota(prev.begin(), prev.end(), 0);
  for (std::int64_t i = 1; i <= lx; ++i) {
    cur[0] = i;
    std::int64_t rowMin = cur[0];
    for (std::int64_t j = 1; j <= ly; ++j) {
      const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
      const std::int64_t cost = x[ui - 1] == y[uj - 1] ? 0 : 1;
      cur[uj] = std::min({prev[uj] + 1, cur[uj - 1] + 1, prev[uj - 1] + cost});
      rowMin = std::min(rowMin, cur[uj]);
    }
    if (rowMin > cap) return cap + 1;
    std::swap(prev, cur);
  }
  return prev[static_cast<std::size_t>(ly)];
}

bool keyIconGarble(const FurnitureKey& a, const FurnitureKey& b) { return a.iconTail && *a.iconTail == b.composed; }

bool keysNear(FurnitureKey& a, FurnitureKey& b) {
  if (keyIconGarble(a, b) || keyIconGarble(b, a)) return true;
  const std::int64_t cap = std::max(a.characters, b.characters) / 4;
  return keyDistance(a, b, cap) <= cap;
}

// The canonical keys of a text's lines, in order, empty keys left out.
std::vector<std::string> keysOfLines(std::string_view t) {
  std::vector<std::string> keys;
  forEachLine(t, [&](std::string_view line) {
    auto k = FurnitureStats::canonKey(line);
    if (!k.empty()) keys.push_back(std::move(k));
  });
  return keys;
}

std::string stateKeyOfKeys(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "\n" : "") + keys[i];
  return out;
}

// The line keys of each distinct screen state, the first text of each state standing for
// it; every text's lines are keyed once.
std::vector<std::vector<std::string>> keysOfDistinctStates(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  std::vector<std::vector<std::string>> out;
  for (const auto& t : texts) {
    auto keys = keysOfLines(t);
    if (seen.insert(stateKeyOfKeys(keys)).second) out.push_back(std::move(keys));
  }
  return out;
}

Furniture furnitureOver(const std::vector<std::vector<std::string>>& states) {
  const auto n = static_cast<std::int64_t>(states.size());
  if (n < 2) return Furniture::none();
  std::map<std::string, std::set<std::int64_t>> support;
  for (std::int64_t i = 0; i < n; ++i)
    for (const auto& key : states[static_cast<std::size_t>(i)]) support[key].insert(i);
  const auto least = std::max<std::int64_t>(
      FurnitureStats::furnitureCoFloor,
      static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * FurnitureStats::furnitureFraction)));

  std::vector<std::string> keys;
  std::vector<const std::set<std::int64_t>*> sup;
  for (const auto& [k, s] : support) keys.push_back(k), sup.push_back(&s);
  // Each key that can be compared is read once, not once per pair.
  std::vector<std::optional<FurnitureKey>> prepared(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (sup[i]->size() >= 2) prepared[i].emplace(keys[i]);
  std::vector<std::size_t> parent(keys.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t i) {
    std::size_t root = i;
    while (parent[root] != root) root = parent[root];
    parent[i] = root;
    return root;
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (sup[i]->size() < 2) continue;
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (sup[j]->size() < 2) continue;
      // Two keys join when they seldom appear together and are near: the cheap count of
      // shared states is asked first, the edit distance only of the pairs it lets through.
      const auto smaller = static_cast<double>(std::min(sup[i]->size(), sup[j]->size()));
      if (static_cast<double>(shared(*sup[i], *sup[j])) > FurnitureStats::coOccurrenceMax * smaller) continue;
      if (!keysNear(*prepared[i], *prepared[j])) continue;
      const auto ri = find(i), rj = find(j);
      if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
    }
  }
  std::map<std::size_t, std::int64_t> total;
  for (std::size_t i = 0; i < keys.size(); ++i) total[find(i)] += static_cast<std::int64_t>(sup[i]->size());

  Furniture out;
  std::map<std::string, std::vector<std::size_t>> byCore;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (total[find(i)] >= least) {
      out.keys.insert(keys[i]);
      byCore[iconCore(keys[i])].push_back(i);
    }
  }
  std::map<std::string, std::set<std::int64_t>> coreSupport;
  for (const auto& [core, members] : byCore) {
    if (members.size() < 2) continue;
    out.flickerCores.insert(core);
    for (auto m : members) coreSupport[core].insert(sup[m]->begin(), sup[m]->end());
  }
  for (std::size_t i = 0; i < keys.size() && !coreSupport.empty(); ++i) {
    if (out.keys.contains(keys[i])) continue;
    const auto it = coreSupport.find(iconCore(keys[i]));
    if (it == coreSupport.end()) continue;
    const auto smaller = static_cast<double>(std::min(sup[i]->size(), it->second.size()));
    if (static_cast<double>(shared(*sup[i], it->second)) > FurnitureStats::coOccurrenceMax * smaller)
      out.guarded.insert(keys[i]);
  }
  return out;
}

}  // namespace

bool Furniture::strips(const std::string& key) const {
  if (keys.contains(key)) return true;
  if (flickerCores.empty()) return false;
  return flickerCores.contains(iconCore(key)) && !guarded.contains(key);
}

namespace FurnitureStats {

std::string canonKey(std::string_view line) {
  // A line of ASCII, the most common on a screen, in one pass: it holds no format
  // character, its blanks are single bytes, and lower-casing and composing leave its
  // letters as they are but for A to Z.
  if (text::isAscii(line)) {
    std::string out;
    out.reserve(line.size());
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = 0;
    bool firstWord = true;
    while (i < line.size()) {
      while (i < line.size() && blank(line[i])) ++i;
      if (i == line.size()) break;
      const auto start = i;
      while (i < line.size() && !blank(line[i])) ++i;
      const auto word = line.substr(start, i - start);
      if (firstWord) {
        firstWord = false;
        if (!holdsLetterOrNumber(word)) continue;
      }
      if (!out.empty()) out += ' ';
      appendAsciiLowered(out, word);
    }
    return out;
  }
  // Format characters are dropped and ill-formed bytes read as U+FFFD; every other
  // character is kept as its own bytes.
  std::string kept;
  kept.reserve(line.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  for (std::int32_t i = 0; i < length;) {
    const auto start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      kept += "\xEF\xBF\xBD";
    else if (c < 0x80 || text::category(static_cast<char32_t>(c)) != U_FORMAT_CHAR)
      kept.append(line.data() + start, static_cast<std::size_t>(i - start));
  }
  auto ws = text::words(kept);
  std::size_t first = 0;
  if (!ws.empty() && !holdsLetterOrNumber(ws.front())) first = 1;
  std::string out;
  out.reserve(kept.size());
  for (std::size_t i = first; i < ws.size(); ++i) {
    if (!out.empty()) out += ' ';
    if (text::isAscii(ws[i]))
      appendAsciiLowered(out, ws[i]);
    else
      out += text::lower(ws[i]);
  }
  return text::nfc(out);
}

std::string stateKey(std::string_view t) { return stateKeyOfKeys(keysOfLines(t)); }

std::vector<std::string> distinctStates(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (seen.insert(stateKey(t)).second) out.push_back(t);
  return out;
}

std::int64_t levenshtein(std::string_view a, std::string_view b, std::int64_t cap) {
  FurnitureKey x(a), y(b);
  return keyDistance(x, y, cap);
}

bool iconGarbleNear(std::string_view a, std::string_view b) { return keyIconGarble(FurnitureKey(a), FurnitureKey(b)); }

bool near(std::string_view a, std::string_view b) {
  FurnitureKey x(a), y(b);
  return keysNear(x, y);
}

FurnitureStatsResult stats(const std::vector<std::string>& texts) {
  const auto states = keysOfDistinctStates(texts);
  return {furnitureOver(states), static_cast<std::int64_t>(states.size())};
}

std::set<std::string> furnitureIn(const std::vector<std::string>& texts) {
  return furnitureOver(keysOfDistinctStates(texts)).keys;
}

StrippedText stripCounting(std::string_view t, const Furniture& furniture) {
  if (furniture.keys.empty()) return {std::string(t), 0};
  StrippedText out;
  out.text.reserve(t.size());
  bool first = true;
  forEachLine(t, [&](std::string_view line) {
    const auto key = canonKey(line);
    if (!key.empty() && furniture.strips(key)) {
      ++out.removed;
      return;
    }
    if (!first) out.text += '\n';
    first = false;
    out.text += line;
  });
  return out;
}

std::string strip(std::string_view t, const Furniture& furniture) { return stripCounting(t, furniture).text; }

std::string strip(std::string_view t, const std::set<std::string>& keys) {
  Furniture f;
  f.keys = keys;
  return stripCounting(t, f).text;
}

}  // namespace FurnitureStats

}  // namespace quorvan::engine
