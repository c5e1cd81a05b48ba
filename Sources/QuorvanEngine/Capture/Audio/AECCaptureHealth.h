// AECCaptureHealth: judges the tally of an audio-capture self test: a pass, or the
// first broken lane of the pipeline (from no callbacks at all to a reference that was
// never active) with an explanation for the person running the test. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEngine/Capture/Audio/AECCaptureMode.h"

namespace quorvan::engine {

enum class AECCaptureLane { ioproc, bufferShape, decode, mic, tapAbsent, reference, framing, referenceActivity };

std::string_view rawValue(AECCaptureLane lane);

struct AECCaptureTally {
  int chunks = 0;
  int micSamples = 0;
  int refSamples = 0;
  double micRMS = 0;
  double refRMS = 0;
  int frames = 0;
  int activeFrames = 0;
  int nbuf = 0;
  bool tapBufferPresent = false;
  int shapeFaults = 0;
  friend bool operator==(const AECCaptureTally&, const AECCaptureTally&) = default;
};

class AECCaptureVerdict {
 public:
  static AECCaptureVerdict pass() { return {}; }
  static AECCaptureVerdict fail(AECCaptureLane lane, std::string why) { return AECCaptureVerdict(lane, std::move(why)); }

  bool isPass() const { return !lane_; }
  std::optional<AECCaptureLane> lane() const { return lane_; }
  std::optional<std::string> why() const { return why_; }
  friend bool operator==(const AECCaptureVerdict&, const AECCaptureVerdict&) = default;

 private:
  AECCaptureVerdict() = default;
  AECCaptureVerdict(AECCaptureLane lane, std::string why) : lane_(lane), why_(std::move(why)) {}
  std::optional<AECCaptureLane> lane_;
  std::optional<std::string> why_;
};

struct AECCaptureHealth {
  // At or below: digital silence (one 16-bit step is about 3.05e-5 of full scale).
  static constexpr double silenceFloor = 0.0001;
  static AECCaptureVerdict judge(const AECCaptureTally& tally, AECCaptureMode mode);
  // Shortest text that reads back to the same double; whole numbers keep ".0";
  // below 0.0001 or above 2^54 in exponent form ("1.5e-05"); "nan", "inf", "-inf".
  static std::string describe(double value);
};

}  // namespace quorvan::engine
