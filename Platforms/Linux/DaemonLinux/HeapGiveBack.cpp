#include "Platforms/Linux/DaemonLinux/HeapGiveBack.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace quorvan::daemon::linux_live {

HeapGiveBack::HeapGiveBack(std::int64_t growthBytes, int freeEveryTicks)
    : growthBytes_(growthBytes),
      freeEveryTicks_(std::max(1, freeEveryTicks)),
      residentFloor_(residentAnonymousBytes()),
      freeFloor_(heapFreeBytes()) {}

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
  ticks_ = (ticks_ + 1) % freeEveryTicks_;
  const std::int64_t free = ticks_ == 0 ? heapFreeBytes() : freeFloor_;
  residentFloor_ = std::min(residentFloor_, resident);
  freeFloor_ = std::min(freeFloor_, free);
  if (resident - residentFloor_ < growthBytes_ && free - freeFloor_ < growthBytes_) return std::nullopt;
  ::malloc_trim(0);
  residentFloor_ = residentAnonymousBytes();
  freeFloor_ = heapFreeBytes();
  return std::max<std::int64_t>(0, resident - residentFloor_);
}

}  // namespace quorvan::daemon::linux_live
