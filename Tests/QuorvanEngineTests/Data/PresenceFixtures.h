// Shared helpers of the day-accounting tests: presence samples in a few words, and a
// registered call-app platform (the Zoom rule) that is removed again after each test.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QuorvanEngine/Data/DayAccountingRecords.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"

namespace quorvan::engine::testing {

inline PresenceSample sample(double at, std::string app, FocusState state, std::int64_t attended = 0,
                             std::int64_t active = 0) {
  PresenceSample s;
  s.at = Instant(at);
  s.app = std::move(app);
  s.focusState = state;
  s.dwellAttended = attended;
  s.dwellActive = active;
  return s;
}

inline PresenceSample agent(double at, const std::string& tool, const std::string& session, std::int64_t ai,
                            std::string app = "Claude Code") {
  PresenceSample s = sample(at, std::move(app), FocusState::focused);
  s.bundleID = TranscriptIdentity::pseudoBundle(tool);
  s.session = session;
  s.dwellAI = ai;
  return s;
}

inline PresencePolicy::CallAppRule zoomRule() {
  return PresencePolicy::CallAppRule{{"zoom.us", "us.zoom.xos"}, {"zoom meeting"}, {"select a window or an application"},
                                     {"zoom"}, "zoom.us", "us.zoom.xos"};
}

class RuleOnlyPlatform : public MeetingPlatform {
 public:
  RuleOnlyPlatform(std::string id, std::optional<PresencePolicy::CallAppRule> rule)
      : id_(std::move(id)), rule_(std::move(rule)) {}
  std::string id() const override { return id_; }
  std::optional<PresencePolicy::CallAppRule> presenceRule() const override { return rule_; }

 private:
  std::string id_;
  std::optional<PresencePolicy::CallAppRule> rule_;
};

// Registers the Zoom rule in the shared registry for the object's lifetime.
class ZoomRegistered {
 public:
  ZoomRegistered() {
    MeetingPlatformRegistry::shared().registerPlatform(std::make_shared<RuleOnlyPlatform>("zoom", zoomRule()));
  }
  ~ZoomRegistered() { MeetingPlatformRegistry::shared().removeAll(); }
  ZoomRegistered(const ZoomRegistered&) = delete;
  ZoomRegistered& operator=(const ZoomRegistered&) = delete;
};

}  // namespace quorvan::engine::testing
