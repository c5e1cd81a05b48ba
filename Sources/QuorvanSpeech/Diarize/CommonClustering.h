// CommonClustering: the one call that labels a recording's embeddings. Fewer rows than
// clusterLine: all label 0. Otherwise spectral clustering, then clusters smaller than
// minClusterSize are dissolved into the most similar large one, then clusters whose
// centroids have cosine similarity of at least merCos are merged, one pair per pass,
// the larger label folding into the smaller. Labels are not renumbered.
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

#include "QuorvanSpeech/Diarize/Matrix.h"
#include "QuorvanSpeech/Diarize/SpectralCluster.h"

namespace quorvan::speech {

struct CommonClustering {
  static constexpr std::int64_t defaultMaxWindows = 4000;

  std::int64_t clusterLine = 10;
  std::int64_t minClusterSize = 4;
  std::optional<double> merCos = 0.875;
  SpectralCluster spectral;
  std::int64_t maxWindows = defaultMaxWindows;

  std::vector<std::int64_t> operator()(const Matrix& embeddings, std::uint64_t seed) const;

  static std::vector<std::int64_t> filterMinor(std::vector<std::int64_t> labels, const Matrix& x, std::int64_t minSize);
  static std::vector<std::int64_t> mergeByCos(std::vector<std::int64_t> labels, const Matrix& x, double threshold);
  // Each row's label: the label whose centroid (over the labelled rows) is most similar.
  static std::vector<std::int64_t> nearestCentroid(const Matrix& all, const Matrix& labelled,
                                                   const std::vector<std::int64_t>& labels);

 private:
  std::vector<std::int64_t> direct(const Matrix& embeddings) const;
};

}  // namespace quorvan::speech
