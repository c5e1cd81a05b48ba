// Moment: the engine's unit of captured work, one stretch of attention on one window.
//
// Written by the focus writer, the window sweep and the agent-transcript writer;
// kept by the stores as one row each; folded into chapters, summed by day
// accounting, ranked by recall. A plain aggregate value: build it with designated
// initializers in field order. Only the dwell totals, `aiProc` and `minedTitle`
// change after capture. `minedTitle` is not part of the stored row: readers attach
// it from the mined titles (ref "m:<id>"). Thread-safe to copy and read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"
#include "QuorvanEngine/Moment/Sequence.h"
#include "QuorvanEngine/Moment/Sub.h"
#include "QuorvanEngine/Moment/WindowID.h"

namespace quorvan::engine {

struct Moment {
  // What kind of window it was; agent-transcript moments are `terminal`.
  enum class Kind { app, browser, terminal };
  // Where `title` came from: the window's own title, screen text, or the local model.
  enum class TitleSource { raw, ocr, model };
  // The privacy gate's verdict: `titleOnly` moments keep no screen text and no frame.
  enum class Route { full, titleOnly };
  // `live`: the open moment of the focused window (at most one per store);
  // `focused`: closed, had the focus; `background`: a window without the focus.
  enum class FocusState { live, focused, background };

  std::int64_t id = 0;
  Instant at;
  WindowID window;
  std::optional<Sub> sub;
  std::string app;
  std::optional<std::string> bundleID;
  Kind kind = Kind::app;
  std::string title;
  TitleSource titleSource = TitleSource::raw;
  std::optional<Sequence> sequence;
  std::optional<std::string> frame;  // lower-case hex SHA-256 of the stored screenshot
  Route route = Route::full;
  std::int64_t dwellAttended = 0;  // whole seconds
  std::int64_t dwellAI = 0;
  std::int64_t dwellActive = 0;
  bool aiProc = false;
  FocusState focusState = FocusState::focused;
  std::optional<Rect> rect;
  std::optional<std::string> minedTitle;

  // The mined title when present (even when empty), else the captured title.
  const std::string& effectiveTitle() const { return minedTitle ? *minedTitle : title; }
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", s.id);
    f("at", s.at);
    f("window", s.window);
    f("sub", s.sub);
    f("app", s.app);
    f("bundleID", s.bundleID);
    f("kind", s.kind);
    f("title", s.title);
    f("titleSource", s.titleSource);
    f("sequence", s.sequence);
    f("frame", s.frame);
    f("route", s.route);
    f("dwellAttended", s.dwellAttended);
    f("dwellAI", s.dwellAI);
    f("dwellActive", s.dwellActive);
    f("aiProc", s.aiProc);
    f("focusState", s.focusState);
    f("rect", s.rect);
    f("minedTitle", s.minedTitle);
  }

  friend bool operator==(const Moment&, const Moment&) = default;
};

using FocusState = Moment::FocusState;
using TitleSource = Moment::TitleSource;
using Route = Moment::Route;

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::Moment::Kind> {
  using E = quorvan::engine::Moment::Kind;
  static constexpr std::string_view typeName = "Kind";
  static constexpr std::array<std::pair<E, std::string_view>, 3> table{
      {{E::app, "app"}, {E::browser, "browser"}, {E::terminal, "terminal"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::engine::Moment::TitleSource> {
  using E = quorvan::engine::Moment::TitleSource;
  static constexpr std::string_view typeName = "TitleSource";
  static constexpr std::array<std::pair<E, std::string_view>, 3> table{
      {{E::raw, "raw"}, {E::ocr, "ocr"}, {E::model, "model"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::engine::Moment::Route> {
  using E = quorvan::engine::Moment::Route;
  static constexpr std::string_view typeName = "Route";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{{{E::full, "full"}, {E::titleOnly, "titleOnly"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::engine::Moment::FocusState> {
  using E = quorvan::engine::Moment::FocusState;
  static constexpr std::string_view typeName = "FocusState";
  static constexpr std::array<std::pair<E, std::string_view>, 3> table{
      {{E::live, "live"}, {E::focused, "focused"}, {E::background, "background"}}};
};
