// MeetingAEC: the framing constants of meeting echo cancellation. Audio is cleaned in
// 10 ms frames of 160 samples at 16 kHz; delayMs is the stream delay the live
// canceller is built with (the processor itself does not use it).
#pragma once

namespace quorvan::engine {

struct MeetingAEC {
  static constexpr int frameSamples = 160;
  static constexpr double frameSeconds = 0.01;
  static constexpr int delayMs = 60;
};

}  // namespace quorvan::engine
