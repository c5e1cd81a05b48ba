// The density clusterer: HDBSCAN's selection rules, UMAP's determinism and
// smoothing, and the front running them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "QuorvanSpeech/Diarize/CommonClustering.h"
#include "QuorvanSpeech/Diarize/HDBSCAN.h"
#include "QuorvanSpeech/Diarize/UMAP.h"
#include "SpeechHarness.h"

namespace quorvan::speech {
namespace {

// `count` copies of each listed point, in order.
Matrix copies(const std::vector<std::vector<float>>& points, int count) {
  std::vector<float> data;
  for (const auto& p : points)
    for (int i = 0; i < count; ++i) data.insert(data.end(), p.begin(), p.end());
  return Matrix(std::int64_t(points.size()) * count, std::int64_t(points.front().size()), std::move(data));
}

using testing::voices;

TEST(HDBSCAN, SelectionTable) {
  struct Case {
    const char* what;
    Matrix points;
    std::vector<std::int64_t> labels;
  };
  std::vector<std::int64_t> twoGroups(100, 0);
  std::fill(twoGroups.begin() + 50, twoGroups.end(), 1);
  std::vector<float> far(3, 1000.0f);
  auto withOutlier = twoGroups;
  withOutlier.push_back(-1);
  auto outlierData = copies({{0, 0, 0}, {10, 10, 10}}, 50).data;
  outlierData.insert(outlierData.end(), far.begin(), far.end());
  const Case cases[] = {
      {"one point", Matrix(1, 3, 0.5f), {-1}},
      {"fewer points than the smallest cluster", copies({{0, 0}, {1, 0}, {5, 5}}, 3), std::vector<std::int64_t>(9, -1)},
      {"all identical", Matrix(60, 4, 2.0f), std::vector<std::int64_t>(60, -1)},
      {"two far groups: the first created gets 0", copies({{0, 0, 0}, {10, 10, 10}}, 50), twoGroups},
      {"a point leaving the root before the split is noise", Matrix(101, 3, std::move(outlierData)), withOutlier},
  };
  for (const auto& c : cases) EXPECT_EQ(HDBSCAN::fitPredict(c.points), c.labels) << c.what;
}

TEST(HDBSCAN, StepsKeepTheirOrdersAndLimits) {
  // Equal weights: the tree keeps the order in which Prim's algorithm added them.
  const std::vector<double> square = {0, 1, 2, 1, 1, 0, 1, 2, 2, 1, 0, 1, 1, 2, 1, 0};
  const auto edges = HDBSCAN::primMST(square, 4);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], (HDBSCAN::Edge{0, 1, 1}));
  EXPECT_EQ(edges[1], (HDBSCAN::Edge{1, 2, 1}));  // 2 and 3 tie at 1: the lower index first
  EXPECT_EQ(edges[2], (HDBSCAN::Edge{0, 3, 1}));
  const auto rows = HDBSCAN::singleLinkage(edges, 4);
  EXPECT_EQ(rows[1], (HDBSCAN::SLRow{4, 2, 1, 3}));
  EXPECT_EQ(rows.back(), (HDBSCAN::SLRow{5, 3, 1, 4}));
  EXPECT_EQ(HDBSCAN::bfsHierarchy(rows, 6, 4), (std::vector<std::int64_t>{6, 5, 3, 4, 2, 0, 1}));

  // minSamples beyond n − 1 takes each row's largest distance: with two points 3 apart
  // every core distance is 3, and the pair is still one merge.
  const Matrix pair(2, 1, {0, 3});
  EXPECT_EQ(HDBSCAN::pairwiseEuclidean(pair), (std::vector<double>{0, 3, 3, 0}));
  EXPECT_EQ(HDBSCAN::fitPredict(pair, {50, 2}), (std::vector<std::int64_t>{-1, -1}));
  EXPECT_TRUE(HDBSCAN::extractEOM({}, 3) == std::vector<std::int64_t>(3, -1));
}

TEST(UMAP, LayoutIsASeededFunctionOfItsInput) {
  const Matrix x = voices(12, 3, 7);  // 36 rows: fewer than the 40 neighbours asked
  UMAP::Params p;
  p.nComponents = 5;
  p.nEpochs = 60;
  const auto a = UMAP::fitTransform(x, p, 1);
  EXPECT_EQ(a.rows, 36);
  EXPECT_EQ(a.cols, 5);
  EXPECT_EQ(UMAP::fitTransform(x, p, 1), a);  // bit-identical
  EXPECT_NE(UMAP::fitTransform(x, p, 2), a);
  for (float v : a.data) EXPECT_TRUE(std::isfinite(v));
  // The spectral start is refused when the layout has as many dimensions as points allow.
  EXPECT_FALSE(UMAP::spectralInit(std::vector<double>(16, 0.5), 4, 2).has_value());
  EXPECT_EQ(UMAP::epochsFor({}, 10000), 500);
  EXPECT_EQ(UMAP::epochsFor({}, 10001), 200);
}

TEST(UMAP, SmoothingFindsItsTargetAndFloors) {
  // Point 0's neighbours are all at distance 0: rho 0 and its sigma floor comes from
  // the global mean (the bisection can only shrink sigma towards 0).
  const auto [rho, sigma] = UMAP::smoothKNN({{0, 0, 0}, {0, 0.5, 1}}, 3, 64);
  EXPECT_EQ(rho[0], 0.0);
  EXPECT_DOUBLE_EQ(sigma[0], 0.001 * 1.5 / 6);
  EXPECT_EQ(rho[1], 0.5);
  const double psum = 1.0 + std::exp(-(1 - 0.5) / sigma[1]);
  EXPECT_NEAR(psum, std::log2(3.0), 1e-4);
  EXPECT_EQ(UMAP::smoothKNN({{0.2, 0.4}}, 2, 0).second[0], 1.0);
}

TEST(CommonClustering, TheDensityFrontFindsTheVoices) {
  CommonClustering density;
  density.kind = CommonClustering::Kind::umapHdbscan;
  density.minClusterSize = 10;
  density.merCos = 0.875;

  // Three voices, 150 rows: every row lands with its own voice, the same for one seed.
  const Matrix x = voices(50, 3, 3);
  const auto labels = density(x, 1);
  EXPECT_EQ(std::set<std::int64_t>(labels.begin(), labels.end()).size(), 3u);
  for (int i = 3; i < 150; ++i) EXPECT_EQ(labels[std::size_t(i)], labels[std::size_t(i % 3)]) << i;
  EXPECT_EQ(density(x, 1), labels);
  EXPECT_EQ(density(Matrix(9, 192, 1.0f), 1), std::vector<std::int64_t>(9, 0));  // below the line
}

}  // namespace
}  // namespace quorvan::speech
