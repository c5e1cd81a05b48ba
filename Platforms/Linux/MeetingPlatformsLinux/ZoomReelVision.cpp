#include "Platforms/Linux/MeetingPlatformsLinux/ZoomReelVision.h"

#include "Platforms/Linux/MeetingPlatformsLinux/ZoomPointFrame.h"
#include "QuorvanEngine/Capture/MeetingReel.h"

namespace quorvan::platform {

engine::ReelRead ZoomReelVision::read(const engine::Bytes& data) {
  const auto image = ZoomPointFrame::image(data);
  if (!image) return {};
  std::vector<engine::GlowNameBox> boxes;
  if (text_) {
    try {
      boxes = text_->boxes(*image);
    } catch (...) {
      boxes.clear();
    }
  }
  engine::ReelRead out;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (i) out.text += '\n';
    out.text += boxes[i].text;
  }
  const auto ys = greenYs(*image);
  if (!ys) return out;
  const std::int64_t height = image->height;
  const std::int64_t band = height < 720 ? 60 : height / 12;
  const auto range = engine::SpeakerBand::dominantBand(*ys, band, 8);
  if (!range) return out;
  std::vector<engine::SpeakerBand::Line> lines;
  lines.reserve(boxes.size());
  for (const auto& box : boxes) lines.push_back({box.text, static_cast<std::int64_t>(box.y) + box.h / 2});
  out.speaker = engine::SpeakerBand::name(*range, lines);
  return out;
}

std::optional<std::vector<std::int64_t>> ZoomReelVision::greenYs(const engine::RgbaBitmap& image) {
  if (image.empty() || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return std::nullopt;
  std::vector<std::int64_t> rows;
  for (int y = 0; y < image.height; y += 3) {
    const auto* row = &image.pixels[static_cast<std::size_t>(y) * image.width * 4];
    for (int x = 0; x < image.width; x += 3) {
      const auto* p = row + static_cast<std::size_t>(x) * 4;
      if (isHighlight(p[0], p[1], p[2])) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

}  // namespace quorvan::platform
