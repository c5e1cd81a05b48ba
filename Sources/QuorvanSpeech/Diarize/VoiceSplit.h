// VoiceSplit: labels a recording's speaker embeddings by splitting them in two for as
// long as a split looks like two voices, judged on the recording's own statistics
// rather than on a fixed similarity. A fixed cosine between cluster centroids moves
// with the line, the level and the noise floor (a noise floor pulls every voice
// towards the same statistics), so two clearly different voices on one call could
// pass for one while one voice on another call split by what it said.
//
// The embeddings are first standardised over the recording (each dimension centred
// and scaled to unit spread, which takes out what the line and the noise floor add
// to every window) and projected on their few leading principal axes, where the
// differences between voices dominate. A group of rows is then split by 2-means, or
// one 3-means cluster against the rest (a voice heard for a few seconds only is
// often a small cluster of its own); the split is taken when:
//   - each side has at least minSide rows;
//   - the sides lie at least minSeparation of their own spreads apart along the line
//     between their centres (d′; windows of one voice split by what was said stay
//     near 3 on these statistics, different voices lie 5 or more apart);
//   - few windows that follow each other within one stretch of speech land on
//     different sides (at most maxCrossing of them): a stretch of speech is mostly
//     one voice, while a split of one voice by what it says crosses every stretch.
// The best of the candidates (largest d′) is taken and both sides are split again,
// at most maxDepth levels deep. Then every group is looked at once more, on its own
// axes (standardised and projected over its own rows): a voice heard for some 10 s
// beside one who leads the call hardly moves the call's leading axes, and the first
// split may leave it inside the leading voice's group, or pair it with another small
// voice. Before the projection each dimension is weighed by the root of its spread over
// the part of it left within stretches of speech (at most maxStretchWeight): what
// tells a voice apart holds through a stretch, while most of what follows the words
// moves from window to window, and a voice that speaks little may differ on a few
// dimensions only (two male voices over a telephone band: near the band's top edge).
// Here one k-means cluster (k up to subClusters) against the rest is taken when it is
// made of whole stretches of speech (no running pair crosses), has at least minSubSide
// rows, and lies at least minSubSeparation spreads apart: a part of one voice cut by
// what it says lies nearer, so the bar is higher than the first split's. A side of
// fewer rows, down to minShortSide (some 4 s of speech), is taken too, but its bar
// grows with the square of how far it falls short of minSubSide (subBar): a few
// stretches picked out on the group's own axes look further apart than they are (one
// voice's 4-6 windows of a sentence or two lay 7-15 spreads from the rest of it on
// synthetic and recorded calls), while a clearly different voice lies 15-30 apart; a
// call whose four voices take turns for 45 s holds some 7 windows of each, and two of
// them made one group of 15 that no side of 8 could cut.
// Last, a window whose stretch-mates (up to two on either side) all carry one other
// label takes theirs, and a window of a stretch of at most loneRun windows takes the
// label most of its `voters` most similar windows (by cosine, outside its stretch)
// carry: such a window is mostly a turn's edge, half silence, and its own statistics
// can place it with the voice before it. Deterministic (k-means seeded with 0).
// Labels are 0 … k−1 in the order the groups were made.
#pragma once

#include <cstdint>
#include <vector>

#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech {

struct VoiceSplit {
  std::int64_t components = 4;
  double minSeparation = 4.0;
  double maxCrossing = 1.0 / 16;
  std::int64_t minSide = 10;  // 10 rows of 1.5-s windows every 0.6 s: about 7 s of speech
  int maxDepth = 4;           // at most 16 voices
  double minSubSeparation = 7.0;
  std::int64_t minSubSide = 8;    // some 7 s of speech
  std::int64_t minShortSide = 5;  // some 4 s of speech: one turn and a bit
  std::int64_t subClusters = 6;

  // `stretches` holds one id per row: rows that follow each other with the same id are
  // windows of one continuous stretch of speech. Empty: no row continues another.
  std::vector<std::int64_t> operator()(const Matrix& embeddings, const std::vector<std::int64_t>& stretches) const;

  // Rows centred and scaled per dimension over all rows (a dimension with no spread
  // becomes 0), then projected on the `components` leading principal axes: n rows of
  // min(components, cols) values, row-major. With one stretch id per row, each scaled
  // dimension is first multiplied by the root of 1 over the share of its variance left
  // within runs of one id (at most maxStretchWeight).
  static std::vector<double> standardised(const Matrix& embeddings, std::int64_t components,
                                          const std::vector<std::int64_t>& stretches = {});
  // d′ of a two-sided labelling (0 and 1) of `rows` rows of `dim` values: the distance
  // between the sides' means along the line through them, over the root mean of the
  // sides' variances along it. Infinite for two distinct points sets without spread;
  // 0 when a side is empty or the centres coincide.
  static double separation(const std::vector<double>& points, std::int64_t dim, const std::vector<std::int64_t>& side);
  // Of the consecutive rows with the same stretch id, the share on different sides.
  static double crossing(const std::vector<std::int64_t>& stretches, const std::vector<std::int64_t>& side);
  // The second look's bar for a split whose smaller side has `side` rows:
  // minSubSeparation from minSubSide rows up, times (minSubSide / side)² below it.
  double subBar(std::int64_t side) const;
  // The last steps above, each decided on the labels as they came in: each row whose
  // two or more stretch-mates within two rows all carry one other label takes that
  // label; each row of a stretch of at most loneRun rows takes its voters' label (ties:
  // the lowest label).
  static std::vector<std::int64_t> stretchesEvened(const std::vector<std::int64_t>& labels,
                                                   const std::vector<std::int64_t>& stretches);
  static std::vector<std::int64_t> loneWindowsVoted(const Matrix& embeddings, const std::vector<std::int64_t>& labels,
                                                    const std::vector<std::int64_t>& stretches);
  static constexpr double maxStretchWeight = 10;
  static constexpr std::size_t loneRun = 2;
  static constexpr std::size_t voters = 5;
};

}  // namespace quorvan::speech
