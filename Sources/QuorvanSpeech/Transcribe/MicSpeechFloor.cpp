#include "QuorvanSpeech/Transcribe/MicSpeechFloor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/DirazModels.h"
#include "QuorvanSpeech/Diarize/VadProcessor.h"
#include "QuorvanSpeech/Tool/Wire.h"

namespace quorvan::speech {

namespace {

std::optional<double> cNumber(const std::string& s) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return std::nullopt;
  double v = 0;
  const char* first = s.data();
  if (*first == '+') ++first;  // strtod takes a leading plus; from_chars does not
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void warn(const std::string& message) { Wire::writeAll(2, "quorvan-transcribe: " + message + "\n"); }

}  // namespace

std::optional<MicFloorArgs> parseMicFloor(const std::vector<std::string>& args) {
  const auto it = std::find(args.begin(), args.end(), "--mic-floor");
  if (it == args.end() || args.end() - it < 4) return std::nullopt;
  const auto a = cNumber(*(it + 1)), b = cNumber(*(it + 2)), c = cNumber(*(it + 3));
  if (!a || !b || !c) return std::nullopt;
  return MicFloorArgs{*a, *b, *c};
}

double MicSpeechFloor::speechOverlap(double s, double e, const Spans& spans) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (s < e) {
    if (e == inf) return inf;
    double sum = 0;
    for (const auto& [a, b] : spans) sum += std::max(0.0, std::min(b, e) - std::max(a, s));
    return sum;
  }
  for (const auto& [a, b] : spans)
    if (a <= s && s <= b) return inf;
  return 0;
}

bool MicSpeechFloor::keep(double s, double e, const Spans& spans, double minSpeech) {
  return minSpeech <= speechOverlap(s, e, spans);
}

FloorResult applyMicFloor(const std::vector<std::string>& args, const std::string& wavPath,
                          const std::vector<TimedRow>& rows) {
  FloorResult out;
  auto passAll = [&] {
    out.rows.clear();
    for (const auto& r : rows) out.rows.push_back(reportRow(r));
    out.droppedSeconds.reset();
    return out;
  };
  const auto floor = parseMicFloor(args);
  if (!floor) {
    if (std::find(args.begin(), args.end(), "--mic-floor") != args.end())
      warn("--mic-floor present but unparseable (need: --mic-floor <minSpeech> <vadOn> <vadOff>) \u2014 floor OFF, "
           "passing all rows");
    return passAll();
  }
  const std::string folder = DirazModels::directory(args);
  const auto models = DirazModels::resolve(folder);
  VadProcessor vad;
  vad.minDurationOn = floor->vadOn;
  vad.minDurationOff = floor->vadOff;
  if (!models || !vad.loadModel(models->segmentation)) {
    warn("mic floor requested but VAD model absent at " + folder + " \u2014 passing all rows");
    return passAll();
  }
  Spans spans;
  try {
    for (const auto& s : vad.processFileThrowing(wavPath)) spans.push_back({s.start, s.end});
  } catch (const std::exception& e) {
    warn(std::string("VAD failed \u2014 floor open, passing all rows: ") + e.what());
    return passAll();
  }
  double dropped = 0;
  for (const auto& r : rows) {
    const double overlap = MicSpeechFloor::speechOverlap(r.offset, r.end, spans);
    if (overlap >= floor->minSpeech) {
      out.rows.push_back(reportRow(r));
    } else {
      dropped += std::max(0.0, r.end - r.offset);
    }
  }
  out.droppedSeconds = dropped;
  return out;
}

}  // namespace quorvan::speech
