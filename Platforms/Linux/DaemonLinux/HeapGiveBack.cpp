#include "Platforms/Linux/DaemonLinux/HeapGiveBack.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace quorvan::daemon::linux_live {

HeapGiveBack::Pace::Pace(Limits limits, std::int64_t resident, std::int64_t free)
    : limits_(limits), last_(resident), floor_(resident), freeFloor_(free) {
  limits_.laterLookTicks = std::max(1, limits_.laterLookTicks);
}

HeapGiveBack::Pace::Step HeapGiveBack::Pace::tick(std::int64_t resident) {
  const bool moved = std::max(resident - last_, last_ - resident) >= limits_.stillBytes;
  last_ = resident;
  floor_ = std::min(floor_, resident);
  if (moved) {
    moved_ = true;
    stillTicks_ = 0;
    return resident - floor_ >= limits_.burstBytes ? Step::giveBackNow : Step::rest;
  }
  ++stillTicks_;
  if (moved_) {
    // The first tick the size stood still after it moved: the burst is over.
    moved_ = false;
    laterLooksLeft_ = limits_.laterLooks;
    settledLook_ = resident - floor_ >= limits_.growthBytes;
    return settledLook_ ? Step::look : Step::rest;
  }
  if (laterLooksLeft_ > 0 && stillTicks_ % limits_.laterLookTicks == 0) {
    --laterLooksLeft_;
    settledLook_ = false;
    return Step::look;
  }
  return Step::rest;
}

bool HeapGiveBack::Pace::giveBackFor(std::int64_t free) const {
  return settledLook_ ? free >= limits_.freeBytes : free - freeFloor_ >= limits_.freedBytes;
}

void HeapGiveBack::Pace::lookedAt(std::int64_t resident, std::int64_t free) {
  last_ = resident;
  floor_ = resident;
  freeFloor_ = free;
  moved_ = false;
}

HeapGiveBack::HeapGiveBack() : HeapGiveBack(Limits{}) {}

HeapGiveBack::HeapGiveBack(Limits limits) : pace_(limits, residentAnonymousBytes(), heapFreeBytes()) {}

std::int64_t HeapGiveBack::residentAnonymousBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  long long size = 0, resident = 0, shared = 0;
  const int read = std::fscanf(f, "%lld %lld %lld", &size, &resident, &shared);
  std::fclose(f);
  if (read != 3 || resident < shared) return 0;
  return static_cast<std::int64_t>(resident - shared) * ::sysconf(_SC_PAGESIZE);
}

std::int64_t HeapGiveBack::heapFreeBytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<std::int64_t>(m.fordblks);  // the fast bins' and the top chunk's with the rest
}

std::optional<std::int64_t> HeapGiveBack::tick() {
  const std::int64_t resident = residentAnonymousBytes();
  const Pace::Step step = pace_.tick(resident);
  switch (step) {
    case Pace::Step::rest:
      return std::nullopt;
    case Pace::Step::look: {
      const std::int64_t free = heapFreeBytes();
      if (pace_.giveBackFor(free)) break;
      pace_.lookedAt(resident, free);
      return std::nullopt;
    }
    case Pace::Step::giveBackNow:
      break;
  }
  ::malloc_trim(0);
  const std::int64_t after = residentAnonymousBytes();
  pace_.lookedAt(after, heapFreeBytes());
  return std::max<std::int64_t>(0, resident - after);
}

}  // namespace quorvan::daemon::linux_live
