#include "QuorvanEngine/Distil/FurnitureStats.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "QuorvanFoundations/Text.h"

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

bool firstScalarIs(const std::string& character, bool (*test)(char32_t)) {
  const auto s = text::scalars(character);
  return !s.empty() && test(s.front());
}

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool numeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool holdsLetterOrNumber(std::string_view word) {
  for (const auto& ch : text::graphemes(word))
    if (firstScalarIs(ch, alphabetic) || firstScalarIs(ch, numeric)) return true;
  return false;
}

// Lines split at every line feed, empty pieces kept. A CR LF pair is one character, so
// only a bare line feed splits; "\r\n" splitting at '\n' would cut that character, so
// the split is made on grapheme boundaries.
std::vector<std::string> lines(std::string_view t) {
  std::vector<std::string> out;
  const auto bounds = text::graphemeBounds(t);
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

std::int64_t shared(const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
  std::int64_t n = 0;
  for (auto x : a) n += b.contains(x) ? 1 : 0;
  return n;
}

Furniture furnitureOver(const std::vector<std::string>& states) {
  const auto n = static_cast<std::int64_t>(states.size());
  if (n < 2) return Furniture::none();
  std::map<std::string, std::set<std::int64_t>> support;
  for (std::int64_t i = 0; i < n; ++i) {
    for (const auto& line : lines(states[static_cast<std::size_t>(i)])) {
      auto key = FurnitureStats::canonKey(line);
      if (!key.empty()) support[key].insert(i);
    }
  }
  const auto least = std::max<std::int64_t>(
      FurnitureStats::furnitureCoFloor,
      static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * FurnitureStats::furnitureFraction)));

  std::vector<std::string> keys;
  std::vector<const std::set<std::int64_t>*> sup;
  for (const auto& [k, s] : support) keys.push_back(k), sup.push_back(&s);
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
      if (!FurnitureStats::near(keys[i], keys[j])) continue;
      const auto smaller = static_cast<double>(std::min(sup[i]->size(), sup[j]->size()));
      if (static_cast<double>(shared(*sup[i], *sup[j])) > FurnitureStats::coOccurrenceMax * smaller) continue;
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
  return flickerCores.contains(iconCore(key)) && !guarded.contains(key);
}

namespace FurnitureStats {

std::string canonKey(std::string_view line) {
  std::string kept;
  for (char32_t c : text::scalars(line))
    if (text::category(c) != U_FORMAT_CHAR) text::appendScalar(kept, c);
  auto ws = text::words(kept);
  std::size_t first = 0;
  if (!ws.empty() && !holdsLetterOrNumber(ws.front())) first = 1;
  std::string out;
  for (std::size_t i = first; i < ws.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += text::lower(ws[i]);
  }
  return text::nfc(out);
}

std::string stateKey(std::string_view t) {
  std::vector<std::string> keys;
  for (const auto& line : lines(t)) {
    auto k = canonKey(line);
    if (!k.empty()) keys.push_back(std::move(k));
  }
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "\n" : "") + keys[i];
  return out;
}

std::vector<std::string> distinctStates(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (seen.insert(stateKey(t)).second) out.push_back(t);
  return out;
}

std::int64_t levenshtein(std::string_view a, std::string_view b, std::int64_t cap) {
  if (text::nfc(a) == text::nfc(b)) return 0;
  const auto x = text::graphemes(a);
  const auto y = text::graphemes(b);
  const auto lx = static_cast<std::int64_t>(x.size()), ly = static_cast<std::int64_t>(y.size());
  if (std::llabs(lx - ly) > cap) return cap + 1;
  if (lx == 0) return ly;
  if (ly == 0) return lx;
  std::vector<std::int64_t> prev(static_cast<std::size_t>(ly) + 1), cur(prev.size());
  std::iota(prev.begin(), prev.end(), 0);
  for (std::int64_t i = 1; i <= lx; ++i) {
    cur[0] = i;
    std::int64_t rowMin = cur[0];
    for (std::int64_t j = 1; j <= ly; ++j) {
      const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
      const std::int64_t cost = (text::nfc(x[ui - 1]) == text::nfc(y[uj - 1])) ? 0 : 1;
      cur[uj] = std::min({prev[uj] + 1, cur[uj - 1] + 1, prev[uj - 1] + cost});
      rowMin = std::min(rowMin, cur[uj]);
    }
    if (rowMin > cap) return cap + 1;
    std::swap(prev, cur);
  }
  return prev[static_cast<std::size_t>(ly)];
}

bool iconGarbleNear(std::string_view a, std::string_view b) {
  const auto space = a.find(' ');
  if (space == std::string_view::npos) return false;
  if (text::characterCount(a.substr(0, space)) > 2) return false;
  return text::nfc(a.substr(space + 1)) == text::nfc(b);
}

bool near(std::string_view a, std::string_view b) {
  if (iconGarbleNear(a, b) || iconGarbleNear(b, a)) return true;
  const auto longer = static_cast<std::int64_t>(std::max(text::characterCount(a), text::characterCount(b)));
  const std::int64_t cap = longer / 4;
  return levenshtein(a, b, cap) <= cap;
}

FurnitureStatsResult stats(const std::vector<std::string>& texts) {
  const auto states = distinctStates(texts);
  return {furnitureOver(states), static_cast<std::int64_t>(states.size())};
}

std::set<std::string> furnitureIn(const std::vector<std::string>& texts) {
  return furnitureOver(distinctStates(texts)).keys;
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

std::string strip(std::string_view t, const Furniture& furniture) { return stripCounting(t, furniture).text; }

std::string strip(std::string_view t, const std::set<std::string>& keys) {
  Furniture f;
  f.keys = keys;
  return stripCounting(t, f).text;
}

}  // namespace FurnitureStats

}  // namespace quorvan::engine
