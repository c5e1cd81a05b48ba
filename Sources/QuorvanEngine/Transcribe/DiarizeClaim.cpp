#include "QuorvanEngine/Transcribe/DiarizeClaim.h"

#include <mutex>
#include <set>
#include <utility>

namespace quorvan::engine {

namespace {
std::mutex claimLock;
std::set<std::pair<const void*, std::string>>& inFlight() {  // guarded by claimLock
  static std::set<std::pair<const void*, std::string>> keys;
  return keys;
}
}  // namespace

bool DiarizeClaim::take(const void* store, const std::string& meeting) {
  std::lock_guard g(claimLock);
  return inFlight().emplace(store, meeting).second;
}

void DiarizeClaim::release(const void* store, const std::string& meeting) {
  std::lock_guard g(claimLock);
  inFlight().erase({store, meeting});
}

}  // namespace quorvan::engine
