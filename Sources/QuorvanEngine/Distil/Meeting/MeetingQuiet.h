// MeetingQuiet: the meeting-quiet probe's answer. Housekeeping chores that must not
// compete with a meeting recording run only on `quiet`.
#pragma once

#include <string>

namespace quorvan::engine {

struct MeetingQuiet {
  enum class Case { inCall, quiet, stale, paused };
  Case kind = Case::quiet;
  std::string app;  // the meeting app, for inCall

  static MeetingQuiet inCall(std::string app) { return {Case::inCall, std::move(app)}; }
  static MeetingQuiet quiet() { return {Case::quiet, {}}; }
  static MeetingQuiet stale() { return {Case::stale, {}}; }
  static MeetingQuiet paused() { return {Case::paused, {}}; }

  friend bool operator==(const MeetingQuiet&, const MeetingQuiet&) = default;
};

}  // namespace quorvan::engine
