#include "QuorvanEngine/MeetingPlatform/MeetingLabelProfile.h"

#include <algorithm>
#include <cmath>

#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"

namespace quorvan::engine {

std::optional<MeetingLabelProfile> MeetingLabelProfile::forMeeting(std::string_view meetingKey) {
  const auto first = meetingKey.find(':');
  if (first == std::string_view::npos || meetingKey.substr(0, first) != "meeting") return std::nullopt;
  const auto rest = meetingKey.substr(first + 1);
  const auto slug = rest.substr(0, rest.find(':'));
  const auto platform = MeetingPlatformRegistry::shared().platform(std::string(slug));
  if (!platform) return std::nullopt;
  return platform->glowLabelProfile();
}

int MeetingLabelProfile::floorArea(double pointW, double pointH, int workingW, int workingH) {
  const double pointArea = std::max(1.0, pointW * pointH);
  const double workingArea = static_cast<double>(workingW) * static_cast<double>(workingH);
  const double x = std::trunc(workingArea * 250.0 / pointArea);
  return x < 15 ? 15 : static_cast<int>(std::min(x, 2147483647.0));
}

double MeetingLabelProfile::thresholdWorkingPx(double pointW, double pointH, int workingW, int workingH) const {
  const double pointMax = std::max(pointW, pointH);
  if (pointMax < 1) return jumpPoints;
  return static_cast<double>(std::max(workingW, workingH)) / pointMax * jumpPoints;
}

bool GlowCentroid::isSpeakerGreen(int r, int g, int b) { return g > 110 && g - r >= 46 && g - b >= 46; }

GlowFeature GlowCentroid::pass(const std::vector<std::uint8_t>& pixels, int width, int height) {
  if (width < 1 || height < 1) return {};
  const auto need = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (pixels.size() < need) return {};
  std::int64_t count = 0;
  double sx = 0, sy = 0;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, i += 4) {
      if (isSpeakerGreen(pixels[i], pixels[i + 1], pixels[i + 2])) {
        ++count;
        sx += x;
        sy += y;
      }
    }
  }
  if (count == 0) return {};
  return {static_cast<int>(count), sx / static_cast<double>(count), sy / static_cast<double>(count)};
}

std::pair<bool, GlowDetectorState> GlowJumpDetector::step(const GlowFeature& feature, GlowDetectorState state,
                                                          int floorArea, double thresholdWorkingPx, int refreshFrames) {
  if (feature.area < floorArea) return {false, GlowDetectorState{}};
  const GlowPoint here{feature.cx, feature.cy};
  if (!state.prev) return {true, GlowDetectorState{here, 0}};
  const double dist = std::hypot(here.x - state.prev->x, here.y - state.prev->y);
  if (dist > thresholdWorkingPx) return {true, GlowDetectorState{here, 0}};
  const int n = state.sinceFire + 1;
  if (refreshFrames > 0 && n >= refreshFrames) return {true, GlowDetectorState{here, 0}};
  return {false, GlowDetectorState{here, n}};
}

}  // namespace quorvan::engine
