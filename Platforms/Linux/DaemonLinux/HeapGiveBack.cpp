#include "Platforms/Linux/DaemonLinux/HeapGiveBack.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace quorvan::daemon::linux_live {

HeapGiveBack::HeapGiveBack(std::int64_t growthBytes)
    : growthBytes_(growthBytes), floor_(residentAnonymousBytes()) {}

std::int64_t HeapGiveBack::residentAnonymousBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  long long size = 0, resident = 0, shared = 0;
  const int read = std::fscanf(f, "%lld %lld %lld", &size, &resident, &shared);
  std::fclose(f);
  if (read != 3 || resident < shared) return 0;
  return static_cast<std::int64_t>(resident - shared) * ::sysconf(_SC_PAGESIZE);
}

std::optional<std::int64_t> HeapGiveBack::tick() {
  const std::int64_t now = residentAnonymousBytes();
  if (now < floor_) floor_ = now;
  if (now - floor_ < growthBytes_) return std::nullopt;
  ::malloc_trim(0);
  floor_ = residentAnonymousBytes();
  return now > floor_ ? now - floor_ : 0;
}

}  // namespace quorvan::daemon::linux_live
