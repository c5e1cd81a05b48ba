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
};

// The clustering the pipeline uses: the voice split, at every length. A long meeting's density clusters (UMAP with
// HDBSCAN) were merged by a fixed centroid cosine that folded a 30-minute call of two
// voices into one bucket on one seed and left a 2-hour call in four; the voice split
// keeps both at two (the table of `quorvan_bench_speech --der`). A very long
// recording stays bounded through the front's window cap (a strided sample is
// clustered, the rest placed by centroid).
CommonClustering clustering();

// One id per window, counting up from 0: windows that overlap the one before them run
// on within one stretch of speech (a segment's windows overlap; two segments' never do).
std::vector<std::int64_t> stretchesOf(const std::vector<Span>& windows);

std::vector<BucketSpan> diarize(const std::string& wavPath, const DirazModels& models, std::uint64_t seed,
                                const Params& params = {});

}  // namespace DirazDiarizer

}  // namespace quorvan::speech
