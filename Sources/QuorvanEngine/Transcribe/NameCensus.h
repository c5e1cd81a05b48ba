// NameCensus and GlowGeometry: the one cleaning that turns an OCR'd meeting label
// into a participant name (or rejects it as interface text), the one comparison key
// of participant names, and the rule that picks the label of the glowing tile.
// Every naming layer shares them. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/NameStamp.h"

namespace quorvan::engine {

// Who was highlighted when: the cleaned name under the glow at a frame's capture time.
using GlowStamp = NameStamp;

struct GlowRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int count = 0;  // glow-coloured pixels counted for this rectangle
  friend bool operator==(const GlowRect&, const GlowRect&) = default;
};

struct GlowNameBox {
  std::string text;
  int x = 0, y = 0, w = 0, h = 0;
  double conf = 0;
  friend bool operator==(const GlowNameBox&, const GlowNameBox&) = default;
};

struct GlowFrameRead {
  std::optional<GlowRect> glow;
  std::vector<GlowNameBox> names;
  friend bool operator==(const GlowFrameRead&, const GlowFrameRead&) = default;
};

struct NameCensus {
  // Labels and buttons of meeting windows; never part of a participant's name.
  static bool isChrome(std::string_view lowerWord);
  // A cleaned participant name, or none when the text is no name.
  static std::optional<std::string> glowName(std::string_view text);
  // Lower-cased letters and single spaces only.
  static std::string normKey(std::string_view name);
  // Edit distance over user-perceived characters.
  static int levenshtein(std::string_view a, std::string_view b);
};

struct GlowGeometry {
  static constexpr int greenMin = 250;
  static constexpr int distMax = 140;
  static std::optional<std::string> nameInGlow(const GlowRect& glow, const std::vector<GlowNameBox>& names);
};

}  // namespace quorvan::engine
