// MeetingLabelProfile: how glow detection works for one meeting application, and the
// cheap per-frame pass that decides when a full frame must be read for the name:
// GlowCentroid measures the glow-coloured pixels of a small working copy, and
// GlowJumpDetector fires when the glow appears, jumps to another tile, or a forced
// refresh is due. Pure; the detector's state belongs to its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::engine {

struct MeetingLabelProfile {
  std::string appSlug;
  double jumpPoints = 0;
  int workingMaxDim = 0;
  double nameConfFloor = 0;
  double anchorToleranceSeconds = 0;
  int refreshFrames = 0;  // 0 or less: no forced refresh
  friend bool operator==(const MeetingLabelProfile&, const MeetingLabelProfile&) = default;

  // The profile the Zoom plug-in supplies.
  static MeetingLabelProfile zoom() { return {"zoom", 70.0, 480, 0.4, 4.0, 0}; }
  // The profile of the meeting's application, asked of the shared platform registry.
  static std::optional<MeetingLabelProfile> forMeeting(std::string_view meetingKey);
  static int floorArea(double pointW, double pointH, int workingW, int workingH);
  double thresholdWorkingPx(double pointW, double pointH, int workingW, int workingH) const;
};

struct GlowFeature {
  int area = 0;
  double cx = 0, cy = 0;
  friend bool operator==(const GlowFeature&, const GlowFeature&) = default;
};

struct GlowPoint {
  double x = 0, y = 0;
  friend bool operator==(const GlowPoint&, const GlowPoint&) = default;
};

struct GlowDetectorState {
  std::optional<GlowPoint> prev;
  int sinceFire = 0;
  friend bool operator==(const GlowDetectorState&, const GlowDetectorState&) = default;
};

struct GlowCentroid {
  static bool isSpeakerGreen(int r, int g, int b);
  // Four bytes per pixel, rows from the top; byte 1 is green, bytes 0 and 2 the others.
  static GlowFeature pass(const std::vector<std::uint8_t>& pixels, int width, int height);
};

struct GlowJumpDetector {
  static std::pair<bool, GlowDetectorState> step(const GlowFeature& feature, GlowDetectorState state, int floorArea,
                                                 double thresholdWorkingPx, int refreshFrames);
};

}  // namespace quorvan::engine
