#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Platforms/Linux/DaemonLinux/HeapGiveBack.h"

namespace quorvan::daemon::linux_live {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::int64_t kMiB = 1 << 20;

using Step = HeapGiveBack::Pace::Step;

// When the tick looks at the heap and when it gives it back, reading by reading. Each
// row is one tick: the resident size then, the free bytes a look would read, and what
// the pace says; a look that gives back leaves the heap at the row's resident size less
// what was free. The bounds: 1 MiB of growth or free, 256 KiB of stillness, 32 MiB of a
// burst, later looks every 3 ticks, 2 of them.
TEST(HeapGiveBack, TheHeapIsLookedAtOnceABurstHasSettledAndGivenBackOnlyWhenEnoughIsFree) {
  struct Tick {
    double residentMiB;
    double freeMiB;
    Step step;
    bool givesBack = false;
    bool later = false;  // a later look, not the one a burst's end asks for
  };
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
  };
  const std::vector<Case> cases = {
      {"at rest nothing is read, however long",
       {{100, 9, Step::rest}, {100, 9, Step::rest}, {100.1, 9, Step::rest}, {100, 9, Step::rest},
        {100, 9, Step::rest}, {100, 9, Step::rest}, {100, 9, Step::rest}, {100, 9, Step::rest}}},
      {"a burst is looked at on the first tick it stands still, not while it grows, and once",
       {{102, 5, Step::rest}, {105, 5, Step::rest}, {108, 5, Step::rest}, {108, 5, Step::look, true},
        {104, 1, Step::rest}}},
      {"a burst that stood still is given back on the tick it settles",
       {{108, 5, Step::rest}, {108.1, 5, Step::look, true}, {104.1, 1, Step::rest}}},
      {"a settled heap with little free gives nothing back and is looked at next only by a later look",
       {{104, 0.5, Step::rest}, {104, 0.5, Step::look, false}, {104, 0.5, Step::rest}, {104, 0.5, Step::look, false, true}}},
      {"a burst that grew less than the bound is not looked at",
       {{100.5, 9, Step::rest}, {100.5, 9, Step::rest}}},
      {"a spike that came and went is not looked at when it settles",
       {{108, 9, Step::rest}, {100, 9, Step::rest}, {100, 9, Step::rest}}},
      {"a burst that keeps growing is given back while it runs once past the ceiling",
       {{110, 9, Step::rest}, {120, 9, Step::rest}, {133, 9, Step::giveBackNow}, {125, 1, Step::rest},
        {131, 1, Step::rest}}},
      {"chunks freed after a burst go back at a later look; the looks end, and a new burst starts them again",
       {{104, 3, Step::rest},          // the burst
        {104, 3, Step::look, true},    // settled: 3 MiB free go back, 1 left free
        {102, 1, Step::rest},
        {102, 1.5, Step::look, false, true},  // later look 1: half a MiB freed since, kept
        {102, 1.5, Step::rest}, {102, 1.5, Step::rest},
        {102, 3, Step::look, true, true},  // later look 2: 1.5 MiB more freed, given back
        {100, 1, Step::rest}, {100, 1, Step::rest}, {100, 1, Step::rest}, {100, 1, Step::rest},
        {100, 8, Step::rest}, {100, 8, Step::rest}, {100, 8, Step::rest},  // no looks left: at rest
        {100.5, 8, Step::rest},                                            // a small burst
        {100.5, 8, Step::rest}, {100.5, 8, Step::rest}, {100.5, 8, Step::look, true, true}}},
  };
  HeapGiveBack::Limits limits;
  limits.laterLookTicks = 3;
  limits.laterLooks = 2;
  const auto bytes = [](double mib) { return static_cast<std::int64_t>(mib * kMiB); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapGiveBack::Pace pace(limits, bytes(100), bytes(1));
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      const auto& t = c.ticks[i];
      SCOPED_TRACE("tick " + std::to_string(i + 1));
      const Step step = pace.tick(bytes(t.residentMiB));
      ASSERT_EQ(step, t.step);
      if (step == Step::look) {
        EXPECT_EQ(pace.settledLook(), !t.later);
        const bool gives = pace.giveBackFor(bytes(t.freeMiB));
        ASSERT_EQ(gives, t.givesBack);
        if (gives)
          pace.lookedAt(bytes(t.residentMiB - t.freeMiB + 1), bytes(1));
        else
          pace.lookedAt(bytes(t.residentMiB), bytes(t.freeMiB));
      } else if (step == Step::giveBackNow) {
        pace.lookedAt(bytes(t.residentMiB - t.freeMiB + 1), bytes(1));
      }
    }
  }
}

// Over the real allocator. A heap left with holes: 16 KiB chunks, each followed by a
// small chunk that stays in use, so that the allocator cannot hand the freed ones back
// from the top of its heap. Freed, 48 MB of them stay resident until the tick after
// the burst gives them back; chunks in use keep their pages and bytes (the look finds
// too little free to give back), and a heap that grew less than the bound is not even
// looked at.
TEST(HeapGiveBack, FreedPagesBetweenChunksInUseGoBackAndChunksInUseStay) {
  if (underSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap: resident memory is not measured under it";
  struct Case {
    int chunks;
    bool freed;
    bool givesBack;
  };
  // The test process's heap gets its usual trim threshold back however the case ends.
  struct UsualTrim {
    ~UsualTrim() { ::mallopt(M_TRIM_THRESHOLD, 128 * 1024); }
  } usualTrim;
  for (const auto [chunks, freed, givesBack] :
       {Case{3072, true, true}, Case{3072, false, false}, Case{64, true, false}}) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks" + (freed ? " freed" : " in use"));
    // Only the give-back lowers the resident size: where earlier cases left free chunks
    // that take the small ones, the big chunks lie end to end, and freed they would join
    // the top of the heap, which free() itself cuts once it passes the trim threshold;
    // the resident size falling at the free is a burst still moving, not a settled one.
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    HeapGiveBack::Limits limits;
    limits.growthBytes = 4 * kMiB;
    limits.freeBytes = 8 * kMiB;
    limits.burstBytes = 1024 * kMiB;
    HeapGiveBack heap(limits);
    std::vector<char*> big, small;
    for (int i = 0; i < chunks; ++i) {
      big.push_back(static_cast<char*>(std::malloc(kChunk)));
      small.push_back(static_cast<char*>(std::malloc(64)));
      std::memset(big.back(), 0x5a, kChunk);
      std::memset(small.back(), i & 0x7f, 64);
    }
    ASSERT_FALSE(heap.tick().has_value()) << "the heap grows: the burst is under way";
    if (freed)
      for (auto*& p : big) std::free(std::exchange(p, nullptr));
    const std::int64_t before = HeapGiveBack::residentAnonymousBytes();
    const auto fell = heap.tick();
    const std::int64_t after = HeapGiveBack::residentAnonymousBytes();
    ASSERT_EQ(fell.has_value(), givesBack);
    if (givesBack) {
      EXPECT_GT(*fell, 24 * kMiB) << "three pages in four of each freed chunk go back";
      EXPECT_LT(after, before - 24 * kMiB);
    }
    for (int i = 0; i < chunks; ++i) {
      ASSERT_EQ(small[i][0], i & 0x7f);
      ASSERT_EQ(small[i][63], i & 0x7f);
      if (big[i] != nullptr) {
        ASSERT_EQ(big[i][kChunk - 1], 0x5a);
      }
    }
    EXPECT_FALSE(heap.tick().has_value()) << "nothing grew since";
    for (auto* p : big) std::free(p);
    for (auto* p : small) std::free(p);
  }
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
