// MeetingAudioSwitch: whether meeting audio is recorded at all. A settings row, when
// present, decides by its exact text "true"; without one the build profile's default
// does. MeetingAudioGate is the seam the live recorder asks before recording.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEngine/Profile/Profile.h"

namespace quorvan::engine {

struct MeetingAudioKeys {
  static constexpr std::string_view meetingAudioEnabled = "meeting_audio_enabled";
};

struct MeetingAudioSwitch {
  static bool enabled(const std::optional<std::string>& row, Profile profile) {
    return row ? *row == "true" : profile.meetingAudioDefault();
  }
};

class MeetingAudioGate {
 public:
  virtual ~MeetingAudioGate() = default;
  virtual bool meetingAudioEnabled() const = 0;
};

}  // namespace quorvan::engine
