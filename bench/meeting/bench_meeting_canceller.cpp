// The echo canceller as a call runs it: ten seconds of a meeting at 16 kHz (a flite
// voice with its pauses as the far end, its echo 150 ms later at half strength plus a
// little room noise as the microphone) through the capture's frame processor in 10 ms
// chunks. The live canceller is measured beside the pass-through one (the framing and
// the residual echo gate alone; on a headset too, where the gate watches for an echo
// appearing) and beside itself with its suppressor whole (no floor) in the same run; "rtf"
// is wall time per second of audio (goal 0.01) and "erle_db" the echo reduction the
// processor measured (goal 30 dB with the suppressor whole; its floor leaves more of
// the far end, for the transcript's echo check).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingEchoCanceller.h"
#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"

namespace {

using namespace quorvan;

constexpr int rate = 16000;
constexpr double seconds = 10;
constexpr int echoDelayMs = 150;

std::uint32_t le32(const std::vector<char>& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// A flite sentence at 16 kHz (repeated with a pause to fill the span); a voiced stand-in
// with the same on/off rhythm when flite is not installed.
std::vector<float> farVoice() {
  std::vector<float> out;
  const std::string path = "/tmp/quorvan-bench-canceller-" + std::to_string(::getpid()) + ".wav";
  const std::string command =
      "flite -t 'The quarterly numbers are ready. We can review the budget on thursday afternoon.' -o " + path +
      " 2>/dev/null";
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    std::uint32_t fileRate = 0;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
      const std::string id(wav.data() + at, 4);
      const std::uint32_t size = le32(wav, at + 4);
      if (id == "fmt " && at + 16 <= wav.size()) fileRate = le32(wav, at + 12);
      if (id == "data" && fileRate > 0) {
        const std::size_t end = std::min<std::size_t>(wav.size(), at + 8 + size);
        std::vector<float> voice;
        for (std::size_t i = at + 8; i + 1 < end; i += 2)
          voice.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[i]) | wav[i + 1] << 8) / 32768.0f);
        const double step = static_cast<double>(fileRate) / rate;
        for (double t = 0; t < static_cast<double>(voice.size()); t += step) out.push_back(voice[static_cast<std::size_t>(t)]);
        break;
      }
      at += 8 + size + (size & 1);
    }
  }
  if (out.empty()) {
    for (int i = 0; i < rate * 3; ++i) {
      const double t = static_cast<double>(i) / rate;
      const bool talking = std::fmod(t, 1.5) < 1.0;
      out.push_back(talking ? static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) * std::sin(2 * M_PI * 3 * t)) : 0.0f);
    }
  }
  std::vector<float> filled;
  while (filled.size() < static_cast<std::size_t>(seconds * rate)) {
    filled.insert(filled.end(), out.begin(), out.end());
    filled.insert(filled.end(), rate / 2, 0.0f);  // a pause between sentences
  }
  filled.resize(static_cast<std::size_t>(seconds * rate));
  return filled;
}

struct Call {
  std::vector<float> far, mic;
};

const Call& call() {
  static const Call c = [] {
    Call out;
    out.far = farVoice();
    std::mt19937 noise(7);
    std::normal_distribution<float> room(0.0f, 0.001f);
    const std::size_t lag = rate * echoDelayMs / 1000;
    out.mic.resize(out.far.size());
    for (std::size_t i = 0; i < out.mic.size(); ++i) out.mic[i] = (i >= lag ? 0.5f * out.far[i - lag] : 0.0f) + room(noise);
    return out;
  }();
  return c;
}

// The same far end on a headset: the microphone holds the room alone, so the gate finds
// no echo path and spends each frame watching for one to appear (its heaviest work).
const Call& headsetCall() {
  static const Call c = [] {
    Call out;
    out.far = call().far;
    std::mt19937 noise(7);
    std::normal_distribution<float> room(0.0f, 0.001f);
    out.mic.resize(out.far.size());
    for (auto& x : out.mic) x = room(noise);
    return out;
  }();
  return c;
}

void runCall(benchmark::State& state, const std::function<std::shared_ptr<engine::MeetingEchoCanceller>()>& make,
             const Call& c = call()) {
  double erle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto canceller = make();
    engine::MeetingAECProcessor processor(rate, canceller, 5);
    const std::vector<float> empty;
    state.ResumeTiming();
    for (std::size_t at = 0; at + 160 <= c.far.size(); at += 160) {
      const std::vector<float> mic(c.mic.begin() + at, c.mic.begin() + at + 160);
      const std::vector<float> far(c.far.begin() + at, c.far.begin() + at + 160);
      benchmark::DoNotOptimize(processor.ingest(mic, far, {}));
    }
    erle = processor.erleDb();
  }
  state.counters["rtf"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["erle_db"] = erle;
}

void BM_CallThroughPassThrough(benchmark::State& state) {
  runCall(state, [] { return std::make_shared<engine::PassThroughEchoCanceller>(); });
}
BENCHMARK(BM_CallThroughPassThrough)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeadsetCallThroughPassThrough(benchmark::State& state) {
  runCall(state, [] { return std::make_shared<engine::PassThroughEchoCanceller>(); }, headsetCall());
}
BENCHMARK(BM_HeadsetCallThroughPassThrough)->Unit(benchmark::kMillisecond)->UseRealTime();

// The live canceller as a call builds it; floor: the suppressor's floor, where 0 leaves
// the suppressor whole; none keeps the canceller's own.
void runLiveCall(benchmark::State& state, std::optional<double> floor) {
  if (!platform::LiveMeetingEchoCanceller::make()) {
    state.SkipWithError("the live canceller cannot be built here");
    return;
  }
  runCall(state, [floor]() -> std::shared_ptr<engine::MeetingEchoCanceller> {
    auto c = platform::LiveMeetingEchoCanceller::make();
    c->setStreamDelayMs(echoDelayMs);
    if (floor) c->setSuppressionFloor(*floor);
    return c;
  });
}

void BM_CallThroughLiveCanceller(benchmark::State& state) { runLiveCall(state, std::nullopt); }
BENCHMARK(BM_CallThroughLiveCanceller)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the suppressor whole (no floor under it): what the floor costs in time
// and in the echo reduction over the far end alone.
void BM_CallThroughLiveCancellerSuppressorWhole(benchmark::State& state) { runLiveCall(state, 0.0); }
BENCHMARK(BM_CallThroughLiveCancellerSuppressorWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
