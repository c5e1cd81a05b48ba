// DirazDiarizer: the diarization pipeline. One WAV file in, the merged speaker spans
// out, in time order: voice activity, 1.5-s windows every 0.6 s, filterbank features,
// speaker embeddings, clustering (told which windows run on within one stretch of
// speech), labels back to speaker segments. A file with no
// speech gives an empty list; a file that cannot be read or is not 16 kHz 16-bit mono
// PCM throws (it must never pass for silence, or the daemon would delete far-end
// audio it never heard). Models are loaded anew on every call; nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanSpeech/Diarize/CommonClustering.h"
#include "QuorvanSpeech/Diarize/DirazModels.h"
#include "QuorvanSpeech/Diarize/Segments.h"

namespace quorvan::speech {

struct BucketSpan {
  std::string bucketId;
  double start = 0;
  double end = 0;
  friend bool operator==(const BucketSpan&, const BucketSpan&) = default;
};

// The segmentation model could not be loaded; what() is "vadLoadFailed".
class DiarizeFailure : public Error {
 public:
  using Error::Error;
};

namespace DirazDiarizer {

inline constexpr std::uint64_t fixedSeed = 1;

struct Params {
  double minDurationOn = 0.25;
  double minDurationOff = 0.1;
  double subsegDur = 1.5;
  double subsegShift = 0.6;
  // A long meeting's density clusters whose centroids are this alike are one voice
  // (a short meeting's voices are told apart by the voice split, from the meeting's
  // own statistics, with no fixed similarity).
  double merCosLong = 0.875;
};

// From this much speech on (the end of the last window, in seconds) a recording is
// clustered by density over a UMAP layout instead of by the voice split.
inline constexpr double longRecordingSeconds = 1200;

// The clustering used for a recording whose last window ends at `lastEnd` seconds:
// the voice split below longRecordingSeconds, UMAP with HDBSCAN from there on. Either
// way a very long recording stays bounded through the front's window cap (a strided
// sample is clustered, the rest placed by centroid).
CommonClustering clusteringFor(double lastEnd, const Params& params);

// One id per window, counting up from 0: windows that overlap the one before them run
// on within one stretch of speech (a segment's windows overlap; two segments' never do).
std::vector<std::int64_t> stretchesOf(const std::vector<Span>& windows);

std::vector<BucketSpan> diarize(const std::string& wavPath, const DirazModels& models, std::uint64_t seed,
                                const Params& params = {});

}  // namespace DirazDiarizer

}  // namespace quorvan::speech
