// `quorvan aec-selftest`: proves the meeting-audio capture path on this machine. Prints
// "[aec-selftest] " lines and answers the exit status (0 pass, 1 fail). It opens no
// store and starts no service. The capture layer is a seam; until the live meeting layer
// provides one, starting it fails and the test reports that failure.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QuorvanGrants/Grants.h"

namespace quorvan::daemon {

class AggregateCaptureSeam {
 public:
  virtual ~AggregateCaptureSeam() = default;
  using OnChunk = std::function<void(const std::vector<float>& mic, const std::vector<float>& reference)>;
  // Both throw when the device cannot start; they answer the native sample rate.
  virtual double start(const std::vector<int>& pids, OnChunk onChunk) = 0;
  virtual double startMicOnly(OnChunk onChunk) = 0;
  virtual void stop() = 0;
};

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
  // Runs up to the capture start; the exit status.
  static int run(const std::vector<std::string>& arguments, Seams seams, std::ostream& out);
};

}  // namespace quorvan::daemon
