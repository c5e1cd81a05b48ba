#include "QuorvanSpeech/Diarize/DirazDiarizer.h"

#include "QuorvanSpeech/Diarize/Embeddings.h"
#include "QuorvanSpeech/Diarize/Fbank.h"
#include "QuorvanSpeech/Diarize/VadProcessor.h"

namespace quorvan::speech::DirazDiarizer {

namespace {
constexpr std::size_t featureBlock = 1024;  // windows per feature extraction
}  // namespace

std::vector<std::int64_t> stretchesOf(const std::vector<Span>& windows) {
  std::vector<std::int64_t> out;
  std::int64_t id = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i > 0 && windows[i].first >= windows[i - 1].second) ++id;
    out.push_back(id);
  }
  return out;
}

CommonClustering clustering() {
  CommonClustering c;
  c.kind = CommonClustering::Kind::voiceSplit;
  c.clusterLine = 10;
  c.minClusterSize = 4;
  c.merCos = std::nullopt;  // the split decides how many voices there are
  c.spectral = SpectralCluster{1, 15, 6, 0.012};
  return c;
}

std::vector<BucketSpan> diarize(const std::string& wavPath, const DirazModels& models, std::uint64_t seed,
                                const Params& params) {
  VadProcessor vad;
  vad.minDurationOn = params.minDurationOn;
  vad.minDurationOff = params.minDurationOff;
  if (!vad.loadModel(models.segmentation)) throw DiarizeFailure("vadLoadFailed");
  std::vector<Span> speech;
  for (const auto& s : vad.processFileThrowing(wavPath)) speech.push_back({s.start, s.end});
  if (speech.empty()) return {};
  const auto windows = Pipeline::generateSubsegments(speech, params.subsegDur, params.subsegShift);
  if (windows.empty()) return {};
  // Features and embeddings a block of windows at a time: a window's embedding
  // depends on its own frames only, and a 2-hour meeting's frames (half a gigabyte)
  // never need to be in memory together.
  Embeddings model(models.embedding, 80);
  const Fbank fbank;
  std::vector<float> rows;
  rows.reserve(windows.size() * EmbeddingModel::dim);
  for (std::size_t from = 0; from < windows.size(); from += featureBlock) {
    const std::vector<Span> block(windows.begin() + std::ptrdiff_t(from),
                                  windows.begin() + std::ptrdiff_t(std::min(windows.size(), from + featureBlock)));
    const FbankResult features = fbank.extract(wavPath, block);
    if (features.flat.empty()) throw Error("filterbank features could not be read from " + wavPath);
    const Matrix part = model.run(features);
    rows.insert(rows.end(), part.data.begin(), part.data.end());
  }
  const Matrix embeddings(std::int64_t(windows.size()), std::int64_t(EmbeddingModel::dim), std::move(rows));
  const auto labels = clustering()(embeddings, stretchesOf(windows), seed);
  const auto segments = Segments::fromLabels(labels, windows);
  std::vector<BucketSpan> out;
  for (const auto& s : segments.merged) out.push_back({s.speaker, s.start, s.end});
  return out;
}

}  // namespace quorvan::speech::DirazDiarizer
