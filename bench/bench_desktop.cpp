// The cost of one capture beat's image work on a 1920x1080 page of text: with an
// unchanged screen the frame delta finds the same frame and text recognition is not
// run; with a changed screen the page is read again. Also the size of one encoded
// frame. Run with OMP_THREAD_LIMIT=1, as the daemon runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "DesktopLinuxTests/TextRaster.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "Platforms/Linux/DesktopLinux/LiveOCR.h"
#include "Platforms/Linux/DesktopLinux/LiveThumbnail.h"

namespace {

using namespace quorvan::platform;

std::vector<std::string> pageLines(int variant) {
  std::vector<std::string> lines;
  for (int i = 0; i < 24; ++i)
    lines.push_back("Item " + std::to_string(i + variant) + ": review the storage migration plan with the team");
  return lines;
}

const Bytes& frame(int variant) {
  static const Bytes a = *ImageCodec::encodeFrame(testing::drawPage(1920, 1080, pageLines(0), 24).image, 0.15, 72);
  static const Bytes b = *ImageCodec::encodeFrame(testing::drawPage(1920, 1080, pageLines(7), 24).image, 0.15, 72);
  return variant == 0 ? a : b;
}

void beat(benchmark::State& state, bool changed) {
  LiveOCR ocr(1600, 30.0);
  const Bytes& previous = frame(0);
  const Bytes& current = frame(changed ? 1 : 0);
  std::size_t lines = 0;
  for (auto _ : state) {
    if (LiveFrameDelta::identity(previous, current) > 0) lines = ocr.read(current).size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_DesktopBeatUnchangedScreen(benchmark::State& state) { beat(state, false); }
void BM_DesktopBeatChangedScreen(benchmark::State& state) { beat(state, true); }
BENCHMARK(BM_DesktopBeatUnchangedScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopBeatChangedScreen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DesktopEncodeFrame1080p(benchmark::State& state) {
  auto page = testing::drawPage(1920, 1080, pageLines(0), 24).image;
  std::size_t size = 0;
  for (auto _ : state) size = ImageCodec::encodeFrame(page, 0.15, 72)->size();
  state.counters["frame_bytes"] = static_cast<double>(size);
  state.counters["png_bytes"] = static_cast<double>(ImageCodec::encodePNG(page, 72)->size());
}
BENCHMARK(BM_DesktopEncodeFrame1080p)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
