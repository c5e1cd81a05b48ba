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
// The wall clock can be stepped back (a clock set by hand, an NTP step): the lines
// written after the step bear times the clock showed before it. Given a steady clock
// (one that counts a suspend too), each step back is seen against it, and the holds
// known then are kept as they were, marked as held on the clock before the step; one
// still open goes on, on the clock of now, from the earliest time that clock can have
// shown in it (the last look before the step, moved back by it). A line stamped later than the moment it is judged cannot have been
// stamped by the clock of now: it was written before the step, and only the holds of
// that clock judge it; every other line is judged by the holds of now. So a line
// written in a pause before the step and read only after the Resume is held, and a line
// after the Resume is stored though the clock shows again times the pause once held.
// A step forward (a suspend without a steady clock that counts it) needs nothing.
// Without a steady clock (tests of the wall clock alone) the holds stay where they
// began. The holds of the clock before a step are kept in a row of their own
// ("capture.holds_stepped": "reach <seconds> <seconds>", how far that clock had come
// when the step was seen and the clock of now then, then the intervals as above), so a
// restart keeps them too. A line dated earlier than the clock of now had come when the
// step was seen may bear either clock's time: either clock's holds hold it. Given the steady clock, a
// hold still open read back with a start later than now (a step while the daemon was
// down) holds from now, less the stamps' slack.
//
// Thread-safe: the edges come from the control door, the resume timer and the terms
// watch; the lanes ask from their own queues. Each edge is noted in memory first, then
// written, then told to the listener; begin()/end() answer whether the write went in.
#pragma once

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
  // Held on a wall clock since stepped back: judges only the lines stamped by it.
  bool beforeStep = false;
  friend bool operator==(const HoldInterval&, const HoldInterval&) = default;
};

class HoldTimeline final {
 public:
  static constexpr std::string_view settingsKey = "capture.holds";
  static constexpr std::string_view steppedKey = "capture.holds_stepped";
  static constexpr std::size_t keptIntervals = 512;
  static constexpr double keptDays = 14;
  // How far an agent's stamp may lie outside the time its bytes can have appeared in
  // and still be taken for when the line was written.
  static constexpr double stampSlackSeconds = 180;

  // `save` writes the stored form (throws or answers false when the store did not take
  // it); `clock` is the wall clock in seconds since 1970; `steady` a clock that is
  // never stepped, in seconds (see above).
  // `saveStepped` writes the row of the holds before a step back (none: they are kept
  // in memory only).
  using Save = std::function<bool(const std::string&)>;
  HoldTimeline(Save save, std::function<double()> clock, std::function<double()> steady = {}, Save saveStepped = {});
  // A step of the wall clock against the steady one smaller than this is drift, not a step.
  static constexpr double stepSeconds = 2;
  // How far a stamp may lie past the moment it is judged and still be the clock of
  // now's (a stamp rounded up).
  static constexpr double aheadSeconds = 0.5;

  // Reads a stored form (and the row of the holds before a step back); answers how many
  // lines it could not read.
  std::size_t restore(const std::optional<std::string>& stored, const std::optional<std::string>& stepped = std::nullopt);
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

  // The chosen hold that covers `at` on the clock of now, if any (the first source of
  // several).
  std::optional<ChosenHold> holdAt(double at) const;
  // The chosen hold a line was written in, if any: stamped `stamp` by its agent (none:
  // no stamp), its bytes first seen at `seenAt` and not there at `seenAfter` (lineTime).
  // A stamp later than now that a step back explains is judged by the holds of the
  // clock before the step alone.
  std::optional<ChosenHold> holdFor(std::optional<double> stamp, std::optional<double> seenAfter, double seenAt) const;
  std::vector<HoldInterval> intervals() const;
  std::optional<std::string> lastSaveError() const;

  // The time that judges a line stamped `stamp`, whose bytes were first seen at
  // `seenAt` and were not there at `seenAfter` (the poll before; none: unknown).
  static double lineTime(std::optional<double> stamp, std::optional<double> seenAfter, double seenAt);

  static std::string_view word(ChosenHold source);
  static std::optional<ChosenHold> fromWord(std::string_view word);

 private:
  bool save() const;
  // Sees a step back of the wall clock since the last look (see above) and keeps the
  // holds of before it; answers whether the timeline changed. Under lock_.
  bool followClock() const;
  // Drops the ended holds no late line can be judged by, then the oldest ended ones past
  // the cap (of both clocks). Under lock_.
  void trimLocked(double now) const;
  // The first source of the intervals of one clock (`beforeStep`) covering `at`. Under lock_.
  std::optional<ChosenHold> coveringLocked(double at, bool beforeStep) const;

  struct Anchor {
    double wall = 0;
    double steady = 0;
  };

  Save save_;
  std::function<double()> clock_;
  std::function<double()> steady_;
  Save saveStepped_;
  mutable std::mutex lock_;          // guards the members below it but saving_
  mutable std::mutex saving_;        // one write at a time, each of the newest form
  mutable std::vector<HoldInterval> intervals_;  // mutable: followClock()
  mutable std::optional<Anchor> anchor_;         // the clocks at the last look
  mutable std::optional<double> reach_;          // how far a clock stepped back from had come
  mutable std::optional<double> seen_;           // the clock of now when the last step back was seen
  mutable std::optional<std::string> saveError_;
  std::function<void(double)> listener_;
};

}  // namespace quorvan::engine
