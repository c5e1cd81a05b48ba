#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// A heap left with holes: 16 KiB chunks, each followed by a small chunk that stays in
// use, so that the allocator cannot hand the freed ones back from the top of its heap.
// Freed, 48 MB of them stay resident until a tick gives them back, also when they were
// still in use at the tick before (the resident size has not grown since); chunks in
// use keep their pages and bytes, and a heap that grew less than the bound is left
// alone.
TEST(HeapGiveBack, FreedPagesBetweenChunksInUseGoBackAndChunksInUseStay) {
  if (underSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap: resident memory is not measured under it";
  struct Case {
    int chunks;
    bool lookedBeforeTheFree;
    bool freed;
    bool triesAtAll;
  };
  for (const auto [chunks, lookedBeforeTheFree, freed, triesAtAll] :
       {Case{3072, false, true, true}, Case{3072, true, true, true}, Case{3072, false, false, true},
        Case{64, false, true, false}}) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks" + (freed ? " freed" : " in use") +
                 (lookedBeforeTheFree ? ", looked at before the free" : ""));
    HeapGiveBack heap(4 * kMiB, 1);
    std::vector<char*> big, small;
    for (int i = 0; i < chunks; ++i) {
      big.push_back(static_cast<char*>(std::malloc(kChunk)));
      small.push_back(static_cast<char*>(std::malloc(64)));
      std::memset(big.back(), 0x5a, kChunk);
      std::memset(small.back(), i & 0x7f, 64);
    }
    if (lookedBeforeTheFree) {
      ASSERT_LT(heap.tick().value_or(0), 4 * kMiB) << "all of it in use";
    }
    if (freed)
      for (auto*& p : big) std::free(std::exchange(p, nullptr));
    const std::int64_t before = HeapGiveBack::residentAnonymousBytes();
    const auto fell = heap.tick();
    const std::int64_t after = HeapGiveBack::residentAnonymousBytes();
    ASSERT_EQ(fell.has_value(), triesAtAll);
    if (triesAtAll && freed) {
      EXPECT_GT(*fell, 24 * kMiB) << "three pages in four of each freed chunk go back";
      EXPECT_LT(after, before - 24 * kMiB);
    } else if (triesAtAll) {
      EXPECT_LT(*fell, 4 * kMiB) << "chunks in use keep their pages";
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

// The heap's free bytes are read only every few ticks (reading them walks every free
// chunk): chunks freed while the resident size stays put go back at the tick that reads
// them, not before; a heap that grew goes back at once, at any tick.
TEST(HeapGiveBack, FreedChunksAreLookedForEveryFewTicksAGrownHeapAtEveryTick) {
  if (underSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap: resident memory is not measured under it";
  struct Case {
    bool grownAfterTheLook;  // allocated after the first tick (else before it, then freed)
    std::vector<bool> triesAtTick;
  };
  for (const auto& [grownAfterTheLook, triesAtTick] :
       {Case{false, {false, true, false}}, Case{true, {true, false, false}}}) {
    SCOPED_TRACE(grownAfterTheLook ? "grown" : "freed without growing");
    HeapGiveBack heap(4 * kMiB, 3);
    std::vector<char*> big, small;
    const auto allocate = [&] {
      for (int i = 0; i < 3072; ++i) {
        big.push_back(static_cast<char*>(std::malloc(kChunk)));
        small.push_back(static_cast<char*>(std::malloc(64)));
        std::memset(big.back(), 0x5a, kChunk);
      }
    };
    if (!grownAfterTheLook) allocate();
    heap.tick();  // the first of three: the free bytes are read at the third
    if (grownAfterTheLook) {
      allocate();
    } else {
      for (auto*& p : big) std::free(std::exchange(p, nullptr));
    }
    for (std::size_t t = 0; t < triesAtTick.size(); ++t) {
      EXPECT_EQ(heap.tick().has_value(), triesAtTick[t]) << "tick " << t + 2;
    }
    for (auto* p : big) std::free(p);
    for (auto* p : small) std::free(p);
  }
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
