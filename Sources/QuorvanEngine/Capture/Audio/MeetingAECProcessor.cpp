#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"

#include <algorithm>
#include <cmath>

#include "QuorvanEngine/Capture/Audio/MeetingAEC.h"

namespace quorvan::engine {

MeetingAECProcessor::MeetingAECProcessor(double nativeRate, std::shared_ptr<MeetingEchoCanceller> canceller,
                                         double deadWindowSeconds, int lookaheadFrames)
    : canceller_(std::move(canceller)),
      nativeRate_(nativeRate),
      lookahead_(static_cast<std::size_t>(std::max(0, lookaheadFrames))),
      micResampler_(nativeRate),
      refResampler_(nativeRate),
      watchdog_(deadWindowSeconds) {}

void MeetingAECProcessor::release(bool referenceActive, double referenceEnergy, std::vector<Frame>& out) {
  Pending p = std::move(pending_.front());
  pending_.pop_front();
  const auto verdict = gate_.judge(referenceActive, referenceEnergy, p.rawEnergy, p.cleanedEnergy);
  // The echo reduction is the far end's alone: frames the user spoke in count not.
  erle_.addEnergies(p.rawEnergy, p.cleanedEnergy, !p.passThrough && verdict.farOnly);
  if (verdict.raw) {
    p.frame.cleaned = p.frame.micRaw;
  } else if (verdict.mute) {
    std::fill(p.frame.cleaned.begin(), p.frame.cleaned.end(), std::int16_t{0});
  } else if (verdict.gain < 1) {
    for (auto& x : p.frame.cleaned) x = static_cast<std::int16_t>(std::lround(double(x) * verdict.gain));
  }
  out.push_back(std::move(p.frame));
}

std::vector<MeetingAECProcessor::Frame> MeetingAECProcessor::flush() {
  std::vector<Frame> out;
  while (!pending_.empty()) release(false, 0, out);
  return out;
}

std::vector<MeetingAECProcessor::Frame> MeetingAECProcessor::ingest(
    const std::vector<float>& mic, const std::vector<float>& reference,
    const std::function<void(const std::string&)>& onDegradeLog) {
  const auto m = micResampler_.process(mic);
  micQ_.insert(micQ_.end(), m.begin(), m.end());
  const auto r = refResampler_.process(reference);
  refQ_.insert(refQ_.end(), r.begin(), r.end());

  constexpr auto n = static_cast<std::size_t>(MeetingAEC::frameSamples);
  std::vector<Frame> frames;
  frames.reserve(std::min(micQ_.size(), refQ_.size()) / n);
  // Consumed samples are trimmed once at the end so a backlog is not shifted per frame;
  // the two float frames are scratch kept between calls.
  std::size_t micAt = 0, refAt = 0;
  while (micQ_.size() - micAt >= n && refQ_.size() - refAt >= n) {
    micFrame_.assign(micQ_.begin() + micAt, micQ_.begin() + micAt + n);
    refFrame_.assign(refQ_.begin() + refAt, refQ_.begin() + refAt + n);
    micAt += n;
    refAt += n;
    const bool active = ERLEAccumulator::referenceActive(refFrame_);
    const auto step = watchdog_.step(active, MeetingAEC::frameSeconds);
    if (step.log && onDegradeLog) onDegradeLog(*step.log);
    Pending p{Frame{toInt16(micFrame_), {}, toInt16(refFrame_), micHeld_}, ERLEAccumulator::energy(micFrame_), 0,
              step.passThrough};
    if (step.passThrough) {
      p.frame.cleaned = p.frame.micRaw;
      p.cleanedEnergy = p.rawEnergy;
    } else {
      const std::vector<float> cleaned = canceller_->process(refFrame_, micFrame_);
      p.cleanedEnergy = ERLEAccumulator::energy(cleaned);
      p.frame.cleaned = toInt16(cleaned);
    }
    pending_.push_back(std::move(p));
    // A frame is judged once the reference lookahead_ frames past it is known: a
    // microphone stream that runs a little ahead of the far end's still has the far
    // end's onset in view.
    // The gate looks for the echo's source where the canceller has found it.
    const auto delay = canceller_->echoDelayMs();
    gate_.setEchoFramesBack(delay ? std::optional<int>(int(pending_.size()) - 1 +
                                                       int(std::lround(*delay / (1000 * MeetingAEC::frameSeconds))))
                                  : std::nullopt);
    if (pending_.size() > lookahead_) release(active, ERLEAccumulator::energy(refFrame_), frames);
  }
  micQ_.erase(micQ_.begin(), micQ_.begin() + static_cast<std::ptrdiff_t>(micAt));
  refQ_.erase(refQ_.begin(), refQ_.begin() + static_cast<std::ptrdiff_t>(refAt));
  return frames;
}

void MeetingAECProcessor::discardPartialFrameResidue() {
  micQ_.clear();
  refQ_.clear();
  micResampler_ = LinearResampler(nativeRate_);
  refResampler_ = LinearResampler(nativeRate_);
}

std::vector<std::int16_t> MeetingAECProcessor::toInt16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = sampleToInt16(samples[i]);
  return out;
}

}  // namespace quorvan::engine
