// IdleTranscribeDrain: one drain tick takes at most one ready segment from the queue
// and runs one transcription pass on it, then re-queues it as the result asks (a
// model-not-ready run promptly and ungated, a failure with the store's attempt count);
// verified and skipped segments leave the queue. No lock of its own: it runs only
// through the TranscribeWorkLane.
#pragma once

#include <functional>
#include <optional>

#include "QuorvanEngine/Transcribe/MachineMood.h"
#include "QuorvanEngine/Transcribe/PassResult.h"
#include "QuorvanEngine/Transcribe/SegmentKey.h"
#include "QuorvanEngine/Transcribe/TranscribeQueue.h"

namespace quorvan::engine {

// What a drain tick runs: TranscribePass::run in the daemon, a fake in tests.
using TranscribePassRun = std::function<PassResult(const SegmentKey&)>;

class IdleTranscribeDrain final {
 public:
  IdleTranscribeDrain(TranscribeQueue& queue, TranscribePassRun pass, MachineMood mood, std::function<double()> now,
                      std::function<void()> willRun)
      : queue_(queue), pass_(std::move(pass)), mood_(std::move(mood)), now_(std::move(now)), willRun_(std::move(willRun)) {}

  std::optional<PassResult> tick();

 private:
  TranscribeQueue& queue_;
  TranscribePassRun pass_;
  MachineMood mood_;
  std::function<double()> now_;
  std::function<void()> willRun_;
};

}  // namespace quorvan::engine
