// The tools on real speech: flite voices through the built programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "Fixtures/CallLine.h"
#include "Fixtures/TempDir.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Transcribe/PocketSphinxRecognizer.h"
#include "QuorvanSpeech/Transcribe/StretchJournal.h"
#include "QuorvanSpeech/Transcribe/UtteranceRows.h"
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

// A sentence reads the same wherever its samples fall against the decoder's frames: a
// user repeating it on a call is heard whole every time, not once in two. What is not
// speech still gives nothing, and a pause still cuts two sentences into two rows.
TEST(TranscribeOnSpeech, ASentenceReadsTheSameAtEveryPlacementWhileSilenceStaysEmptyAndAPauseCuts) {
  if (!PocketSphinxRecognizer::modelsPresent(PocketSphinxRecognizer::defaultModelDir))
    GTEST_SKIP() << "the speech model is not installed (scripts/install-deps installs it)";
  TempDir dir;
  const std::string said = "Thanks, we will bring the printer numbers to you.";
  const std::string heard = "thanks we will bring the printer numbers to you";
  const auto sentence = testing::speak("slt", said, dir.path());
  if (!sentence) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  const auto placed = [&](std::size_t lead, int times) {
    Samples audio(lead, 0);
    for (int i = 0; i < times; ++i) append(audio, *sentence, 1.5);
    return audio;
  };
  struct Case {
    std::string what;
    Samples audio;
    std::vector<std::string> rows;
  };
  std::vector<Case> cases;
  // Twenty samples apart, across one 10-ms frame.
  for (std::size_t shift = 0; shift <= 160; shift += 20)
    cases.push_back({"the sentence " + std::to_string(shift) + " samples later", placed(8000 + shift, 1), {heard}});
  cases.push_back({"silence", Samples(3 * 16000, 0), {}});
  cases.push_back({"the sentence twice, a pause between", placed(8000 + 30, 2), {heard, heard}});

  PocketSphinxRecognizer recognizer;
  for (const auto& c : cases) {
    const auto wav = (dir / "placed.wav").string();
    writeWav16k(wav, c.audio);
    const WavFile file(wav);
    std::vector<std::string> rows;
    for (const auto& r : timedUtteranceRows(recognizer.recognize(file))) rows.push_back(r.text);
    EXPECT_EQ(rows, c.rows) << c.what;
  }
}

// The whole lines of a progress file.
std::vector<std::string> progressLines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(quorvan::testing::readFile(path));
  for (std::string line; std::getline(in, line);)
    if (!in.eof()) out.push_back(line);
  return out;
}

// A run stopped part-way (the daemon kills it at its deadline) leaves the stretches it
// finished; the next run over the same audio takes them as they were and decodes only
// the rest, so its report holds what an uninterrupted run's holds: no stretch read
// twice, no row or word lost. (What the decoder read before a stretch can move that
// stretch's word times by a frame or two, so the times are compared within that.)
TEST(TranscribeOnSpeech, ARunKilledPartWayIsContinuedByTheNextWithNothingDecodedTwiceOrLost) {
  if (!PocketSphinxRecognizer::modelsPresent(PocketSphinxRecognizer::defaultModelDir))
    GTEST_SKIP() << "the speech model is not installed (scripts/install-deps installs it)";
  TempDir dir;
  Samples audio(8000, 0);
  for (const auto& text : {first, second, std::string("Please send the notes to the whole team tonight."),
                                 std::string("The printer on the third floor is broken again."),
                                 std::string("Let us meet on Friday morning at nine.")}) {
    const auto s = testing::speak("slt", text, dir.path());
    if (!s) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
    append(audio, *s, 1.5);
  }
  const auto wav = (dir / "call.wav").string();
  writeWav16k(wav, audio);
  const auto whole = testing::runTool({testing::transcribeTool(), wav}, dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;

  const auto progress = (dir / "progress.jsonl").string();
  const std::vector<std::string> args{testing::transcribeTool(), wav, "--progress", progress};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Killed as soon as its first stretch is kept.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (progressLines(progress).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was stopped";
  const auto kept = progressLines(progress);
  ASSERT_FALSE(kept.empty());

  const auto resumed = testing::runTool(args, dir.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const auto got = nlohmann::json::parse(resumed.out), want = nlohmann::json::parse(whole.out);
  EXPECT_EQ(got["processed_seconds"], want["processed_seconds"]);
  ASSERT_EQ(got["rows"].size(), want["rows"].size()) << resumed.out;
  for (std::size_t r = 0; r < want["rows"].size(); ++r) {
    const auto &g = got["rows"][r], &w = want["rows"][r];
    EXPECT_EQ(g["text"], w["text"]);
    ASSERT_EQ(g["words"].size(), w["words"].size()) << w["text"];
    for (std::size_t i = 0; i < w["words"].size(); ++i)
      for (const char* edge : {"offset", "end"})
        EXPECT_NEAR(g["words"][i][edge].get<double>(), w["words"][i][edge].get<double>(), 0.05) << w["text"];
  }
  const auto lines = progressLines(progress);
  ASSERT_GT(lines.size(), kept.size()) << "the killed run had finished every stretch";
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), lines.begin()));  // taken as they were
  std::set<std::pair<std::uint64_t, std::uint64_t>> stretches;
  for (const auto& line : lines) {
    const auto entry = StretchJournal::parse(line);
    ASSERT_TRUE(entry) << line;
    EXPECT_TRUE(stretches.insert({entry->from, entry->to}).second) << "decoded twice: " << line;
  }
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

// A call as a meeting's far end carries it: sentences of flite voices in turn, each
// levelled to -22 dBFS (a call's line levels its voices), half a second apart.
// `order` cycles through voice indexes; a voice with a cap stops after that many
// seconds of speech; every turn's gain moves within `swingDb` either way (a speaker
// leaning in and away); a noisy line lays a floor of white noise at -50 dBFS under it
// all, a phone line passes a telephone band (second-order high-pass at 300 Hz and
// low-pass at 3400 Hz) over the same floor.
using quorvan::testing::Line;

struct Call {
  const char* what;
  std::vector<int> order;
  std::array<double, 4> gainDb, capSeconds;
  double seconds;
  double swingDb;
  Line line;
  std::size_t voices;  // the buckets it must give
};

Samples levelled(Samples s) {
  double sum = 0;
  std::size_t n = 0;
  for (auto x : s)
    if (std::abs(int(x)) > 33) {
      sum += double(x) * double(x);
      ++n;
    }
  const double g = n == 0 ? 1 : 32768.0 * std::pow(10.0, -22.0 / 20) / std::sqrt(sum / double(n));
  for (auto& x : s) x = static_cast<std::int16_t>(std::clamp(double(x) * g, -32767.0, 32767.0));
  return s;
}

Samples mixed(const Call& c, const std::vector<std::vector<Samples>>& voices) {
  Samples out;
  const auto limit = static_cast<std::size_t>(c.seconds * 16000);
  std::array<double, 4> spoken{};
  std::array<std::size_t, 4> next{};
  std::uint64_t state = 7;
  auto unit = [&] {  // a small deterministic generator
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state >> 11) / double(1ULL << 53);
  };
  for (std::size_t i = 0; out.size() < limit && i < 10000; ++i) {
    const auto v = std::size_t(c.order[i % c.order.size()]);
    if (c.capSeconds[v] > 0 && spoken[v] >= c.capSeconds[v]) continue;
    const auto& s = voices[v][next[v]++ % voices[v].size()];
    const double g = std::pow(10.0, (c.gainDb[v] + c.swingDb * (2 * unit() - 1)) / 20);
    for (auto x : s) out.push_back(static_cast<std::int16_t>(std::clamp(double(x) * g, -32767.0, 32767.0)));
    spoken[v] += double(s.size()) / 16000;
    out.insert(out.end(), 8000, 0);
  }
  out.resize(limit);
  quorvan::testing::overLine(out, c.line, unit);
  return out;
}

TEST(DiarizeOnSpeech, VoicesThatSpeakLittleSplitOutWhileOneVoiceAndTwoBalancedStayWhole) {
  TempDir dir;
  std::vector<std::vector<Samples>> voices(4);
  const char* names[] = {"rms", "slt", "awb", "kal16"};  // a low male voice, a female one, two other male ones
  for (std::size_t v = 0; v < 4; ++v)
    for (const char* s : quorvan::testing::meetingSentences) {
      auto said = testing::speak(names[v], s, dir.path());
      if (!said) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
      voices[v].push_back(levelled(std::move(*said)));
    }
  const std::array<double, 4> even{}, none{};
  const auto clean = Line::clean, noisy = Line::noisy, phone = Line::phone;
  const Call calls[] = {
      // What must stay whole: one voice, and balanced voices (one voice split in two,
      // or a turn of the leading voice made a speaker of its own, is worse for the
      // user than a merge), over every line; the call with 10 s of a second voice gave
      // a turn of the first a bucket of its own when the embedding held no spectrum.
      {"one voice, 2 min", {0}, even, none, 120, 0, clean, 1},
      {"one voice whose loudness swings 10 dB, 3 min", {0}, even, none, 180, 10, clean, 1},
      {"one voice, 2 min, noisy line", {0}, even, none, 120, 0, noisy, 1},
      {"one voice, 3 min, phone line", {0}, even, none, 180, 0, phone, 1},
      {"two balanced voices, 2 min", {0, 1}, even, none, 120, 0, clean, 2},
      {"two balanced voices, 2 min, noisy line", {0, 1}, even, none, 120, 0, noisy, 2},
      {"two balanced voices, 3 min, phone line", {0, 1}, even, none, 180, 0, phone, 2},
      {"three balanced voices, 2 min", {0, 1, 2}, even, none, 120, 0, clean, 3},
      {"two voices, 130 s, 10 s of the second", {0, 0, 0, 1}, even, {0, 10, 0}, 130, 0, clean, 2},
      // ...and as short calls hold them, where a voice has few windows to go by.
      {"one voice, 45 s", {0}, even, none, 45, 0, clean, 1},
      {"one voice whose loudness swings 10 dB, 45 s", {2}, even, none, 45, 10, clean, 1},
      {"one voice, 45 s, phone line", {3}, even, none, 45, 0, phone, 1},
      {"two balanced voices, 45 s", {0, 3}, even, none, 45, 0, clean, 2},
      // What must split: four voices taking turns for 45 s, some 9 s each, and a voice
      // heard for one sentence (some 4 s) only, alone or beside another such voice.
      {"two voices, 45 s, one sentence of the second", {0, 0, 1}, even, {0, 1, 0, 0}, 45, 0, clean, 2},
      {"four voices taking turns, 45 s", {0, 1, 2, 3}, even, none, 45, 0, clean, 4},
      {"four voices, 45 s, one sentence of the second", {0, 1, 2, 3}, even, {0, 1, 0, 0}, 45, 0, clean, 4},
      {"four voices, 45 s, one sentence each of the first and second, noisy line", {2, 3, 0, 1}, even, {1, 1, 0, 0},
       45, 0, noisy, 4},
      // What must split out, and each voice once: voices heard for 12-16 s of a short
      // call that another leads (at different levels, one turn of the leading voice
      // was once a bucket of its own).
      {"three voices, 16 s of the second (-6 dB) and third (+6 dB)", {0, 0, 1, 0, 0, 2}, {0, -6, 6}, {0, 16, 16}, 120,
       0, clean, 3},
      {"three voices, 16 s of the second and third, noisy line", {0, 0, 1, 0, 0, 2}, even, {0, 16, 16}, 120, 0, noisy,
       3},
      {"three voices, 12 s of the second and third, noisy line", {0, 0, 1, 0, 0, 2}, even, {0, 12, 12}, 120, 0, noisy,
       3},
      {"three voices, 150 s, 12 s of the third", {0, 1, 0, 1, 2}, even, {0, 0, 12}, 150, 0, clean, 3},
      // Two of three heard for only 9-12 s of a three-minute call, the two male voices
      // apart by their spectrum's shape; also over a phone line, where the band leaves
      // them apart on few dimensions (one bucket for the two before the second look
      // weighed what holds through a stretch; 16 s of each in two minutes gave two
      // buckets when the embedding held no spectrum).
      {"three voices, 3 min, 8 s of the second and third", {0, 0, 0, 1, 0, 0, 0, 2}, even, {0, 8, 8}, 180, 0, clean, 3},
      {"three voices, 3 min, 12 s of the second and third", {0, 0, 0, 1, 0, 0, 0, 2}, even, {0, 12, 12}, 180, 0, clean,
       3},
      {"three voices, 3 min, 8 s of the second and third, noisy line", {0, 0, 0, 1, 0, 0, 0, 2}, even, {0, 8, 8}, 180, 0,
       noisy, 3},
      {"three voices, 3 min, 12 s of the second and third, phone line", {0, 0, 0, 1, 0, 0, 0, 2}, even, {0, 12, 12}, 180,
       0, phone, 3},
      {"three voices, 2 min, 16 s of the second and third, phone line", {0, 0, 1, 0, 0, 2}, even, {0, 16, 16}, 120, 0,
       phone, 3},
  };
  const auto models = testing::modelsIn(dir.path());
  for (const auto& c : calls) {
    writeWav16k((dir / "call.wav").string(), mixed(c, voices));
    const auto r = testing::runTool({testing::diarizeTool(), (dir / "call.wav").string(), "--models", models}, dir.path());
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    const auto report = nlohmann::json::parse(r.out);
    std::set<std::string> ids;
    for (const auto& s : report["buckets"]) ids.insert(s["bucketId"].get<std::string>());
    EXPECT_EQ(ids.size(), c.voices) << c.what << ": " << report["buckets"].dump();
  }
}

}  // namespace
}  // namespace quorvan::speech
