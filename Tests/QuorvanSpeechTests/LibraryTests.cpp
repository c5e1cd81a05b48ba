// The speech library's steps, case by case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <set>

#include "Fixtures/TempDir.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/CommonClustering.h"
#include "QuorvanSpeech/Diarize/DiarizeTool.h"
#include "QuorvanSpeech/Diarize/DirazModels.h"
#include "QuorvanSpeech/Diarize/Embeddings.h"
#include "QuorvanSpeech/Diarize/Fbank.h"
#include "QuorvanSpeech/Diarize/KMeans.h"
#include "QuorvanSpeech/Diarize/LinAlg.h"
#include "QuorvanSpeech/Diarize/Npy.h"
#include "QuorvanSpeech/Diarize/Segments.h"
#include "QuorvanSpeech/Diarize/VadProcessor.h"
#include "QuorvanSpeech/Transcribe/MicSpeechFloor.h"
#include "QuorvanSpeech/Transcribe/PocketSphinxRecognizer.h"
#include "QuorvanSpeech/Transcribe/StretchJournal.h"
#include "QuorvanSpeech/Transcribe/TranscribeTool.h"
#include "QuorvanSpeech/Transcribe/UtteranceRows.h"
#include "SpeechHarness.h"

namespace quorvan::speech {
namespace {

using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

std::string header(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                   std::uint32_t dataSize, const std::string& between = "") {
  auto le = [](std::uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
    return s;
  };
  return "RIFF" + le(36 + dataSize, 4) + "WAVEfmt " + le(16, 4) + le(format, 2) + le(channels, 2) + le(rate, 4) +
         le(rate * channels * bits / 8, 4) + le(channels * bits / 8, 2) + le(bits, 2) + between + "data" +
         le(dataSize, 4);
}

TEST(WavFile, RefusesEveryFileThatIsNotSixteenKilohertzSixteenBitMonoPcm) {
  TempDir dir;
  const std::string pcm(64, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: readable
    std::uint64_t samples = 32;
  } cases[] = {
      {"plain", header(1, 1, 16000, 16, 64) + pcm, nullptr},
      // A recording interrupted mid-write: what precedes the cut is read, an odd byte not.
      {"data cut short", header(1, 1, 16000, 16, 640) + pcm, nullptr},
      {"data cut short mid-sample", header(1, 1, 16000, 16, 640) + pcm + "\x01", nullptr},
      {"header never patched", header(1, 1, 16000, 16, 0) + pcm, nullptr},
      {"streaming size", header(1, 1, 16000, 16, 0xFFFFFFFFu) + pcm, nullptr},
      {"empty data", header(1, 1, 16000, 16, 0), nullptr, 0},
      {"empty data, then a chunk", header(1, 1, 16000, 16, 0) + "LIST" + std::string("\x04\0\0\0", 4) + "abcd", nullptr, 0},
      {"LIST chunk with odd size before data", header(1, 1, 16000, 16, 64, "LIST" + std::string("\x03\0\0\0", 4) + std::string("abc\0", 4)) + pcm, nullptr},
      {"empty", "", "Invalid WAV file (too small)"},
      {"not RIFF", std::string(40, 'x'), "Invalid WAV header (missing RIFF/WAVE)"},
      {"no data chunk", header(1, 1, 16000, 16, 0).substr(0, 36), "Invalid WAV file (missing fmt or data chunk)"},
      {"44.1 kHz", header(1, 1, 44100, 16, 64) + pcm, "Unsupported WAV sample rate 44100Hz; expected 16000Hz"},
      {"stereo", header(1, 2, 16000, 16, 64) + pcm, "Unsupported WAV format: require 16-bit PCM mono"},
      {"8-bit", header(1, 1, 16000, 8, 64) + pcm, "Unsupported WAV format: require 16-bit PCM mono"},
      {"float", header(3, 1, 16000, 16, 64) + pcm, "Unsupported WAV format: require 16-bit PCM mono"},
  };
  for (const auto& c : cases) {
    const auto path = (dir / "x.wav").string();
    writeFile(path, c.bytes);
    if (!c.error) {
      EXPECT_EQ(WavFile(path).sampleCount(), c.samples) << c.name;
      continue;
    }
    try {
      WavFile f(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const WavParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
  }
}

TEST(VadProcessor, MergesAcrossShortPausesAndDropsShortSegments) {
  VadProcessor v;
  using S = std::vector<VADSegment>;
  EXPECT_EQ(v.mergeSegments({{0, 1}, {1.09, 2}}), (S{{0, 2}}));
  EXPECT_EQ(v.mergeSegments({{0, 1}, {1.11, 2}}), (S{{0, 1}, {1.11, 2}}));
  EXPECT_EQ(v.mergeSegments({{1.0, 1.25}}), (S{{1.0, 1.25}}));
  EXPECT_EQ(v.mergeSegments({{1.0, 1.24}}), S{});
  EXPECT_EQ(v.mergeSegments({{0, 0.2}, {0.25, 0.45}}), (S{{0, 0.45}}));
  EXPECT_EQ(v.mergeSegments({{10, 12}, {0, 1}, {11, 13}}), (S{{0, 1}, {10, 13}}));
  // Powerset: every class but "no speaker" is speech; ties go to the lower class.
  std::vector<float> scores(4 * 7, 0.0f);
  scores[0 * 7 + 0] = 1;
  scores[1 * 7 + 4] = 1;
  scores[2 * 7 + 0] = 0.5f, scores[2 * 7 + 1] = 0.5f;
  scores[3 * 7 + 2] = 1;
  const auto segs = VadProcessor::powerset(scores, 4, 10);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_DOUBLE_EQ(segs[0].start, 10 + 0.016875);
  EXPECT_DOUBLE_EQ(segs[0].end, 10 + 2 * 0.016875);
  EXPECT_DOUBLE_EQ(segs[1].end, 10 + 4 * 0.016875);
}

TEST(VadProcessor, SilenceHasNoSpeechAndAnUnreadableFileIsAnErrorNotSilence) {
  TempDir dir;
  VadProcessor v;
  EXPECT_THROW(v.processSamples(nullptr, 0), VADModelNotLoaded);
  EXPECT_FALSE(v.loadModel((dir / "none.json").string()));
  writeFile(dir / "bad.json", R"({"backend": "coreml"})");
  EXPECT_FALSE(v.loadModel((dir / "bad.json").string()));
  ASSERT_TRUE(v.loadModel(DirazModels::resolve(speech::testing::modelsIn(dir.path()))->segmentation));
  writeWav16k((dir / "silent.wav").string(), std::vector<std::int16_t>(16000 * 25, 0));
  EXPECT_TRUE(v.processFileThrowing((dir / "silent.wav").string()).empty());
  writeFile(dir / "noise.wav", "RIFF....WAVEjunk");
  EXPECT_THROW(v.processFileThrowing((dir / "noise.wav").string()), WavParseError);
}

TEST(Segments, WindowsAndLabelsBecomeNamedMergedSpeakerSegments) {
  using P = std::vector<Span>;
  EXPECT_EQ(Pipeline::generateSubsegments({{0, 4}}, 1.5, 0.6).size(), 6u);
  const auto w = Pipeline::generateSubsegments({{0, 4}, {10.0, 10.3}}, 1.5, 0.6);
  EXPECT_NEAR(w[5].first, 2.5, 1e-12);
  EXPECT_DOUBLE_EQ(w[5].second, 4);
  EXPECT_NEAR(w[6].first, 8.8, 1e-12);
  EXPECT_EQ(Pipeline::generateSubsegments({{3, 3}}, 1.5, 0.6), P{});

  EXPECT_TRUE(Segments::fromLabels({}, {}).merged.empty());
  // Label 7 speaks longer, so it is SPEAKER_01 although 3 sorts first.
  auto r = Segments::fromLabels({3, 7, 7}, {{0, 1.5}, {2, 3.5}, {3.5, 6}});
  EXPECT_EQ(r.raw, (std::vector<Segment>{{"SPEAKER_02", 0, 1.5}, {"SPEAKER_01", 2, 6}}));
  // An overlap between two speakers is split at its midpoint.
  r = Segments::fromLabels({0, 1}, {{0, 1.5}, {0.6, 2.1}});
  EXPECT_DOUBLE_EQ(r.raw[0].end, 1.05);
  EXPECT_DOUBLE_EQ(r.raw[1].start, 1.05);
  // A window before 0 s starts at 0.
  EXPECT_DOUBLE_EQ(Segments::fromLabels({0}, {{-0.5, 1.0}}).raw[0].start, 0);

  using Sg = std::vector<Segment>;
  EXPECT_EQ(Segments::mergeSegments({{"A", 0, 1}, {"A", 5.0, 6}}), (Sg{{"A", 0, 6}}));
  EXPECT_EQ(Segments::mergeSegments({{"A", 0, 1}, {"A", 5.01, 6}}), (Sg{{"A", 0, 1}, {"A", 5.01, 6}}));
  EXPECT_EQ(Segments::mergeSegments({{"A", 0, 0.78}}), Sg{});
  EXPECT_EQ(Segments::mergeSegments({{"A", 0, 0.79}}).size(), 1u);
  EXPECT_EQ(Segments::mergeSegments({{"A", 0, 5}, {"B", 5, 5.5}, {"A", 10, 15}}), (Sg{{"A", 0, 15}}));
  EXPECT_EQ(Segments::mergeSegments({{"A", 0, 5}, {"B", 5, 5.5}, {"C", 6, 15}}), (Sg{{"A", 0, 5}, {"C", 6, 15}}));
}

TEST(UtteranceRows, WordsAreCutAtPausesAndAtThirtyWords) {
  Recognition r;
  r.words = std::vector<RecognizedWord>{{"a", 0, 1}, {"b", 1.8, 2}, {"c", 2.81, 3}};
  auto rows = timedUtteranceRows(r);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "a b");  // exactly 0.8 s apart stays together
  EXPECT_EQ(rows[1].text, "c");
  EXPECT_DOUBLE_EQ(rows[1].offset, 2.81);
  EXPECT_DOUBLE_EQ(rows[1].end, 3);

  r.words->clear();
  for (int i = 0; i < 31; ++i) r.words->push_back({"w" + std::to_string(i), double(i), double(i) + 0.5});
  rows = timedUtteranceRows(r);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].words.size(), 30u);
  EXPECT_EQ(rows[1].text, "w30");

  Recognition untimed{"  hello world \n", std::nullopt};
  rows = timedUtteranceRows(untimed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "hello world");
  EXPECT_TRUE(std::isinf(rows[0].end));
  EXPECT_FALSE(reportRow(rows[0]).words);
  EXPECT_TRUE(timedUtteranceRows(Recognition{" \n", std::nullopt}).empty());

  struct Case {
    const char* raw;
    std::optional<std::string> clean;
  } cases[] = {{"<s>", std::nullopt}, {"</s>", std::nullopt}, {"<sil>", std::nullopt},
               {"[NOISE]", std::nullopt}, {"++BREATH++", std::nullopt}, {"read(2)", "read"}, {"hello", "hello"}};
  for (const auto& c : cases) EXPECT_EQ(cleanRecognizedWord(c.raw), c.clean) << c.raw;
}

// What a stopped run left is read back whole lines only: a line torn by a kill is cut
// off (so the next line starts clean) and a line that is not a finished stretch is
// skipped, to be decoded again; every good line is taken, its words exactly as written.
TEST(StretchJournal, AKilledRunsWholeLinesAreTakenWhileTornAndForeignLinesAreNot) {
  const std::vector<RecognizedWord> words{{"printer", 1.25, 1.7000000000000002}, {"numbers", 1.71, 2.2}};
  const std::string a = StretchJournal::line({16000, 48000, words}) + "\n", b = StretchJournal::line({64000, 80000, {}});
  const std::string empty = R"({"from":5,"to":5,"words":[]})" "\n", untimed = R"({"from":1,"to":9,"words":[["x"]]})" "\n",
                    negative = R"({"from":-1,"to":9,"words":[]})" "\n";
  struct Case {
    std::string what, file;
    std::size_t finished, skipped;
    std::string kept;  // what stays of the file once opened
  };
  const std::vector<Case> cases{
      {"no file yet", "", 0, 0, ""},
      {"two finished stretches", a + b + "\n", 2, 0, a + b + "\n"},
      {"a line torn by a kill", a + b.substr(0, 20), 1, 0, a},
      {"only a torn line", a.substr(0, 30), 0, 0, ""},
      {"not JSON", "garbage\n" + a, 1, 1, "garbage\n" + a},
      {"an empty stretch", empty, 0, 1, empty},
      {"a word without times", untimed, 0, 1, untimed},
      {"a negative sample", negative, 0, 1, negative},
  };
  for (const auto& c : cases) {
    quorvan::testing::TempDir dir;
    const std::string path = (dir / "progress.jsonl").string();
    if (!c.file.empty()) quorvan::testing::writeFile(path, c.file);
    {
      StretchJournal journal(path);
      EXPECT_EQ(journal.finished(), c.finished) << c.what;
      EXPECT_EQ(journal.skipped(), c.skipped) << c.what;
      EXPECT_EQ(quorvan::testing::readFile(path), c.kept) << c.what;
      if (c.finished > 0) {
        ASSERT_TRUE(journal.find(16000, 48000)) << c.what;
        EXPECT_EQ(journal.find(16000, 48000)->words, words) << c.what;
      }
      EXPECT_FALSE(journal.find(16000, 47999)) << c.what;  // another stretch is not this one
      journal.record({100000, 120000, words});
    }
    StretchJournal again(path);  // what this run added is there for the next, after what it kept
    EXPECT_EQ(again.finished(), c.finished + 1) << c.what;
    ASSERT_TRUE(again.find(100000, 120000)) << c.what;
    EXPECT_EQ(again.find(100000, 120000)->words, words) << c.what;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << c.what;
  }
  EXPECT_THROW(StretchJournal("/nonexistent/folder/progress.jsonl"), Error);
}

TEST(MicSpeechFloor, RowsAreKeptByTheSpeechUnderThem) {
  const Spans spans{{0.5, 1.5}, {2.5, 4.0}};
  EXPECT_DOUBLE_EQ(MicSpeechFloor::speechOverlap(1.0, 3.0, spans), 1.0);
  EXPECT_TRUE(MicSpeechFloor::keep(1.0, 3.0, spans, 1.0));
  EXPECT_FALSE(MicSpeechFloor::keep(1.0, 3.0, spans, 1.01));
  EXPECT_TRUE(std::isinf(MicSpeechFloor::speechOverlap(2.0, 2.0, {{1.0, 2.0}})));
  EXPECT_EQ(MicSpeechFloor::speechOverlap(2.0, 2.0, {{1.0, 1.9}}), 0);
  EXPECT_TRUE(std::isinf(MicSpeechFloor::speechOverlap(0, INFINITY, {})));

  using A = std::vector<std::string>;
  struct Case {
    A args;
    std::optional<MicFloorArgs> floor;
  } cases[] = {
      {{"x.wav", "--mic-floor", "0.5", "0.25", "0.1"}, MicFloorArgs{0.5, 0.25, 0.1}},
      {{"x.wav", "--mic-floor", "0.5", "0.25"}, std::nullopt},
      {{"x.wav", "--mic-floor", "0.5", "abc", "0.1"}, std::nullopt},
      {{"x.wav", "--mic-floor", " 0.5", "0.25", "0.1"}, std::nullopt},
      {{"x.wav", "--mic-floor", "+1e-1", "0.25", "0.1"}, MicFloorArgs{0.1, 0.25, 0.1}},
      {{"x.wav"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMicFloor(c.args), c.floor);
}

TEST(Fbank, WindowsGiveTheirFramesInRequestOrder) {
  std::vector<float> samples(16000 * 3);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 0.1f);
  for (auto& s : samples) s = noise(rng);
  const std::vector<Span> windows{{0, 1.5}, {1.0, 1.025}, {-0.5, 1.0}, {5.0, 6.5}, {0.5, 0.525}};
  const auto f = Fbank(3).extract(samples, windows);
  EXPECT_EQ(f.framesPerSub, (std::vector<std::int64_t>{148, 1, 148, 1, 1}));
  for (int i : {1, 3, 4}) {  // one frame: all zeros after normalisation
    for (int m = 0; m < 80; ++m) EXPECT_EQ(f.flat[std::size_t(f.offsets[i] + m)], 0.0f);
  }
  // Every dimension has zero mean over a window's frames, and the run repeats exactly.
  double mean = 0;
  for (int j = 0; j < 148; ++j) mean += f.flat[std::size_t(f.offsets[0] + j * 80 + 7)];
  EXPECT_NEAR(mean / 148, 0, 1e-4);
  EXPECT_EQ(Fbank(1).extract(samples, windows).flat, f.flat);
  // What the normalisation takes out is kept beside the frames, per window: the same
  // sound four times as strong (+12 dB) gives the same frames and every band's level
  // raised by ln 16; a window past the end keeps the floor.
  ASSERT_EQ(f.levels.size(), windows.size() * 80);
  auto louder = samples;
  for (auto& s : louder) s *= 4;
  const auto g = Fbank(3).extract(louder, windows);
  ASSERT_EQ(g.flat.size(), f.flat.size());
  for (std::size_t i = 0; i < f.flat.size(); i += 97) EXPECT_NEAR(g.flat[i], f.flat[i], 1e-3) << i;
  for (std::size_t i = 0; i < f.levels.size(); ++i)
    EXPECT_NEAR(g.levels[i] - f.levels[i], i / 80 == 3 ? 0.0 : std::log(16.0), 1e-3) << i;
  EXPECT_NEAR(f.levels[3 * 80 + 5], std::log(1.1920929e-7), 1e-4);
}

TEST(LinAlg, TheBoundedEigenSolverAgreesWithTheFullOne) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 40;
  std::vector<double> a(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = u(rng);
  const auto full = LinAlg::symEig(a, n);
  auto copy = a;
  const auto few = LinAlg::symEigSmallest(copy, n, 16);
  ASSERT_EQ(few.vals.size(), 16u);
  for (int j = 0; j < 16; ++j) {
    EXPECT_NEAR(few.vals[j], full.vals[j], 1e-9);
    double dot = 0;
    for (int i = 0; i < n; ++i) dot += few.vecs[j * n + i] * full.vecs[j * n + i];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-8);
  }
  const auto diag = LinAlg::symEig({3, 0, 0, 1}, 2);
  EXPECT_EQ(diag.vals, (std::vector<double>{1, 3}));
  EXPECT_NEAR(std::fabs(diag.vecs[1]), 1.0, 1e-12);
  EXPECT_EQ(LinAlg::cosineSimMatrix(Matrix(2, 2, {0, 0, 1, 0})), (std::vector<double>{0, 0, 0, 1}));
}

using testing::voices;

TEST(CommonClustering, FindsTheVoicesAndStaysTheSameUpToItsWindowCap) {
  EXPECT_EQ(CommonClustering{}(voices(3, 3, 1), 1), std::vector<std::int64_t>(9, 0));  // below the line
  const Matrix x = voices(60, 3, 2);
  CommonClustering c;
  const auto labels = c(x, 1);
  std::set<std::int64_t> distinct(labels.begin(), labels.end());
  EXPECT_EQ(distinct.size(), 3u);
  for (int i = 3; i < 180; ++i) EXPECT_EQ(labels[i], labels[i % 3]) << i;
  // At or above the row count the cap changes nothing; below it only a sample is
  // clustered, and every row still lands with its own voice.
  c.maxWindows = 180;
  EXPECT_EQ(c(x, 1), labels);
  c.maxWindows = 45;
  const auto capped = c(x, 1);
  for (int i = 3; i < 180; ++i) EXPECT_EQ(capped[i], capped[i % 3]) << i;
  EXPECT_EQ(std::set<std::int64_t>(capped.begin(), capped.end()).size(), 3u);

  // Merging is inclusive at the threshold; minor clusters go to the most similar major one.
  const Matrix two(2, 2, {1, 0, 4, 3});  // cosine exactly 0.8
  EXPECT_EQ(CommonClustering::mergeByCos({0, 1}, two, 0.8), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(CommonClustering::mergeByCos({0, 1}, two, 0.8001), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(CommonClustering::filterMinor({0, 1, 1, 1}, Matrix(4, 1, {1, 1, 1, 1}), 2),
            (std::vector<std::int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(CommonClustering::filterMinor({0, 1}, Matrix(2, 1, {1, 1}), 2), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(KMeans::fit(std::vector<double>(10, 1.0), 5, 2, 2, 3, 10, 0), std::vector<std::int64_t>(5, 0));
}

TEST(Embeddings, BatchesOfSixteenAndTheMiddleOfLongWindows) {
  FbankResult f;
  f.framesPerSub = {200, 148, 0};
  f.offsets = {0, 200 * 80, 348 * 80};
  for (int j = 0; j < 348; ++j)
    for (int m = 0; m < 80; ++m) f.flat.push_back(float(j));
  const auto first = Embeddings::prepared(f, 0);
  EXPECT_EQ(first[0], 25.0f);  // frames 25 ... 174
  EXPECT_EQ(first[149 * 80], 174.0f);
  const auto second = Embeddings::prepared(f, 1);
  EXPECT_EQ(second[147 * 80], 347.0f);
  EXPECT_EQ(second[148 * 80], 0.0f);  // padded
  TempDir dir;
  Embeddings e(DirazModels::resolve(speech::testing::modelsIn(dir.path()))->embedding, 80);
  EXPECT_EQ(e.run(FbankResult{}).rows, 0);
  FbankResult many;
  for (int i = 0; i < 17; ++i) {
    many.offsets.push_back(std::int64_t(many.flat.size()));
    many.framesPerSub.push_back(20);
    for (int j = 0; j < 20 * 80; ++j) many.flat.push_back(std::sin(float(i * 7 + j)));
  }
  const Matrix m = e.run(many);
  EXPECT_EQ(m.rows, 17);
  EXPECT_EQ(m.cols, 192);
  // A window's embedding does not depend on its batch.
  FbankResult last = many;
  last.framesPerSub = {20};
  last.offsets = {many.offsets[16]};
  const Matrix alone = e.run(last);
  for (int c = 0; c < 192; ++c) EXPECT_EQ(alone(0, c), m(16, c));

  // The window's average spectrum reaches its embedding: the same frames over a
  // spectrum with a resonance moved give another embedding, over the same spectrum
  // louder (every band raised alike) the same one.
  auto over = [&](auto&& level) {
    FbankResult one = last;
    one.offsets = {0};
    one.flat.assign(many.flat.begin() + many.offsets[16], many.flat.end());
    for (int b = 0; b < 80; ++b) one.levels.push_back(float(level(b)));
    return e.run(one);
  };
  auto cosine = [](const Matrix& a, const Matrix& b) {
    double dot = 0, na = 0, nb = 0;
    for (int c = 0; c < 192; ++c) {
      dot += double(a(0, c)) * b(0, c);
      na += double(a(0, c)) * a(0, c);
      nb += double(b(0, c)) * b(0, c);
    }
    return dot / std::sqrt(na * nb);
  };
  const auto base = over([](int b) { return -4 - 0.05 * b + (b >= 20 && b < 26 ? 2.0 : 0.0); });
  const auto raised = over([](int b) { return 2 - 0.05 * b + (b >= 20 && b < 26 ? 2.0 : 0.0); });
  const auto moved = over([](int b) { return -4 - 0.05 * b + (b >= 40 && b < 46 ? 2.0 : 0.0); });
  for (int c = 0; c < 192; ++c) EXPECT_NEAR(raised(0, c), base(0, c), 1e-5) << c;
  EXPECT_LT(cosine(base, moved), 0.9);
}

TEST(Npy, WritesVersionOneFilesAndReadsWhatItWrote) {
  TempDir dir;
  const auto path = (dir / "m.npy").string();
  const Matrix m(2, 3, {1, 2, 3, 4.5f, -5, 6});
  Npy::saveMatrix(m, path);
  const std::string bytes = quorvan::testing::readFile(path);
  EXPECT_EQ(bytes.size(), 128u + 24u);
  EXPECT_EQ(Npy::parseHeader(bytes).dataOffset, 128);
  EXPECT_EQ(Npy::loadMatrix(path), m);
  auto withShape = [&](const std::string& shape) {
    std::string h = "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape + ", }\n";
    std::string file = std::string("\x93NUMPY\x01\x00", 8) + char(h.size()) + char(0) + h;
    for (int i = 0; i < 24; ++i) {
      const float v = float(i);
      file.append(reinterpret_cast<const char*>(&v), 4);
    }
    writeFile(path, file);
    return Npy::loadMatrix(path);
  };
  EXPECT_EQ(withShape("(5,)").rows, 5);
  EXPECT_EQ(withShape("()").rows, 1);
  const Matrix three = withShape("(2, 3, 4)");
  EXPECT_EQ(three, Matrix(2, 3, {0, 1, 2, 3, 4, 5}));
  writeFile(path, "nope");
  EXPECT_THROW(Npy::loadMatrix(path), NpyError);
}

TEST(ToolArguments, FoldersAndSeedsAreReadAsDocumented) {
  using A = std::vector<std::string>;
  EXPECT_EQ(DirazModels::directory(A{"a.wav", "--models", "x", "--models", "y"}), "x");
  EXPECT_EQ(DirazModels::directory(A{"a.wav", "--models"}), DirazModels::defaultDirectory());
  EXPECT_EQ(TranscribeTool::asrDirectory(A{"a.wav", "--asr-models", "/m"}), "/m/en-us");
  EXPECT_EQ(TranscribeTool::asrDirectory(A{"a.wav", "--asr-models"}), PocketSphinxRecognizer::defaultModelDir);
  struct Case {
    const char* text;
    std::uint64_t seed;
  } cases[] = {{"42", 42}, {"+7", 7}, {"abc", 1}, {"", 1}, {"-5", 1}, {"-0", 0}, {nullptr, 1}};
  for (const auto& c : cases) EXPECT_EQ(DiarizeTool::seedFrom(c.text), c.seed) << (c.text ? c.text : "(unset)");
}

}  // namespace
}  // namespace quorvan::speech
