#include "QuorvanEngine/Transcribe/MeetingPlatformRegistry.h"

namespace quorvan::engine {

MeetingPlatformRegistry& MeetingPlatformRegistry::shared() {
  static MeetingPlatformRegistry registry;
  return registry;
}

void MeetingPlatformRegistry::add(Claim claim) {
  auto held = std::make_shared<const Claim>(std::move(claim));
  std::lock_guard<std::mutex> hold(lock_);
  platforms_.push_back(std::move(held));
}

bool MeetingPlatformRegistry::isMeetingWindow(const MeetingWindowRef& window) const {
  std::vector<std::shared_ptr<const Claim>> copy;
  {
    std::lock_guard<std::mutex> hold(lock_);
    copy = platforms_;
  }
  for (const auto& claim : copy)
    if (*claim && (*claim)(window)) return true;
  return false;
}

}  // namespace quorvan::engine
