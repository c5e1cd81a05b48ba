// ZoomPointFrame: decodes a meeting frame (PNG or HEIC, as the reel stores them) into
// a working bitmap, scaled from pixels to points by the resolution the capture wrote
// into the file: a 144-dpi frame comes back at half its pixel size. Both Zoom frame
// readers see frames at this size, so the distances in their rules are in points.
// Pure functions; never throw (an unreadable frame is none).
#pragma once

#include <optional>

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanEngine/MeetingPlatform/FrameBitmap.h"

namespace quorvan::platform::ZoomPointFrame {

// The frame at its size in points.
std::optional<engine::RgbaBitmap> image(const engine::Bytes& data);

// The frame with its longest side at most `maxDim` pixels (the full frame when
// `maxDim` is 0 or less; a smaller frame is never enlarged), with its size in points.
std::optional<engine::GlowBitmap> decode(const engine::Bytes& data, int maxDim);
// The same from the pixels a frame was encoded from, with the resolution written into
// it: what decode gives for that frame, without decoding it.
std::optional<engine::GlowBitmap> working(const RgbImage& image, double dpi, int maxDim);

}  // namespace quorvan::platform::ZoomPointFrame
