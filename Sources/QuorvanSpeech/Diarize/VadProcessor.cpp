#include "QuorvanSpeech/Diarize/VadProcessor.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/WebRtcVadSegmentation.h"

namespace quorvan::speech {

namespace {
constexpr std::size_t pieceSamples = SegmentationModel::inputSamples;
constexpr std::size_t batchPieces = 6;  // a minute of audio read at a time
}  // namespace

bool VadProcessor::loadModel(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return false;
  const auto backend = doc.find("backend");
  if (backend == doc.end() || !backend->is_string() || backend->get<std::string>() != "webrtc-vad") return false;
  int mode = 2;
  if (const auto m = doc.find("mode"); m != doc.end()) {
    if (!m->is_number_integer()) return false;
    mode = m->get<int>();
  }
  model_ = std::make_unique<WebRtcVadSegmentation>(mode);
  return true;
}

void VadProcessor::useBuiltIn() { model_ = std::make_unique<WebRtcVadSegmentation>(); }

std::vector<VADSegment> VadProcessor::powerset(const std::vector<float>& scores, std::size_t frames, double offset) {
  constexpr std::size_t c = SegmentationModel::classes;
  std::vector<VADSegment> out;
  bool inSpeech = false;
  double start = 0;
  for (std::size_t k = 0; k < frames; ++k) {
    std::size_t best = 0;
    for (std::size_t j = 1; j < c; ++j)
      if (scores[k * c + j] > scores[k * c + best]) best = j;
    const bool speech = best != 0;  // every class but "no speaker" holds a speaker
    const double t = offset + double(k) * SegmentationModel::frameSeconds;
    if (speech && !inSpeech) {
      start = t;
      inSpeech = true;
    } else if (!speech && inSpeech) {
      out.push_back({start, t});
      inSpeech = false;
    }
  }
  if (inSpeech) out.push_back({start, offset + double(frames) * SegmentationModel::frameSeconds});
  return out;
}

std::vector<VADSegment> VadProcessor::mergeSegments(std::vector<VADSegment> segments) const {
  if (segments.empty()) return {};
  std::stable_sort(segments.begin(), segments.end(),
                   [](const VADSegment& a, const VADSegment& b) { return a.start < b.start; });
  std::vector<VADSegment> merged;
  VADSegment cur = segments.front();
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    if (next.start - cur.end <= minDurationOff) {
      cur = {cur.start, std::max(cur.end, next.end)};
    } else {
      merged.push_back(cur);
      cur = next;
    }
  }
  merged.push_back(cur);
  std::vector<VADSegment> kept;
  for (const auto& s : merged)
    if (s.end - s.start >= minDurationOn) kept.push_back(s);
  return kept;
}

std::vector<VADSegment> VadProcessor::piece(const float* samples, std::size_t count, double offset) {
  std::vector<float> input(pieceSamples, 0.0f);
  std::copy(samples, samples + std::min(count, pieceSamples), input.begin());
  const auto scores = model_->predict(input.data());
  const std::size_t frames = std::min(model_->frames(), scores.size() / SegmentationModel::classes);
  return powerset(scores, frames, offset);
}

std::vector<VADSegment> VadProcessor::processSamples(const float* samples, std::int64_t count) {
  if (!model_) throw VADModelNotLoaded();
  if (count <= 0) return {};
  std::vector<VADSegment> all;
  for (std::size_t at = 0; at < std::size_t(count); at += pieceSamples) {
    const auto segs = piece(samples + at, std::min(pieceSamples, std::size_t(count) - at), double(at) / 16000.0);
    all.insert(all.end(), segs.begin(), segs.end());
  }
  return mergeSegments(std::move(all));
}

std::vector<VADSegment> VadProcessor::processFileThrowing(const std::string& path) {
  if (!model_) throw VADModelNotLoaded();
  const WavFile wav(path);
  return processWav(wav);
}

std::vector<VADSegment> VadProcessor::processWav(const WavFile& wav) {
  if (!model_) throw VADModelNotLoaded();
  std::vector<VADSegment> all;
  const std::uint64_t total = wav.sampleCount();
  // One batch of pieces in memory at a time.
  for (std::uint64_t at = 0; at < total; at += pieceSamples * batchPieces) {
    const auto batch = wav.read(at, pieceSamples * batchPieces);
    if (batch.empty()) break;
    for (std::size_t p = 0; p < batch.size(); p += pieceSamples) {
      const auto segs = piece(batch.data() + p, std::min(pieceSamples, batch.size() - p), double(at + p) / 16000.0);
      all.insert(all.end(), segs.begin(), segs.end());
    }
    if (batch.size() < pieceSamples * batchPieces) break;
  }
  return mergeSegments(std::move(all));
}

}  // namespace quorvan::speech
