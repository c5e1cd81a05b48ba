// Sequence: the larger run a moment belongs to, an AI agent's run or an online meeting.
//
// The text form of a meeting sequence, "meeting:<app>:<id>", is the meeting key under
// which the stores file recordings, lines, badge stamps, roll-ups and the reel.
// A plain value; copy and read it from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::engine {

struct Sequence {
  struct Run {
    static constexpr std::string_view caseName = "run";
    std::string tool;
    std::string session;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("tool", s.tool); f("session", s.session); }
    friend bool operator==(const Run&, const Run&) = default;
  };
  struct Meeting {
    static constexpr std::string_view caseName = "meeting";
    std::string app;
    std::string id;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("app", s.app); f("id", s.id); }
    friend bool operator==(const Meeting&, const Meeting&) = default;
  };
  using Value = std::variant<Run, Meeting>;

  Value value;

  static Sequence run(std::string tool, std::string session) { return {Run{std::move(tool), std::move(session)}}; }
  static Sequence meeting(std::string app, std::string id) { return {Meeting{std::move(app), std::move(id)}}; }

  bool isMeeting() const { return std::holds_alternative<Meeting>(value); }
  const Run* asRun() const { return std::get_if<Run>(&value); }
  const Meeting* asMeeting() const { return std::get_if<Meeting>(&value); }

  // "run:<tool>:<session>" or "meeting:<app>:<id>" (the meeting key).
  std::string description() const;

  // Reads a meeting key back: the key must split into exactly three non-empty
  // pieces (empty pieces skipped, the third taking the rest) whose first is "meeting".
  // "meeting::b" therefore reads as nothing.
  static std::optional<Sequence> fromMeetingKey(std::string_view key);

  friend bool operator==(const Sequence&, const Sequence&) = default;
};

void toJson(Json& out, const Sequence& v);
void fromJson(const JsonIn& in, Sequence& v);

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::Sequence> {
  std::size_t operator()(const quorvan::engine::Sequence& s) const noexcept;
};
