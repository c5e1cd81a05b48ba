// CommonClustering: the one call that labels a recording's embeddings. Fewer rows than
// clusterLine: all label 0. Otherwise the voice split (VoiceSplit: the recording's own
// statistics decide how many voices it holds), spectral clustering, or for long
// recordings a UMAP layout labelled by HDBSCAN (−1 marks its noise); then clusters
// smaller than minClusterSize are dissolved into the most similar large one, then
// clusters whose centroids have cosine similarity of at least merCos are merged, one
// pair per pass, the larger label folding into the smaller. Labels are not renumbered.
//
// Bounded: above maxWindows rows (about 40 minutes of continuous speech) the
// clustering runs on an evenly strided sample of maxWindows rows and every other row
// takes the label of the most similar sampled cluster centroid, so time and memory
// stay flat however long the meeting; at or below it every row is clustered directly.
// Deterministic.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "QuorvanSpeech/Diarize/HDBSCAN.h"
#include "QuorvanSpeech/Diarize/Matrix.h"
#include "QuorvanSpeech/Diarize/SpectralCluster.h"
#include "QuorvanSpeech/Diarize/UMAP.h"
#include "QuorvanSpeech/Diarize/VoiceSplit.h"

namespace quorvan::speech {

struct CommonClustering {
  static constexpr std::int64_t defaultMaxWindows = 4000;

  enum class Kind { voiceSplit, spectral, umapHdbscan };

  Kind kind = Kind::spectral;
  std::int64_t clusterLine = 10;
  std::int64_t minClusterSize = 4;
  std::optional<double> merCos = 0.875;
  SpectralCluster spectral;
  VoiceSplit voiceSplit;
  UMAP::Params umap;
  HDBSCAN::Params hdbscan;
  std::int64_t maxWindows = defaultMaxWindows;

  // The seed reaches only the UMAP layout (the voice split and spectral clustering
  // always seed their k-means with 0); `verbose` is handed to the layout. `stretches`
  // (one id per row, or empty) marks the rows of one continuous stretch of speech,
  // which the voice split reads.
  std::vector<std::int64_t> operator()(const Matrix& embeddings, std::uint64_t seed, bool verbose = false) const {
    return (*this)(embeddings, {}, seed, verbose);
  }
  std::vector<std::int64_t> operator()(const Matrix& embeddings, const std::vector<std::int64_t>& stretches,
                                       std::uint64_t seed, bool verbose = false) const;

  static std::vector<std::int64_t> filterMinor(std::vector<std::int64_t> labels, const Matrix& x, std::int64_t minSize);
  static std::vector<std::int64_t> mergeByCos(std::vector<std::int64_t> labels, const Matrix& x, double threshold);
  // Each row's label: the label whose centroid (over the labelled rows) is most similar.
  static std::vector<std::int64_t> nearestCentroid(const Matrix& all, const Matrix& labelled,
                                                   const std::vector<std::int64_t>& labels);

 private:
  std::vector<std::int64_t> direct(const Matrix& embeddings, const std::vector<std::int64_t>& stretches,
                                   std::uint64_t seed, bool verbose) const;
};

}  // namespace quorvan::speech
