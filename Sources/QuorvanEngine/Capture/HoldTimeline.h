// HoldTimeline: the holds the user chose (a Pause or Stop, the terms receipt taken
// back, a Quit) as intervals of time, each kept in the store as it starts and as it
// ends, so that a restart keeps them. The transcript lanes judge every agent line by
// when it was written against this timeline, not by when a poll reads it: a line
// inside a chosen hold is passed over, one outside it is stored, however late either
// is read. The holds the user did not choose are not here: what is written while they
// last is read once they pass, and kept.
//
// The stored form is one settings row ("capture.holds"), a line per interval:
// "<source> <from> <to>", the times in seconds since 1970, "-" for a hold still open.
// A line that cannot be read is left out, and said in the trace; the rest stands.
// Kept: the last `keptIntervals` intervals, and none that ended more than `keptDays`
// ago (a line written then is read long after, from a stamp no poll trusts).
//
// lineTime() says which time judges a line: its agent's stamp when it agrees with when
// its bytes can have appeared (between the poll before and the poll that read it, give
// or take `stampSlackSeconds`), else the moment its bytes were first seen.
//
// The wall clock can be stepped back while a hold lasts (a clock set by hand, an NTP
// step): the lines written after the step bear times before the hold's start. Given a
// steady clock, an open hold follows such a step, its start moved back by as much, so
// that what is written in it is still inside it (the time the step repeats is held
// twice over; the lines of the first pass were read long before). A step forward (a
// suspend, too) needs nothing. Without a steady clock (tests of the wall clock alone)
// the holds stay where they began.
//
// Thread-safe: the edges come from the control door, the resume timer and the terms
// watch; the lanes ask from their own queues. Each edge is noted in memory first, then
// written, then told to the listener; begin()/end() answer whether the write went in.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

enum class ChosenHold { pause, terms, quit };

struct HoldInterval {
  ChosenHold source = ChosenHold::pause;
  double from = 0;
  std::optional<double> to;  // none: still open
  friend bool operator==(const HoldInterval&, const HoldInterval&) = default;
};

class HoldTimeline final {
 public:
  static constexpr std::string_view settingsKey = "capture.holds";
  static constexpr std::size_t keptIntervals = 512;
  static constexpr double keptDays = 14;
  // How far an agent's stamp may lie outside the time its bytes can have appeared in
  // and still be taken for when the line was written.
  static constexpr double stampSlackSeconds = 180;

  // `save` writes the stored form (throws or answers false when the store did not take
  // it); `clock` is the wall clock in seconds since 1970; `steady` a clock that is
  // never stepped, in seconds (see above).
  using Save = std::function<bool(const std::string&)>;
  HoldTimeline(Save save, std::function<double()> clock, std::function<double()> steady = {});
  // A step of the wall clock against the steady one smaller than this is drift, not a step.
  static constexpr double stepSeconds = 2;

  // Reads a stored form; answers how many lines it could not read.
  std::size_t restore(const std::optional<std::string>& stored);
  static std::vector<HoldInterval> parse(const std::string& stored, std::size_t* unreadable = nullptr);
  static std::string format(const std::vector<HoldInterval>& intervals);

  // A hold of `source` starts (no-op while one is open) or ends (no-op while none is),
  // at `at` or now. Answers false when the stored form could not be written (the edge
  // holds in memory all the same).
  bool begin(ChosenHold source, std::optional<double> at = std::nullopt);
  bool end(ChosenHold source, std::optional<double> at = std::nullopt);
  bool isOpen(ChosenHold source) const;
  // Called with each edge's time after begin() or end() changed the timeline, outside
  // its locks, on the thread of the edge: a lane that cannot date its lines reads what
  // they held at that moment. One listener; set before the edges come.
  void onEdge(std::function<void(double at)> listener);

  // The chosen hold that covers `at`, if any (the earliest-listed one of several).
  std::optional<ChosenHold> holdAt(double at) const;
  std::vector<HoldInterval> intervals() const;
  std::optional<std::string> lastSaveError() const;

  // The time that judges a line stamped `stamp`, whose bytes were first seen at
  // `seenAt` and were not there at `seenAfter` (the poll before; none: unknown).
  static double lineTime(std::optional<double> stamp, std::optional<double> seenAfter, double seenAt);

  static std::string_view word(ChosenHold source);
  static std::optional<ChosenHold> fromWord(std::string_view word);

 private:
  bool save();
  // Moves each open hold's start back by any step back of the wall clock since it was
  // last looked at. Under lock_.
  void followClock() const;

  struct Anchor {
    double wall = 0;
    double steady = 0;
  };

  Save save_;
  std::function<double()> clock_;
  std::function<double()> steady_;
  mutable std::mutex lock_;  // guards intervals_ and saveError_
  std::mutex saving_;        // one write at a time, each of the newest form
  mutable std::vector<HoldInterval> intervals_;  // mutable: followClock()
  mutable std::array<std::optional<Anchor>, 3> anchors_;  // the open holds' clocks, by ChosenHold
  std::optional<std::string> saveError_;
  std::function<void(double)> listener_;  // under lock_
};

}  // namespace quorvan::engine
