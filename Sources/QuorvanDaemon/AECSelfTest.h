// `quorvan aec-selftest`: proves the meeting-audio capture path on this machine. Prints
// "[aec-selftest] " lines and answers the exit status (0 pass, 1 fail). It opens no
// store and starts no service. It records for the given seconds through the meeting
// capture (the program passes the sound-server one) and passes when chunks arrive with
// the microphone and the far end of equal length, and, with --match, the far end of
// the matched processes carried sound.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/Audio/MeetingAudioSource.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::daemon {

using AggregateCaptureSeam = engine::MeetingAudioSource;

struct AECSelfTestOptions {
  std::optional<std::string> match;
  int seconds = 8;
  static AECSelfTestOptions parse(const std::vector<std::string>& arguments);
};

struct AECSelfTest {
  struct Seams {
    grants::GrantReading& reading;
    grants::GrantAsking& asking;
    // Absent when this build carries no meeting capture layer.
    std::function<std::unique_ptr<AggregateCaptureSeam>()> makeCapture;
    // Running processes as (pid, executable path); this process is left out by the test.
    std::function<std::vector<std::pair<int, std::string>>()> processes;
    std::function<void(int seconds)> sleep;
  };
  // The exit status.
  static int run(const std::vector<std::string>& arguments, Seams seams, std::ostream& out);
};

}  // namespace quorvan::daemon
