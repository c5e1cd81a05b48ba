// MeetingPlatformRegistry: the process-wide list of meeting-platform plug-ins, filled
// once at daemon boot and asked in order of registration. MeetingPlatformSet is an
// immutable snapshot of it; questions are answered on a snapshot taken under the
// registry's lock, so a plug-in's answers never run while the lock is held.
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/MeetingPlatform/MeetingPlatform.h"

namespace quorvan::engine {

struct MeetingPlatformSet {
  std::vector<std::shared_ptr<const MeetingPlatform>> platforms;  // in registration order

  bool isEmpty() const { return platforms.empty(); }
  std::shared_ptr<const MeetingPlatform> platform(const std::string& id) const;
  // Each platform's rule, in order, where it has one.
  std::vector<PresencePolicy::CallAppRule> presenceRules() const;
};

class MeetingPlatformRegistry {
 public:
  MeetingPlatformRegistry() = default;
  MeetingPlatformRegistry(const MeetingPlatformRegistry&) = delete;
  MeetingPlatformRegistry& operator=(const MeetingPlatformRegistry&) = delete;

  // The process-wide registry, empty until the daemon registers its platforms.
  static MeetingPlatformRegistry& shared();

  // A plug-in whose id is already registered takes that one's place in the order.
  void registerPlatform(std::shared_ptr<const MeetingPlatform> platform);
  void removeAll();
  std::vector<std::shared_ptr<const MeetingPlatform>> all() const;
  MeetingPlatformSet snapshot() const;
  std::shared_ptr<const MeetingPlatform> platform(const std::string& id) const;
  std::vector<PresencePolicy::CallAppRule> presenceRules() const;
  // True at the first platform, in registration order, that claims the window.
  bool isMeetingWindow(const MeetingWindowRef& window) const;

 private:
  mutable std::mutex lock_;  // guards storage_
  std::vector<std::shared_ptr<const MeetingPlatform>> storage_;
};

}  // namespace quorvan::engine
