// WindowID and Rect: which window a moment was captured from, and where it was.
//
// WindowID's text form "win:<bundle>:<number>" doubles as the capture engine's
// frame key of a window. Neither type validates its fields: empty texts and any
// number are held as given. Plain values; copy and read them from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::engine {

struct WindowID {
  std::string bundle;       // owning app's bundle id (a pseudo id for agent transcripts)
  std::int64_t number = 0;  // the window's number as the window source reports it

  // "win:" + bundle + ":" + number in decimal.
  std::string description() const;
  template <class S, class F>
  static void fields(S& s, F&& f) { f("bundle", s.bundle); f("number", s.number); }

  friend bool operator==(const WindowID&, const WindowID&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  template <class S, class F>
  static void fields(S& s, F&& f) { f("x", s.x); f("y", s.y); f("width", s.width); f("height", s.height); }
  // Plain double comparison: a rectangle holding a NaN is not equal to itself.
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::WindowID> {
  std::size_t operator()(const quorvan::engine::WindowID& w) const noexcept {
    std::size_t h = std::hash<std::string>{}(w.bundle);
    return h ^ (std::hash<std::int64_t>{}(w.number) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
