// HeapGiveBack: hands the free pages inside the daemon's heap back to the system.
//
// The allocator returns memory by itself only from the top of a heap (and buffers over
// its mmap threshold as soon as they are freed). Pages freed between chunks still in
// use stay resident: a burst of requests interleaves short-lived buffers with
// long-lived ones (cached store pages, index records), and after 10,000 memories added
// through quorvan-mcp about 19 MB of freed heap stayed resident beside 13 MB in use,
// for as long as the daemon ran.
//
// tick() reads the resident anonymous memory (/proc/self/statm) and, every
// `freeEveryTicks` ticks, the bytes free in the heap (mallinfo2); once either has grown
// by `growthBytes` since the last give-back (the heap grew into pages given back, or
// chunks in use then have been freed since), it has the allocator release the free
// pages of every arena (malloc_trim). A daemon at rest grows neither and pays only the
// reads; the pages given back are mapped again, zeroed, when the heap next uses them.
// The free bytes are read seldom because mallinfo2 walks every free chunk of every
// arena: after a large backlog was worked off, read every tick, that walk was most of
// the daemon's CPU at rest.
//
// Not thread-safe: one owner calls tick (the daemon's main loop, on a timer).
#pragma once

#include <cstdint>
#include <optional>

namespace quorvan::daemon::linux_live {

class HeapGiveBack {
 public:
  static constexpr std::int64_t defaultGrowthBytes = 1 << 20;
  // How often the daemon's main loop ticks it: what a burst (a search over a large
  // store, a run of saves) leaves behind goes back within seconds of its end, while a
  // tick with nothing to give back costs two small reads.
  static constexpr int tickSeconds = 5;
  // Chunks freed without the heap growing go back within a minute.
  static constexpr int defaultFreeEveryTicks = 12;

  explicit HeapGiveBack(std::int64_t growthBytes = defaultGrowthBytes, int freeEveryTicks = defaultFreeEveryTicks);

  // The bytes the resident anonymous memory fell by when the heap was given back;
  // none when neither figure had grown enough since the last give-back to try.
  std::optional<std::int64_t> tick();

  // The process's resident anonymous memory (resident less file-backed and shared), in
  // bytes; 0 when /proc cannot be read.
  static std::int64_t residentAnonymousBytes();
  // The bytes in the heap's free chunks, given back or not.
  static std::int64_t heapFreeBytes();

 private:
  std::int64_t growthBytes_;
  int freeEveryTicks_;
  int ticks_ = 0;
  // Each figure after the last give-back, or the least seen since.
  std::int64_t residentFloor_;
  std::int64_t freeFloor_;
};

}  // namespace quorvan::daemon::linux_live
