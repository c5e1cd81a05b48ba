// The capture's side of the call path makes the same chunks and the same canceller
// frames whatever way its work is done: the pairer with flat queues and buffers kept
// between calls is held to the pairer as it was written with deques and a chunk made
// per call (kept below as the reference), over deliveries of every shape; the live
// canceller fed the frame processor's 16-bit frames cleans exactly as when it converts
// the float frames itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Platforms/Linux/MeetingAudioLinux/ChunkPairer.h"
#include "Platforms/Linux/MeetingAudioLinux/EchoDelayEstimator.h"
#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingEchoCanceller.h"
#include "Platforms/Linux/MeetingAudioLinux/LivePulseMeetingCapture.h"
#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"

namespace quorvan::platform {
namespace {

class ReferencePairer {
 public:
  ReferencePairer(std::size_t maxBacklog, std::size_t target, std::size_t window, std::size_t maxWait)
      : maxBacklog_(maxBacklog), target_(target), window_(window), maxWait_(maxWait) {}
  void addFar(std::uint32_t s) { far_[s]; }
  void removeFar(std::uint32_t s) { far_.erase(s); }
  void pushFar(std::uint32_t stream, const float* samples, std::size_t n) {
    auto it = far_.find(stream);
    if (it == far_.end()) return;
    auto& q = it->second.q;
    q.insert(q.end(), samples, samples + n);
    if (q.size() > maxBacklog_) {
      const std::size_t excess = q.size() - maxBacklog_;
      q.erase(q.begin(), q.begin() + long(excess));
      dropped_ += excess;
    }
  }
  ChunkPairer::Chunk pushMic(const float* samples, std::size_t n) {
    mic_.insert(mic_.end(), samples, samples + n);
    std::size_t ready = mic_.size();
    for (const auto& [id, f] : far_) ready = std::min(ready, f.q.size());
    if (mic_.size() > maxWait_) ready = std::max(ready, mic_.size() - maxWait_);
    ChunkPairer::Chunk c;
    if (ready == 0) return c;
    c.mic.assign(mic_.begin(), mic_.begin() + long(ready));
    mic_.erase(mic_.begin(), mic_.begin() + long(ready));
    c.reference.assign(ready, 0.0f);
    windowFill_ += ready;
    const bool windowDone = windowFill_ >= window_;
    for (auto& [id, f] : far_) {
      auto& q = f.q;
      const std::size_t take = std::min(ready, q.size());
      for (std::size_t i = 0; i < take; ++i) c.reference[i] += q[i];
      q.erase(q.begin(), q.begin() + long(take));
      padded_ += ready - take;
      f.lowest = std::min(f.lowest, q.size());
      if (windowDone) {
        if (f.lowest != SIZE_MAX && f.lowest > target_ && q.size() > target_) {
          const std::size_t cut = std::min(f.lowest, q.size()) - target_;
          q.erase(q.begin(), q.begin() + long(cut));
          dropped_ += cut;
        }
        f.lowest = SIZE_MAX;
      }
    }
    if (windowDone) windowFill_ = 0;
    for (float& x : c.reference) x = std::clamp(x, -1.0f, 1.0f);
    return c;
  }
  std::size_t backlogSamples() const {
    std::size_t most = 0;
    for (const auto& [id, f] : far_) most = std::max(most, f.q.size());
    return most;
  }
  std::size_t waitingSamples() const { return mic_.size(); }
  std::uint64_t droppedFar() const { return dropped_; }
  std::uint64_t paddedFar() const { return padded_; }

 private:
  struct Far {
    std::deque<float> q;
    std::size_t lowest = SIZE_MAX;
  };
  const std::size_t maxBacklog_, target_, window_, maxWait_;
  std::deque<float> mic_;
  std::size_t windowFill_ = 0;
  std::map<std::uint32_t, Far> far_;
  std::uint64_t dropped_ = 0, padded_ = 0;
};

// Deliveries as a sound server makes them: each side in blocks of its own size, with
// its own jitter (a block now and then held back and sent with the next), a far end
// that starts late or ahead, a second far-end stream that joins and leaves, and a far
// end that stops for longer than the microphone may wait.
struct Deliveries {
  const char* name;
  std::size_t micBlock, farBlock;
  std::size_t farHeadStart;  // far-end samples before the first microphone block
  std::size_t farStartsAfter;  // microphone blocks before the far end's first
  bool jitter;
  bool secondStream;
  std::size_t farPauseAt, farPauseBlocks;  // microphone blocks: the far end stops, for how long
};

TEST(CaptureDeliveryPath, ThePairerMakesTheChunksItMadeBefore) {
  // The live capture's bounds.
  const std::size_t maxBacklog = LivePulseMeetingCapture::maxBacklogSamples,
                    target = LivePulseMeetingCapture::targetBacklogSamples,
                    window = LivePulseMeetingCapture::backlogWindowSamples, maxWait = LivePulseMeetingCapture::maxWaitSamples;
  const std::vector<Deliveries> cases = {
      {"both in step, 10 ms", 160, 160, 0, 0, false, false, 0, 0},
      {"the microphone in 90 ms fragments, the far end in 30 ms", 1440, 480, 0, 0, true, false, 0, 0},
      {"tiny odd blocks", 37, 53, 0, 0, true, true, 0, 0},
      {"a late microphone: a standing backlog cut to its target", 160, 160, 6000, 0, false, false, 0, 0},
      {"a backlog at its target is left alone", 160, 160, target, 0, false, false, 0, 0},
      {"one sample over the target is cut", 160, 160, target + 1 + 160, 0, false, false, 0, 0},
      {"a far end past its cap loses its oldest", 160, 4000, maxBacklog, 0, false, false, 0, 0},
      {"a late far end within the wait", 320, 320, 0, maxWait / 320, false, false, 0, 0},
      {"a late far end one block past the wait", 320, 320, 0, maxWait / 320 + 1, false, false, 0, 0},
      {"a far end that stops, then comes back", 441, 441, 0, 0, true, true, 40, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReferencePairer before(maxBacklog, target, window, maxWait);
    ChunkPairer after(maxBacklog, target, window, maxWait);
    before.addFar(1), after.addFar(1);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> voice(-1.2f, 1.2f);  // a little past full scale too
    auto block = [&](std::size_t n) {
      std::vector<float> v(n);
      for (auto& x : v) x = voice(rng);
      return v;
    };
    auto far = [&](std::uint32_t stream, const std::vector<float>& v) {
      before.pushFar(stream, v.data(), v.size());
      after.pushFar(stream, v.data(), v.size());
    };
    if (c.farHeadStart) far(1, block(c.farHeadStart));
    std::size_t farDue = 0, chunks = 0;
    std::vector<float> heldBack;
    for (std::size_t i = 0; i < 400; ++i) {
      if (c.secondStream && i == 50) before.addFar(2), after.addFar(2);
      if (c.secondStream && i == 250) before.removeFar(2), after.removeFar(2);
      const bool paused = c.farPauseBlocks && i >= c.farPauseAt && i < c.farPauseAt + c.farPauseBlocks;
      // The far end keeps the microphone's pace in samples, in blocks of its own.
      farDue += c.micBlock;
      while (i >= c.farStartsAfter && farDue >= c.farBlock) {
        farDue -= c.farBlock;
        if (paused) continue;
        auto v = block(c.farBlock);
        if (c.jitter && rng() % 4 == 0) {  // held back, sent with the next
          heldBack.insert(heldBack.end(), v.begin(), v.end());
          continue;
        }
        heldBack.insert(heldBack.end(), v.begin(), v.end());
        far(1, heldBack);
        heldBack.clear();
        if (c.secondStream) far(2, block(c.farBlock));
      }
      const auto mic = block(c.micBlock);
      const auto want = before.pushMic(mic.data(), mic.size());
      const auto& got = after.pushMic(mic.data(), mic.size());
      ASSERT_EQ(got.mic, want.mic) << "block " << i;
      ASSERT_EQ(got.reference, want.reference) << "block " << i;
      chunks += !want.mic.empty();
      ASSERT_EQ(after.backlogSamples(), before.backlogSamples()) << "block " << i;
      ASSERT_EQ(after.waitingSamples(), before.waitingSamples()) << "block " << i;
    }
    EXPECT_GT(chunks, 100u);
    EXPECT_EQ(after.droppedFar(), before.droppedFar());
    EXPECT_EQ(after.paddedFar(), before.paddedFar());
  }
}

TEST(CaptureDeliveryPath, TheCancellerCleansTheProcessorsSixteenBitFramesAsItsOwn) {
  auto own = LiveMeetingEchoCanceller::make(), handed = LiveMeetingEchoCanceller::make();
  ASSERT_TRUE(own && handed);
  own->setStreamDelayMs(80), handed->setStreamDelayMs(80);
  // A far end with pauses, its echo 80 ms later, and the user now and then.
  constexpr std::size_t n = engine::MeetingAEC::frameSamples;
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0, 0.01f);
  std::vector<float> farHistory(16000, 0.0f);
  std::vector<float> cleaned;
  std::size_t differing = 0, frames = 0;
  for (std::size_t f = 0; f < 600; ++f) {
    std::vector<float> far(n), mic(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(f * n + i) / 16000;
      far[i] = std::fmod(t, 1.5) < 0.9 ? float(0.5 * std::sin(2 * M_PI * 200 * t) * std::sin(2 * M_PI * 3 * t)) + noise(rng) : 0.0f;
      farHistory.push_back(far[i]);
      const float echo = farHistory[farHistory.size() - 1 - 1280];
      const float near = std::fmod(t, 4.0) > 3.2 ? float(0.3 * std::sin(2 * M_PI * 330 * t)) : 0.0f;
      mic[i] = 0.7f * echo + near + 0.1f * noise(rng);
    }
    const auto want = own->process(far, mic);
    handed->processInto(far, mic, engine::MeetingAECProcessor::toInt16(far), engine::MeetingAECProcessor::toInt16(mic),
                        cleaned);
    ASSERT_EQ(cleaned, want) << "frame " << f;
    differing += want != mic;
    ++frames;
  }
  EXPECT_GT(differing, frames / 2) << "the canceller cleaned, not only passed through";
  EXPECT_EQ(handed->echoDelayMs(), own->echoDelayMs());
}

// The delay estimator sums each 2 ms block as its samples come: however the frames are
// cut (a block split across calls, one sample at a time, blocks on their edges or one
// past), every reading is the one whole blocks give, and the echo is found.
TEST(CaptureDeliveryPath, TheDelayReadingsDoNotDependOnHowTheSamplesAreCut) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0, 0.003f);
  const std::size_t total = 16000 * 6, echoAt = 1600;  // 100 ms
  std::vector<float> far(total), mic(total);
  for (std::size_t i = 0; i < total; ++i) {
    const double t = double(i) / 16000;
    far[i] = float((std::fmod(t, 0.9) < 0.5 ? 0.4 : 0.02) * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 4.5 * t)));
    mic[i] = (i >= echoAt ? 0.6f * far[i - echoAt] : 0.0f) + noise(rng);
  }
  using Readings = std::vector<std::optional<std::pair<int, double>>>;
  auto readings = [&](std::size_t piece) {
    EchoDelayEstimator e(16000, LiveMeetingEchoCanceller::maxDelayMs);
    Readings out;
    for (std::size_t at = 0; at < total; at += piece) {
      const std::size_t n = std::min(piece, total - at);
      e.add(std::vector<float>(far.begin() + long(at), far.begin() + long(at + n)),
            std::vector<float>(mic.begin() + long(at), mic.begin() + long(at + n)));
      if ((at + n) / 1600 > at / 1600) out.push_back(e.lastReading());  // a reading comes every 0.1 s
    }
    out.push_back(e.lastReading());
    out.push_back(e.delayMs() ? std::optional<std::pair<int, double>>({*e.delayMs(), 0}) : std::nullopt);
    return out;
  };
  const Readings whole = readings(EchoDelayEstimator::blockSamples);
  ASSERT_TRUE(whole.back().has_value());
  EXPECT_NEAR(whole.back()->first, 100, 4);
  for (std::size_t piece : {std::size_t(1), std::size_t(31), std::size_t(33), std::size_t(160), std::size_t(1600)}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(readings(piece), whole);
  }
}

}  // namespace
}  // namespace quorvan::platform
