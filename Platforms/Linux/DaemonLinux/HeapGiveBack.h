// HeapGiveBack: hands the free pages inside the daemon's heap back to the system.
//
// The allocator returns memory by itself only from the top of a heap (and buffers over
// its mmap threshold as soon as they are freed). Pages freed between chunks still in
// use stay resident: a burst of requests interleaves short-lived buffers with
// long-lived ones (cached store pages, index records), and after 10,000 memories added
// through quorvan-mcp about 19 MB of freed heap stayed resident beside 13 MB in use,
// for as long as the daemon ran.
//
// tick() reads the resident anonymous memory (/proc/self/statm, a small read) and
// hands it to a Pace, which says when to look further. A burst is the resident size
// moving from one tick to the next; the heap is looked at once the burst has settled
// (a tick on which the size stood still), if it left the daemon larger than its level
// after the last give-back: the look reads the bytes free in the heap (mallinfo2, which
// walks every free chunk of every arena) and the free pages go back (malloc_trim) only
// when there are enough of them to matter. A burst that goes on growing for long is
// given back while it runs as well, so its peak stays bounded. Chunks a burst kept in
// use are often freed a little later without the resident size moving (a cache let go
// on its timer): for a few minutes after a burst the free bytes are looked at once a
// minute, and those freed since the last give-back go back. After that a daemon at rest
// reads its resident size and nothing else, and never trims.
//
// Not thread-safe: one owner calls tick (the daemon's main loop, on a timer).
#pragma once

#include <cstdint>
#include <optional>

namespace quorvan::daemon::linux_live {

class HeapGiveBack {
 public:
  // How often the daemon's main loop ticks it: what a burst (a search over a large
  // store, a run of saves) leaves behind goes back within seconds of its end, while a
  // tick at rest costs one small read.
  static constexpr int tickSeconds = 5;

  struct Limits {
    // Grown this far over the level after the last give-back, a settled heap is looked at.
    std::int64_t growthBytes = 1 << 20;
    // The resident size moving less than this from one tick to the next stands still.
    std::int64_t stillBytes = 256 << 10;
    // A look gives the heap back when at least this much of it is free...
    std::int64_t freeBytes = 1 << 20;
    // ...and, a while after the burst, when this much more is free than after the last one.
    std::int64_t freedBytes = 1 << 20;
    // Grown this far during a burst that has not settled, the heap goes back at once.
    std::int64_t burstBytes = 32 << 20;
    // The later looks: every this many ticks after the burst settled...
    int laterLookTicks = 12;
    // ...this many of them, then none until the next burst.
    int laterLooks = 5;
  };

  // When to look and when to give back, from the readings alone (the tick's rule).
  class Pace {
   public:
    enum class Step {
      rest,         // nothing more to read
      look,         // read the free bytes and ask giveBackFor
      giveBackNow,  // a burst still under way grew too far: give back without a look
    };
    Pace(Limits limits, std::int64_t resident, std::int64_t free);
    // The step for this tick's resident anonymous memory.
    Step tick(std::int64_t resident);
    // After a look: whether the free bytes it read warrant a give-back.
    bool giveBackFor(std::int64_t free) const;
    // After a look, given back or not: the heap's level and free bytes now.
    void lookedAt(std::int64_t resident, std::int64_t free);
    // The look asked for is the one a burst's end asks for (not a later look).
    bool settledLook() const { return settledLook_; }

   private:
    Limits limits_;
    std::int64_t last_;   // the resident size at the tick before
    std::int64_t floor_;  // the least resident size since the last look
    std::int64_t freeFloor_;
    bool settledLook_ = false;  // the look asked for is the one a burst's end asks for
    bool moved_ = false;        // the size has moved since the last look
    int stillTicks_ = 0;
    int laterLooksLeft_ = 0;
  };

  HeapGiveBack();
  explicit HeapGiveBack(Limits limits);

  // The bytes the resident anonymous memory fell by when the heap was given back;
  // none when the tick gave nothing back.
  std::optional<std::int64_t> tick();

  // The process's resident anonymous memory (resident less file-backed and shared), in
  // bytes; 0 when /proc cannot be read.
  static std::int64_t residentAnonymousBytes();
  // The bytes in the heap's free chunks, given back or not.
  static std::int64_t heapFreeBytes();

 private:
  Pace pace_;
};

}  // namespace quorvan::daemon::linux_live
