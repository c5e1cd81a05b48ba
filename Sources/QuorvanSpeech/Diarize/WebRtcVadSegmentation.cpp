#include "QuorvanSpeech/Diarize/WebRtcVadSegmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

// The detector's C entry points, exported by libwebrtc_audio_processing 0.3 but not
// among its installed headers (Debian 12's build; the signatures are its own).
extern "C" {
void* WebRtcVad_Create(void);
void WebRtcVad_Free(void* handle);
int WebRtcVad_Init(void* handle);
int WebRtcVad_set_mode(void* handle, int mode);
int WebRtcVad_Process(void* handle, int fs, const std::int16_t* audio_frame, std::size_t frame_length);
}

namespace quorvan::speech {

namespace {
constexpr std::size_t frame10ms = 160;
constexpr double modelFrameSamples = SegmentationModel::frameSeconds * 16000.0;  // 270
constexpr float energyFloor = 3e-4f;  // RMS about -70 dBFS
}  // namespace

WebRtcVadSegmentation::WebRtcVadSegmentation(int mode) : vad_(WebRtcVad_Create()), mode_(std::clamp(mode, 0, 3)) {
  if (!vad_) throw std::bad_alloc();
}

WebRtcVadSegmentation::~WebRtcVadSegmentation() { WebRtcVad_Free(vad_); }

std::vector<float> WebRtcVadSegmentation::predict(const float* audio) {
  WebRtcVad_Init(vad_);
  WebRtcVad_set_mode(vad_, mode_);
  const std::size_t n10 = inputSamples / frame10ms;
  std::vector<float> voiced(n10, 0.0f);
  std::int16_t pcm[frame10ms];
  for (std::size_t f = 0; f < n10; ++f) {
    double energy = 0;
    for (std::size_t i = 0; i < frame10ms; ++i) {
      const float x = audio[f * frame10ms + i];
      energy += double(x) * x;
      pcm[i] = static_cast<std::int16_t>(std::lrint(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
    }
    const bool loud = std::sqrt(energy / frame10ms) >= energyFloor;
    const int v = WebRtcVad_Process(vad_, 16000, pcm, frame10ms);
    voiced[f] = (loud && v == 1) ? 1.0f : 0.0f;
  }
  const std::size_t n = frames();
  std::vector<float> scores(n * classes, 0.0f);
  for (std::size_t k = 0; k < n; ++k) {
    const double a = k * modelFrameSamples, b = a + modelFrameSamples;
    double share = 0;
    for (auto f = static_cast<std::size_t>(a / frame10ms); f < n10 && f * frame10ms < b; ++f) {
      const double lo = std::max(a, double(f * frame10ms)), hi = std::min(b, double((f + 1) * frame10ms));
      if (hi > lo) share += voiced[f] * (hi - lo);
    }
    const float p = static_cast<float>(share / modelFrameSamples);
    scores[k * classes + 0] = 1.0f - p;
    scores[k * classes + 1] = p;
  }
  return scores;
}

}  // namespace quorvan::speech
