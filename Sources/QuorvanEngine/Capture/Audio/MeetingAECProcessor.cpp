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
  micResampler_.process(mic.data(), mic.size(), micQ_);
  refResampler_.process(reference.data(), reference.size(), refQ_);

  constexpr auto n = static_cast<std::size_t>(MeetingAEC::frameSamples);
  std::vector<Frame> frames;
  frames.reserve(std::min(micQ_.size(), refQ_.size()) / n);
  // Consumed samples are trimmed once at the end so a backlog is not shifted per frame;
  // the float frames are scratch kept between calls.
  std::size_t micAt = 0, refAt = 0;
  while (micQ_.size() - micAt >= n && refQ_.size() - refAt >= n) {
    micFrame_.assign(micQ_.begin() + micAt, micQ_.begin() + micAt + n);
    refFrame_.assign(refQ_.begin() + refAt, refQ_.begin() + refAt + n);
    micAt += n;
    refAt += n;
    // Each side is converted once and its energy taken in the same pass: the far end's
    // serves its activity, the gate and ERLE alike, and the 16-bit frames go to the
    // canceller as they are.
    Pending p{Frame{{}, {}, {}, micHeld_}, 0, 0, false};
    p.rawEnergy = toInt16(micFrame_, p.frame.micRaw);
    const double referenceEnergy = toInt16(refFrame_, p.frame.reference);
    const bool active = ERLEAccumulator::activeEnergy(referenceEnergy, refFrame_.size());
    const auto step = watchdog_.step(active, MeetingAEC::frameSeconds);
    if (step.log && onDegradeLog) onDegradeLog(*step.log);
    p.passThrough = step.passThrough;
    if (step.passThrough) {
      p.frame.cleaned = p.frame.micRaw;
      p.cleanedEnergy = p.rawEnergy;
    } else {
      canceller_->processInto(refFrame_, micFrame_, p.frame.reference, p.frame.micRaw, cleaned_);
      p.cleanedEnergy = toInt16(cleaned_, p.frame.cleaned);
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
    if (pending_.size() > lookahead_) release(active, referenceEnergy, frames);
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
  std::vector<std::int16_t> out;
  toInt16(samples, out);
  return out;
}

double MeetingAECProcessor::toInt16(const std::vector<float>& samples, std::vector<std::int16_t>& out) {
  const std::size_t n = samples.size();
  out.resize(n);
  const float* in = samples.data();
  std::int16_t* to = out.data();
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = in[i];
    sum += double(x) * double(x);
    to[i] = sampleToInt16(x);
  }
  return sum;
}

}  // namespace quorvan::engine
