// MeetingPlatformRegistry: the meeting platforms the daemon knows (each claims its
// call windows). Registration and the question take the registry's lock only to copy
// the list; platforms are asked outside it, in registration order.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::engine {

struct MeetingWindowRef {
  std::string bundleID;
  std::string title;
  friend bool operator==(const MeetingWindowRef&, const MeetingWindowRef&) = default;
};

class MeetingPlatformRegistry final {
 public:
  using Claim = std::function<bool(const MeetingWindowRef&)>;
  static MeetingPlatformRegistry& shared();

  void add(Claim claim);
  bool isMeetingWindow(const MeetingWindowRef& window) const;

 private:
  mutable std::mutex lock_;  // guards platforms_
  std::vector<std::shared_ptr<const Claim>> platforms_;
};

}  // namespace quorvan::engine
