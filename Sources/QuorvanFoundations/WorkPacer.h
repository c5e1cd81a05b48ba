// WorkPacer: the share of a core the daemon's background catch-up (cutting a migrated
// store's backlog, publishing what it cut, sweeping a replaced index copy) may take.
// While the user works, it is `budget` seconds of work in every `window` seconds, for
// every worker charged to the one pacer together; while they are away, each run may
// take `awayBudget` and runs follow back to back.
//
// The workers measure what they did (elapsed seconds on the pacer's clock, writes and
// publishing included) and charge it with spent(); a run that overshoots its grant is
// paid back by a longer wait before the next, so the share holds however the work
// divides. Credit builds up at budget/window a second and never beyond one budget:
// the user coming back after an idle hour is not met by an hour's saved-up work.
//
// Safe from any thread. The clock is seconds, monotonic; the working predicate may be
// bound late (the input sensor comes with the capture runner) and until then the user
// is taken to be working.
#pragma once

#include <functional>
#include <mutex>

namespace quorvan::engine {

class WorkPacer {
 public:
  struct Pace {
    double budget = 0.05;     // seconds of work in a window while the user works
    double window = 2;        // seconds
    double awayBudget = 0.5;  // seconds a run may take while the user is away
  };
  using Clock = std::function<double()>;

  // No clock: the steady clock.
  explicit WorkPacer(Pace pace, Clock clock = nullptr);

  void userWorking(std::function<bool()> working);
  bool working() const;

  // Seconds a run may work now: a whole budget once the window has given it back, none
  // before (the caller waits wait() seconds), awayBudget while the user is away.
  double grant();
  // Seconds from now until grant() gives a budget again; 0 while the user is away.
  double wait();
  // Charges measured work.
  void spent(double seconds);

  // The share of a core the pace allows while the user works.
  double share() const { return pace_.window > 0 ? pace_.budget / pace_.window : 1; }
  const Pace& pace() const { return pace_; }
  double now() const { return clock_(); }

 private:
  void refillLocked(bool working);

  const Pace pace_;
  const Clock clock_;
  mutable std::mutex lock_;  // guards the fields below
  std::function<bool()> working_;
  double credit_;
  double at_;
};

}  // namespace quorvan::engine
