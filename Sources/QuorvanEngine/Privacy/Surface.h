// Surface, Treatment and Kept: the values the privacy gate judges and answers.
//
// A Surface is what the gate sees of one window (derived from a window reading by the
// capture engine); a Treatment is an identity policy's answer, strictest first; Kept
// is what the gate lets a writer store. Plain values; copy and read from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Moment/Moment.h"

namespace quorvan::engine {

// Declaration order is strictness order: block is strictest, full loosest.
enum class Treatment { block, titleOnly, full };

// The stricter of two treatments.
constexpr Treatment strictest(Treatment a, Treatment b) { return static_cast<int>(a) < static_cast<int>(b) ? a : b; }

struct Surface {
  std::string bundleID;
  std::optional<std::string> host;  // the URL's host in its normal form (Uri::normalHost)
  std::optional<std::string> url;
  std::string title;
  bool incognito = false;
  // The other names the window's app goes by, beside `bundleID`: its window class and
  // instance, the desktop-file id the window names, its executable's name. An app rule
  // matches any of them, so a rule picked by desktop entry holds whichever name the
  // window happens to carry.
  std::vector<std::string> appNames;
  friend bool operator==(const Surface&, const Surface&) = default;
};

struct Kept {
  Route route = Route::full;
  std::optional<std::string> text;  // only on the full route
  bool peopleAllowed = false;
  friend bool operator==(const Kept&, const Kept&) = default;
};

}  // namespace quorvan::engine
