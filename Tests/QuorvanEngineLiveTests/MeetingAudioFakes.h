// Fakes of the meeting-audio seams for the recorder's and the lane's tests: a source
// the test pushes chunks through by hand (a start can be made to fail), switches,
// grants, a process tree and a segment clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "QuorvanEngine/Capture/Audio/AudioAuthorization.h"
#include "QuorvanEngine/Capture/Audio/MeetingAudioSource.h"
#include "QuorvanEngine/Capture/Audio/MeetingAudioSwitch.h"
#include "QuorvanEngine/Capture/Audio/MeetingProcessTree.h"
#include "QuorvanEngine/Transcribe/SegmentClock.h"
#include "QuorvanEngine/Transcribe/SerialLane.h"

namespace quorvan::live::meetingfakes {

struct InlineLane final : engine::SerialLane {
  std::string label() const override { return "inline"; }
  bool isCurrent() const override { return false; }
  void sync(const std::function<void()>& body) override { body(); }
  void async(std::function<void()> work) override { work(); }
};

// A source the test drives: chunks are pushed by hand; a start can be made to fail.
struct FakeSource final : engine::MeetingAudioSource {
  OnChunk onChunk;
  bool running = false;
  bool failShared = false, failMic = false;
  int starts = 0, sharedStarts = 0;
  std::vector<std::int32_t> lastPids;
  double start(const std::vector<std::int32_t>& pids, OnChunk c) override {
    ++starts;
    if (failShared) throw std::runtime_error("monitor stream gone");
    ++sharedStarts;
    lastPids = pids;
    onChunk = std::move(c);
    running = true;
    return 16000;
  }
  double startMicOnly(OnChunk c) override {
    ++starts;
    if (failMic) throw std::runtime_error("no default source");
    onChunk = std::move(c);
    running = true;
    return 16000;
  }
  void stop() override {
    running = false;
    onChunk = nullptr;
  }
  // One second of audio: a mic tone, and a far end that is either silence or a tone,
  // in the 7-ms blocks (112 samples) the sound server hands on, the last one shorter.
  void second(bool farActive = true) {
    ASSERT_TRUE(running);
    constexpr std::size_t block = 112;
    for (std::size_t at = 0; at < 16000; at += block) {
      const std::size_t n = std::min<std::size_t>(block, 16000 - at);
      std::vector<float> mic(n, 0.2f), far(n, farActive ? 0.3f : 0.0f);
      onChunk(mic, far);
    }
  }
};

struct Gate final : engine::MeetingAudioGate {
  std::atomic<bool> on{true};
  bool meetingAudioEnabled() const override { return on; }
};
struct Auth final : engine::AudioAuthorization {
  bool mic = true, system = true;
  bool micAuthorized() const override { return mic; }
  bool systemAudioAuthorized() const override { return system; }
};
struct Tree final : engine::MeetingProcessTree {
  std::vector<std::int32_t> ids{4242};
  std::vector<std::int32_t> pids(const std::string&) const override { return ids; }
};
struct Clock final : engine::SegmentClock {
  double t = 1000;
  engine::AnchorStamp stamp() override { return {t, t - 900}; }
};

}  // namespace quorvan::live::meetingfakes
