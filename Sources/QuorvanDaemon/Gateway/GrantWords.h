// The privacy grants as the gateway names them on the wire.
#pragma once

#include <optional>
#include <string_view>

namespace quorvan::daemon {

struct GrantStatus {
  enum class Kind { screenRecording, accessibility, microphone };
  enum class State { granted, denied, notYetAsked, unknown };
  Kind kind = Kind::screenRecording;
  State state = State::unknown;

  static std::string_view word(Kind k) {
    switch (k) {
      case Kind::screenRecording: return "screen_recording";
      case Kind::accessibility: return "accessibility";
      case Kind::microphone: return "microphone";
    }
    return "unknown";
  }
  static std::string_view displayName(Kind k) {
    switch (k) {
      case Kind::screenRecording: return "Screen Recording";
      case Kind::accessibility: return "Accessibility";
      case Kind::microphone: return "Microphone";
    }
    return "";
  }
  static std::string_view word(State s) {
    switch (s) {
      case State::granted: return "granted";
      case State::denied: return "denied";
      case State::notYetAsked: return "not_yet_asked";
      case State::unknown: return "unknown";
    }
    return "unknown";
  }
  // Exact wire words only.
  static std::optional<Kind> kindFromWire(std::string_view w) {
    if (w == "screen_recording") return Kind::screenRecording;
    if (w == "accessibility") return Kind::accessibility;
    if (w == "microphone") return Kind::microphone;
    return std::nullopt;
  }
};

}  // namespace quorvan::daemon
