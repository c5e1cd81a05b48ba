// The echo-cancellation framing runs for every capture chunk of a meeting: one second
// of 48 kHz audio (100 chunks of 480 samples per stream) through the processor, with
// the pass-through canceller and, when linked, the live one; and the segment WAV
// codec over a one-minute segment.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace {

using namespace quorvan::engine;

void BM_AECProcessorOneSecondAt48k(benchmark::State& state) {
  std::vector<float> chunk(480);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.2f * static_cast<float>(std::sin(0.05 * double(i)));
  MeetingAECProcessor p(48000, std::make_shared<PassThroughEchoCanceller>(), 5);
  for (auto _ : state) {
    for (int c = 0; c < 100; ++c) benchmark::DoNotOptimize(p.ingest(chunk, chunk, {}));
  }
  state.SetLabel("1 s of audio per iteration");
}
BENCHMARK(BM_AECProcessorOneSecondAt48k);

void BM_WavOneMinuteSegment(benchmark::State& state) {
  const std::vector<std::int16_t> samples(960000, 1234);
  for (auto _ : state) {
    const Bytes wav = WavCodec::encode(samples);
    benchmark::DoNotOptimize(WavCodec::durationSeconds(wav));
    benchmark::DoNotOptimize(WavCodec::pcmBytes(wav));
  }
}
BENCHMARK(BM_WavOneMinuteSegment);

}  // namespace
