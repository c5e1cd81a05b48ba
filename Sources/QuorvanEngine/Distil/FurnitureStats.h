// FurnitureStats: learns an app's furniture (the chrome its screens show whatever the
// work: sidebar entries, menu and tab labels, toolbar text) from the OCR texts of its
// recent moments, and strips it from a screen's text. Texts are reduced to distinct
// screen states first; a line is furniture when it, or a cluster of near-identical
// variants that seldom occur together, appears in a large share of those states.
// Everything here is a pure function of its arguments and never throws.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

struct Furniture {
  std::set<std::string> keys;          // the furniture lines (canonical keys)
  std::set<std::string> flickerCores;  // icon cores shared by two or more furniture keys
  std::set<std::string> guarded;       // content lines sharing a flicker core; never stripped

  static Furniture none() { return {}; }
  bool isEmpty() const { return keys.empty(); }
  bool contains(const std::string& key) const { return keys.contains(key); }
  bool strips(const std::string& key) const;
  friend bool operator==(const Furniture&, const Furniture&) = default;
};

struct FurnitureStatsResult {
  Furniture furniture;
  std::int64_t states = 0;
};

struct StrippedText {
  std::string text;
  std::int64_t removed = 0;
};

namespace FurnitureStats {

inline constexpr std::int64_t appMaturityMin = 8;
inline constexpr std::int64_t furnitureCorpusCap = 50;
inline constexpr double furnitureFraction = 0.4;
inline constexpr std::int64_t furnitureCoFloor = 5;
inline constexpr double coOccurrenceMax = 0.1;

std::string canonKey(std::string_view line);
std::string stateKey(std::string_view text);
std::vector<std::string> distinctStates(const std::vector<std::string>& texts);
// Edit distance over user-perceived characters; cap + 1 once it is sure to exceed cap.
std::int64_t levenshtein(std::string_view a, std::string_view b, std::int64_t cap);
bool iconGarbleNear(std::string_view a, std::string_view b);
bool near(std::string_view a, std::string_view b);
FurnitureStatsResult stats(const std::vector<std::string>& texts);
std::set<std::string> furnitureIn(const std::vector<std::string>& texts);
StrippedText stripCounting(std::string_view text, const Furniture& furniture);
std::string strip(std::string_view text, const Furniture& furniture);
std::string strip(std::string_view text, const std::set<std::string>& keys);

}  // namespace FurnitureStats

}  // namespace quorvan::engine
