// FreePagesChore: gives the store file's free pages back to the disk, a little at a
// time. A catch-up, a migration or a large delete leaves pages the store no longer
// uses inside its file; SQLite reuses them but never shrinks the file by itself, so
// the data folder would keep the size of its busiest hour.
//
// On each chores batch, when the meeting-quiet probe answers quiet and the file's
// free pages pass both `minFreePages` and `freeShare` of its pages, run() gives back
// `stepPages` at a time, each step a transaction of its own (so capture writes go
// between), until the free pages are under the share or `budgetSeconds` of work have
// been spent in this call. Over time the chore keeps to `share` of a core: after a call
// that worked t seconds, none works again until t / share has passed since it began,
// however often the chores batch comes (moving pages to the file's front in a large
// store costs far more per page than the count suggests). A step that outlasts the
// budget halves the pages the next one moves, down to 16, so one step never holds
// the writer long; quick steps grow back to `stepPages`. A store that cannot give pages back (made before its file
// could, and not rewritten since) answers no count, and the chore does nothing.
// Never throws; a failed step is traced and ends the call. Driven from one queue, one
// call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "QuorvanEngine/Distil/Meeting/MeetingQuiet.h"

namespace quorvan::engine {

struct FreePageCount {
  std::int64_t pages = 0;  // pages in the store file
  std::int64_t free = 0;   // of them, on the free list
  friend bool operator==(const FreePageCount&, const FreePageCount&) = default;
};

// The store side of the chore, implemented by the encrypted store. Every call may throw.
class FreePages {
 public:
  virtual ~FreePages() = default;
  // The file's pages and free pages; none when the file cannot give pages back.
  virtual std::optional<FreePageCount> freePageCount() = 0;
  // Gives back at most `atMost` free pages in one transaction; returns how many went.
  virtual std::int64_t giveBackFreePages(std::int64_t atMost) = 0;
};

struct FreePagesPass {
  std::int64_t given = 0;  // pages given back by the call
  std::int64_t steps = 0;  // transactions it took
  friend bool operator==(const FreePagesPass&, const FreePagesPass&) = default;
};

class FreePagesChore final {
 public:
  struct Limits {
    std::int64_t minFreePages = 256;  // 1 MB of 4-KB pages: less is not worth a write
    double freeShare = 0.04;          // a file this much free is left as it is
    std::int64_t stepPages = 256;     // pages a transaction gives back
    double budgetSeconds = 0.05;      // work per call
    double share = 0.01;              // of a core, on average over the calls
  };

  FreePagesChore(FreePages& store, std::function<MeetingQuiet()> quiet, Limits limits,
                 std::function<double()> steadySeconds = defaultSteady());

  FreePagesPass run();

  // True when a file of `count` is free enough for the chore to give pages back.
  static bool owes(const FreePageCount& count, const Limits& limits);

 private:
  static std::function<double()> defaultSteady();

  FreePages& store_;
  std::function<MeetingQuiet()> quiet_;
  Limits limits_;
  std::function<double()> steady_;
  std::optional<double> notBefore_;  // no call works before this, on steady_
  double restFrom_ = 0;              // the start of the call that set notBefore_
  std::int64_t step_;                // pages the next step moves
};

}  // namespace quorvan::engine
