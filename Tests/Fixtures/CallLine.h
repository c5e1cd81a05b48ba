#pragma once

// What the speech tests and the speech bench both build a meeting's far end from: ten
// sentences of a planning meeting, and the line a call's voices reach it over.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvan::testing {

inline constexpr const char* meetingSentences[] = {
    "Good morning everyone and thank you for joining the weekly planning meeting.",
    "The first item on the agenda is the budget for the new project.",
    "We spent less than we planned in the last quarter, which gives us some room.",
    "I would like to hire two more engineers before the end of the year.",
    "The testing team needs another week to finish the release checks.",
    "Please send me the notes from the customer call on Tuesday.",
    "We should move the design review to Thursday afternoon.",
    "The new office will open in March if the building work stays on schedule.",
    "Let us keep the meeting short and come back to the open questions next week.",
    "Thank you all, I will share the summary and the action items tonight.",
};

// clean: as synthesised. noisy: a steady floor of white noise 50 dB under full scale, as
// a real line carries between and under the words. phone: a telephone band (a
// second-order high-pass at 300 Hz and low-pass at 3400 Hz) over the same floor.
enum class Line { clean, noisy, phone };

// The RBJ cookbook's second-order high- or low-pass at `hz` over 16 kHz samples,
// Q = 1/sqrt(2).
inline void secondOrderPass(std::vector<double>& x, double hz, bool high) {
  const double w = 2 * M_PI * hz / 16000, alpha = std::sin(w) / std::sqrt(2.0), c = std::cos(w), a0 = 1 + alpha;
  const double b0 = (high ? (1 + c) : (1 - c)) / 2 / a0, b1 = (high ? -(1 + c) : (1 - c)) / a0;
  const double a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (auto& v : x) {
    const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = y;
    v = y;
  }
}

// `samples` as heard over `line`; `unit` draws the floor's noise, uniform in [0, 1).
template <class Unit>
void overLine(std::vector<std::int16_t>& samples, Line line, Unit&& unit) {
  if (line == Line::clean) return;
  std::vector<double> x(samples.begin(), samples.end());
  if (line == Line::phone) {
    secondOrderPass(x, 300, true);
    secondOrderPass(x, 3400, false);
  }
  const double floor = 32768.0 * std::pow(10.0, -50.0 / 20) * std::sqrt(3.0);  // rms at -50 dBFS
  for (std::size_t i = 0; i < x.size(); ++i)
    samples[i] = static_cast<std::int16_t>(std::clamp(x[i] + floor * (2 * unit() - 1), -32767.0, 32767.0));
}

}  // namespace quorvan::testing
