// The tools on real speech: flite voices through the built programs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "Fixtures/TempDir.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "SpeechHarness.h"

namespace quorvan::speech {
namespace {

using quorvan::testing::TempDir;
using Samples = std::vector<std::int16_t>;

// Two sentences with a 1.5-s pause between them: two rows.
const std::string first = "The quick brown fox jumps over the lazy dog.";
const std::string second = "We will meet again next week to talk about the budget for the new project.";

void append(Samples& to, const Samples& more, double pauseAfter) {
  to.insert(to.end(), more.begin(), more.end());
  to.insert(to.end(), static_cast<std::size_t>(pauseAfter * 16000), 0);
}

TEST(TranscribeOnSpeech, AFliteParagraphComesBackAsTimedRowsWithALowWordErrorRate) {
  TempDir dir;
  const auto a = testing::speak("slt", first, dir.path());
  const auto b = testing::speak("slt", second, dir.path());
  if (!a || !b) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  Samples audio(8000, 0);
  append(audio, *a, 1.5);
  append(audio, *b, 0.5);
  const auto wav = (dir / "speech.wav").string();
  writeWav16k(wav, audio);

  const auto r = testing::runTool({testing::transcribeTool(), wav}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_DOUBLE_EQ(report["processed_seconds"].get<double>(), double(audio.size()) / 16000.0);
  std::string heard;
  const auto& rows = report["rows"];
  ASSERT_EQ(rows.size(), 2u) << r.out;  // cut at the pause
  double last = -1;
  for (const auto& row : rows) {
    const auto& words = row["words"];
    ASSERT_FALSE(words.empty());
    EXPECT_DOUBLE_EQ(row["offset"].get<double>(), words.front()["offset"].get<double>());
    std::string joined;
    for (const auto& w : words) {
      const double s = w["offset"].get<double>(), e = w["end"].get<double>();
      EXPECT_GE(s, last);  // word times increase
      EXPECT_GT(e, s);
      EXPECT_LE(e, report["processed_seconds"].get<double>());
      last = e;
      joined += (joined.empty() ? "" : " ") + w["word"].get<std::string>();
      EXPECT_EQ(w["word"].get<std::string>().find_first_of("()<>[]"), std::string::npos);
    }
    EXPECT_EQ(row["text"].get<std::string>(), joined);
    heard += row["text"].get<std::string>() + " ";
  }
  // The first row ends before the pause, the second starts after it.
  EXPECT_LT(rows[0]["words"].back()["end"].get<double>(), 0.5 + double(a->size()) / 16000 + 0.3);
  EXPECT_GT(rows[1]["offset"].get<double>(), 0.5 + double(a->size()) / 16000 + 1.2);
  const double wer = testing::wordErrorRate(first + " " + second, heard);
  std::cout << "[ speech ] word error rate on flite slt: " << wer << "\n";
  EXPECT_LE(wer, 0.2) << heard;
}

// Turn tolerance: a bucket span may begin or end up to this far from the script's
// turn boundary (the voice-activity frames, the 1.5-s windows and the midpoint split).
constexpr double turnTolerance = 1.0;

TEST(DiarizeOnSpeech, TwoAlternatingVoicesGiveTwoBucketsOneVoiceOneAndSilenceNone) {
  TempDir dir;
  const char* lines[] = {
      "The quick brown fox jumps over the lazy dog while we wait for the others.",
      "Thanks. I think the budget is fine but we need more time for testing.",
      "Good point. Let us move the deadline by one week and prepare the notes.",
      "That works for me. I will send the invitation this afternoon to everyone.",
  };
  const char* voices[] = {"slt", "rms", "slt", "rms"};
  Samples two(8000, 0), one(8000, 0);
  std::vector<std::pair<double, double>> turns;
  for (int i = 0; i < 4; ++i) {
    const auto s = testing::speak(voices[i], lines[i], dir.path());
    if (!s) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
    const double start = double(two.size()) / 16000;
    append(two, *s, 0.7);
    turns.push_back({start, start + double(s->size()) / 16000});
    if (i % 2 == 0) append(one, *s, 0.7);
  }
  writeWav16k((dir / "two.wav").string(), two);
  writeWav16k((dir / "one.wav").string(), one);
  writeWav16k((dir / "silence.wav").string(), Samples(16000 * 3, 0));
  const auto models = testing::modelsIn(dir.path());
  auto buckets = [&](const std::string& name) {
    const auto r = testing::runTool({testing::diarizeTool(), (dir / name).string(), "--models", models}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out)["buckets"];
  };

  const auto spans = buckets("two.wav");
  std::set<std::string> ids;
  for (const auto& s : spans) ids.insert(s["bucketId"].get<std::string>());
  ASSERT_EQ(ids.size(), 2u) << spans.dump();
  ASSERT_EQ(spans.size(), 4u) << spans.dump();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(spans[i]["start"].get<double>(), turns[i].first, turnTolerance) << i;
    EXPECT_NEAR(spans[i]["end"].get<double>(), turns[i].second, turnTolerance) << i;
    EXPECT_EQ(spans[i]["bucketId"], spans[i % 2]["bucketId"]) << i;  // the voices alternate
  }
  EXPECT_NE(spans[0]["bucketId"], spans[1]["bucketId"]);

  std::set<std::string> oneIds;
  for (const auto& s : buckets("one.wav")) oneIds.insert(s["bucketId"].get<std::string>());
  EXPECT_EQ(oneIds, std::set<std::string>{"SPEAKER_01"});
  EXPECT_TRUE(buckets("silence.wav").empty());
}

}  // namespace
}  // namespace quorvan::speech
