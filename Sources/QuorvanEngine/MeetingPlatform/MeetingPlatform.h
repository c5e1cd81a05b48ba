// MeetingPlatform: the plug-in interface behind which everything particular to one
// meeting application sits. Only the questions that day accounting asks are declared
// so far: the plug-in's identifier and its call-app rule for presence.
// Plug-ins are values without identity; every requirement may be called from any
// thread, repeatedly, and must not block.
#pragma once

#include <optional>
#include <string>

#include "QuorvanEngine/Data/PresencePolicy.h"

namespace quorvan::engine {

// A window as the meeting platforms judge it: which app and what its title says.
struct MeetingWindowRef {
  std::string bundleID;
  std::string title;
  friend bool operator==(const MeetingWindowRef&, const MeetingWindowRef&) = default;
};

class MeetingPlatform {
 public:
  virtual ~MeetingPlatform() = default;
  // Stable identifier, unique in the registry; meeting keys carry it as their app slug.
  virtual std::string id() const = 0;
  // The rule that makes the platform's app a call app for presence; absent when none.
  virtual std::optional<PresencePolicy::CallAppRule> presenceRule() const = 0;
  // Whether the window is this platform's meeting window.
  virtual bool claims(const MeetingWindowRef& /*window*/) const { return false; }
};

}  // namespace quorvan::engine
