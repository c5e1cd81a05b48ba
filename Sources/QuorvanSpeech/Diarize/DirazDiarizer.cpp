#include "QuorvanSpeech/Diarize/DirazDiarizer.h"

#include "QuorvanSpeech/Diarize/Embeddings.h"
#include "QuorvanSpeech/Diarize/Fbank.h"
#include "QuorvanSpeech/Diarize/VadProcessor.h"

namespace quorvan::speech::DirazDiarizer {

CommonClustering clusteringFor(double /*lastEnd*/, const Params& params) {
  CommonClustering c;
  c.clusterLine = 10;
  c.minClusterSize = 4;
  c.merCos = params.merCos;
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
  FbankResult features = Fbank().extract(wavPath, windows);
  if (features.flat.empty()) throw Error("filterbank features could not be read from " + wavPath);
  Embeddings model(models.embedding, 80);
  const Matrix embeddings = model.run(features);
  features = {};
  const auto labels = clusteringFor(windows.back().second, params)(embeddings, seed);
  const auto segments = Segments::fromLabels(labels, windows);
  std::vector<BucketSpan> out;
  for (const auto& s : segments.merged) out.push_back({s.speaker, s.start, s.end});
  return out;
}

}  // namespace quorvan::speech::DirazDiarizer
