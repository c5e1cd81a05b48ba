#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"

namespace quorvan::engine {

std::shared_ptr<const MeetingPlatform> MeetingPlatformSet::platform(const std::string& id) const {
  for (const auto& p : platforms)
    if (p->id() == id) return p;
  return nullptr;
}

std::vector<PresencePolicy::CallAppRule> MeetingPlatformSet::presenceRules() const {
  std::vector<PresencePolicy::CallAppRule> out;
  for (const auto& p : platforms)
    if (auto rule = p->presenceRule()) out.push_back(std::move(*rule));
  return out;
}

MeetingPlatformRegistry& MeetingPlatformRegistry::shared() {
  static MeetingPlatformRegistry registry;
  return registry;
}

void MeetingPlatformRegistry::registerPlatform(std::shared_ptr<const MeetingPlatform> platform) {
  if (!platform) return;
  std::string id = platform->id();
  std::lock_guard<std::mutex> g(lock_);
  for (auto& p : storage_) {
    if (p->id() == id) {
      p = std::move(platform);
      return;
    }
  }
  storage_.push_back(std::move(platform));
}

void MeetingPlatformRegistry::removeAll() {
  std::lock_guard<std::mutex> g(lock_);
  storage_.clear();
}

std::vector<std::shared_ptr<const MeetingPlatform>> MeetingPlatformRegistry::all() const {
  std::lock_guard<std::mutex> g(lock_);
  return storage_;
}

MeetingPlatformSet MeetingPlatformRegistry::snapshot() const { return MeetingPlatformSet{all()}; }

std::shared_ptr<const MeetingPlatform> MeetingPlatformRegistry::platform(const std::string& id) const {
  return snapshot().platform(id);
}

std::vector<PresencePolicy::CallAppRule> MeetingPlatformRegistry::presenceRules() const {
  return snapshot().presenceRules();
}

}  // namespace quorvan::engine

namespace quorvan::engine {

bool MeetingPlatformRegistry::isMeetingWindow(const MeetingWindowRef& window) const {
  // The copy is taken under the lock; the platforms are asked outside it.
  for (const auto& p : all())
    if (p->claims(window)) return true;
  return false;
}

}  // namespace quorvan::engine
