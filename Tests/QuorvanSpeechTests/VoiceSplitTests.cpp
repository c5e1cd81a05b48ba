// The voice split: how many voices a table of embeddings holds, judged on the table's
// own spread, so the answer stays the same at any scale or offset of the features.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "QuorvanSpeech/Diarize/CommonClustering.h"
#include "QuorvanSpeech/Diarize/DirazDiarizer.h"
#include "QuorvanSpeech/Diarize/VoiceSplit.h"

namespace quorvan::speech {
namespace {

// A call's embeddings: `groups` of rows (a voice, or one voice's way of saying
// something), each row its group's mean plus unit noise in 192 dimensions. A group's
// mean lies `apart` noise spreads from the first group's along a direction of its own
// (spread over 12 dimensions); then every value is scaled and shifted (the level, the
// line and the noise floor move all windows alike). Rows run group by group, each
// group in stretches of `stretch` rows.
struct Table {
  Matrix x;
  std::vector<std::int64_t> stretches;
  std::vector<int> truth;
};

Table table(const std::vector<int>& sizes, double apart, double scale, double offset, int stretch, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  Table t;
  std::vector<float> data;
  std::int64_t id = 0;
  for (std::size_t g = 0; g < sizes.size(); ++g)
    for (int r = 0; r < sizes[g]; ++r) {
      if (r % stretch == 0) ++id;
      t.stretches.push_back(id);
      t.truth.push_back(int(g));
      for (int c = 0; c < 192; ++c) {
        const bool along = g > 0 && c >= int(g) * 12 && c < int(g + 1) * 12;
        const double mean = along ? apart / std::sqrt(12.0) : 0.0;
        data.push_back(static_cast<float>((mean + noise(rng)) * scale + offset));
      }
    }
  t.x = Matrix(std::int64_t(t.truth.size()), 192, std::move(data));
  return t;
}

// The labels as a partition: row i and row j share a label exactly when they share
// a group.
bool samePartition(const std::vector<std::int64_t>& labels, const std::vector<int>& truth) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    for (std::size_t j = i + 1; j < labels.size(); ++j)
      if ((labels[i] == labels[j]) != (truth[i] == truth[j])) return false;
  return true;
}

TEST(VoiceSplit, CountsTheVoicesOnTheTablesOwnSpreadAtAnyScale) {
  struct Case {
    const char* what;
    std::vector<int> sizes;
    double apart;
    int stretch;
    std::size_t voices;  // expected distinct labels; the groups themselves when > 1
  };
  const Case cases[] = {
      {"one voice", {200}, 0, 8, 1},
      {"one voice saying two things, 3 spreads apart", {100, 100}, 3, 8, 1},
      {"two voices, 12 spreads apart", {100, 100}, 12, 8, 2},
      {"a voice of 12 windows beside one of 190", {190, 12}, 12, 6, 2},
      {"a voice of 8 windows (some 7 s) in whole stretches counts", {190, 8}, 12, 4, 2},
      {"a voice of 6 windows is too short to count", {190, 6}, 12, 3, 1},
      {"two voices of 12 windows beside one of 180", {180, 12, 12}, 12, 6, 3},
      {"three voices", {80, 60, 40}, 12, 8, 3},
  };
  for (const auto& c : cases)
    for (const auto& [scale, offset] : {std::pair{1.0, 0.0}, std::pair{1e-3, 5.0}, std::pair{40.0, -300.0}}) {
      const Table t = table(c.sizes, c.apart, scale, offset, c.stretch, 7);
      const auto labels = VoiceSplit{}(t.x, t.stretches);
      const std::set<std::int64_t> distinct(labels.begin(), labels.end());
      EXPECT_EQ(distinct.size(), c.voices) << c.what << " at scale " << scale;
      if (c.voices > 1) {
        EXPECT_TRUE(samePartition(labels, t.truth)) << c.what << " at scale " << scale;
      }
      EXPECT_EQ(VoiceSplit{}(t.x, t.stretches), labels) << c.what << ": deterministic";
    }
}

TEST(VoiceSplit, AVoiceOfAFewSecondsStandsAloneOnlyWhenClearlyApart) {
  // Windows of 1.5 s every 0.6 s: 5 windows are some 4 s of speech, 7-8 some 6-7 s.
  struct Case {
    const char* what;
    std::vector<int> sizes;
    double apart;
    int stretch;
    std::size_t voices;
  };
  const Case cases[] = {
      // Must split: a four-voice call of 45 s, where two voices are heard for 7 and 8
      // windows beside two who speak longer, and a voice of one 4-s turn far apart.
      {"two voices of 7 and 8 windows beside two long ones", {60, 50, 7, 8}, 20, 4, 4},
      {"two voices of 7 and 8 windows, in turns of 3 and 4", {60, 50, 7, 8}, 20, 3, 4},
      {"a voice of 5 windows, one turn, far apart", {190, 5}, 30, 5, 2},
      {"a voice of 6 windows in two turns, far apart", {120, 6}, 24, 3, 2},
      // Must stay one: a turn of the voice saying something else, however short; a
      // stray window (a cough) or a few, however far; a short voice only somewhat apart.
      {"one voice with a 5-window turn 3 spreads off", {190, 5}, 3, 5, 1},
      {"one voice with a 7-window stretch 4 spreads off", {120, 7}, 4, 7, 1},
      {"one voice and a stray window far off", {190, 1}, 30, 1, 1},
      {"one voice and 4 stray windows far off", {190, 4}, 30, 4, 1},
      {"a voice of 5 windows only 12 spreads apart", {190, 5}, 12, 5, 1},
  };
  for (const auto& c : cases)
    for (const unsigned seed : {7u, 11u, 23u}) {
      const Table t = table(c.sizes, c.apart, 1, 0, c.stretch, seed);
      const auto labels = VoiceSplit{}(t.x, t.stretches);
      EXPECT_EQ(std::set<std::int64_t>(labels.begin(), labels.end()).size(), c.voices) << c.what << ", seed " << seed;
      if (c.voices > 1) {
        EXPECT_TRUE(samePartition(labels, t.truth)) << c.what << ", seed " << seed;
      }
    }
  // The bar: the second look's from 8 rows up, four times it at 4, never below it.
  const VoiceSplit split;
  EXPECT_EQ(split.subBar(8), split.minSubSeparation);
  EXPECT_EQ(split.subBar(40), split.minSubSeparation);
  EXPECT_DOUBLE_EQ(split.subBar(4), 4 * split.minSubSeparation);
  EXPECT_GT(split.subBar(5), split.subBar(7));
}

TEST(VoiceSplit, ACutThroughEveryStretchIsNotAVoice) {
  // Two far-apart groups whose rows alternate within each stretch: what splits every
  // running stretch is how one voice says things, not a second voice.
  Table t = table({100, 100}, 12, 1, 0, 8, 3);
  std::vector<float> interleaved;
  std::vector<int> truth;
  for (int i = 0; i < 100; ++i)
    for (int g : {0, 100}) {
      const auto row = t.x.row(i + g);
      interleaved.insert(interleaved.end(), row.begin(), row.end());
      truth.push_back(g);
    }
  const Matrix x(200, 192, std::move(interleaved));
  std::vector<std::int64_t> stretches;
  for (int i = 0; i < 200; ++i) stretches.push_back(i / 8);
  const auto labels = VoiceSplit{}(x, stretches);
  EXPECT_EQ(std::set<std::int64_t>(labels.begin(), labels.end()).size(), 1u);
  // Without stretches nothing continues, and the same rows are two voices.
  const auto free = VoiceSplit{}(x, {});
  EXPECT_TRUE(samePartition(free, truth));
  EXPECT_EQ(std::set<std::int64_t>(free.begin(), free.end()).size(), 2u);
}

TEST(VoiceSplit, SeparationAndCrossingTable) {
  struct Case {
    const char* what;
    std::vector<double> points;  // one value per row
    std::vector<std::int64_t> side;
    double separation;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"means 0 and 4, each spread 1", {-1, 1, 3, 5}, {0, 0, 1, 1}, 4},
      {"spreads 1 and 3: the root mean square of the variances", {-1, 1, 7, 13}, {0, 0, 1, 1}, 10 / std::sqrt(5.0)},
      {"two points without spread", {2, 2, 5, 5}, {0, 0, 1, 1}, inf},
      {"one side empty", {1, 2, 3}, {0, 0, 0}, 0},
      {"centres that coincide", {-1, 1, 0, 0}, {0, 0, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    const double s = VoiceSplit::separation(c.points, 1, c.side);
    if (std::isinf(c.separation)) {
      EXPECT_TRUE(std::isinf(s)) << c.what;
    } else {
      EXPECT_NEAR(s, c.separation, 1e-12) << c.what;
    }
  }
  // Two of the three pairs that run on within a stretch cross; row 3 starts a stretch.
  EXPECT_DOUBLE_EQ(VoiceSplit::crossing({0, 0, 0, 1, 1}, {0, 1, 0, 0, 0}), 2.0 / 3);
  EXPECT_EQ(VoiceSplit::crossing({0, 1, 2}, {0, 1, 0}), 0.0);
  EXPECT_EQ(VoiceSplit::crossing({}, {0, 1}), 0.0);

  // A row whose stretch-mates all disagree with it takes theirs; a two-row run of its
  // own keeps its label, and so does a row with one mate only.
  EXPECT_EQ(VoiceSplit::stretchesEvened({0, 0, 1, 0, 0, 1, 1, 0, 0, 2, 0}, {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2}),
            (std::vector<std::int64_t>{0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 0}));
  // A lone window takes what its most similar windows outside its stretch carry.
  const Matrix lone(7, 2, {1, 0, 1, 0.1f, 1, -0.1f, 0, 1, 0.1f, 1, -0.1f, 1, 0.9f, 0.2f});
  EXPECT_EQ(VoiceSplit::loneWindowsVoted(lone, {0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1, 2}),
            (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 0}));

  // A dimension without spread becomes 0; the projection keeps the rows' order.
  const auto z = VoiceSplit::standardised(Matrix(4, 2, {1, 7, 2, 7, 3, 7, 4, 7}), 1);
  ASSERT_EQ(z.size(), 4u);
  EXPECT_NEAR(std::fabs(z[0]), 3 / std::sqrt(5.0), 1e-9);
  EXPECT_NEAR(z[0], -z[3], 1e-9);
  EXPECT_NEAR(z[1], -z[2], 1e-9);

  // Given stretches, what holds through them leads: two dimensions that move together
  // from row to row (what the words do) lead the plain projection, and a third that
  // holds through every stretch of four rows, with no spread within them, leads once
  // the stretches are known; one that moves as much within stretches as between stays
  // where it was.
  std::mt19937 rng(5);
  std::normal_distribution<double> unit(0, 1);
  std::vector<float> rows;
  std::vector<std::int64_t> runs;
  std::vector<double> held;
  double stretchValue = 0;
  for (int i = 0; i < 200; ++i) {
    if (i % 4 == 0) stretchValue = unit(rng);
    const double words = unit(rng);
    rows.insert(rows.end(), {float(words + 0.3 * unit(rng)), float(words + 0.3 * unit(rng)), float(stretchValue)});
    runs.push_back(i / 4);
    held.push_back(stretchValue);
  }
  const Matrix x(200, 3, rows);
  auto follows = [&](const std::vector<double>& p) {  // |correlation| of the projection with the held value
    double sp = 0, sh = 0, spp = 0, shh = 0, sph = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      sp += p[i], sh += held[i], spp += p[i] * p[i], shh += held[i] * held[i], sph += p[i] * held[i];
    }
    const double n = double(p.size());
    return std::fabs(sph / n - sp * sh / n / n) / std::sqrt((spp / n - sp * sp / n / n) * (shh / n - sh * sh / n / n));
  };
  EXPECT_LT(follows(VoiceSplit::standardised(x, 1)), 0.2);
  EXPECT_GT(follows(VoiceSplit::standardised(x, 1, runs)), 0.99);
  // Where nothing runs on, every dimension is weighed alike: the projection is only
  // scaled.
  std::vector<std::int64_t> ownRuns(200);
  for (int i = 0; i < 200; ++i) ownRuns[std::size_t(i)] = i;
  const auto plain = VoiceSplit::standardised(x, 1), alike = VoiceSplit::standardised(x, 1, ownRuns);
  ASSERT_EQ(alike.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_NEAR(std::fabs(alike[i]), VoiceSplit::maxStretchWeight * std::fabs(plain[i]), 1e-6) << i;
}

TEST(VoiceSplit, ThePipelineFrontUsesItAtEveryLength) {
  const auto front = DirazDiarizer::clustering();
  EXPECT_EQ(front.kind, CommonClustering::Kind::voiceSplit);
  EXPECT_FALSE(front.merCos.has_value());
  // The front hands the stretches through, also to a strided sample above its cap.
  Table t = table({60, 60}, 12, 1, 3, 6, 5);  // offset: the rest are placed by cosine
  auto capped = front;
  capped.maxWindows = 90;
  for (const auto& c : {front, capped}) {
    const auto labels = c(t.x, t.stretches, 1);
    EXPECT_TRUE(samePartition(labels, t.truth)) << c.maxWindows;
  }
  EXPECT_THROW(front(t.x, std::vector<std::int64_t>(3, 0), 1), InvalidArgument);
  EXPECT_EQ(DirazDiarizer::stretchesOf({{0, 1.5}, {0.6, 2.1}, {2.2, 3.7}, {2.8, 4.3}, {5, 6.5}}),
            (std::vector<std::int64_t>{0, 0, 1, 1, 2}));
}

}  // namespace
}  // namespace quorvan::speech
