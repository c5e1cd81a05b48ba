// The tools' wire and exit statuses, over real runs of the built programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Tool/OrphanGuard.h"
#include "SpeechHarness.h"

namespace quorvan::speech {
namespace {

using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

// A resident-size bound means something only in a plain build: under AddressSanitizer
// the shadow memory and the freed blocks held in quarantine are measured, not the tool.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(ToolExitStatuses, EachToolAnswersEveryKindOfRunWithItsStatusAndNothingElseOnTheWire) {
  TempDir dir;
  const auto models = testing::modelsIn(dir.path());
  const auto silent = (dir / "silent.wav").string();
  writeWav16k(silent, std::vector<std::int16_t>(16000 * 2, 0));
  const auto garbage = (dir / "garbage.wav").string();
  writeFile(garbage, "this is not a RIFF file at all, only text that claims a .wav name");
  const auto truncated = (dir / "truncated.wav").string();
  writeFile(truncated, quorvan::testing::readFile(silent).substr(0, 30));
  const auto stereo = (dir / "stereo.wav").string();
  {
    std::string b = quorvan::testing::readFile(silent);
    b[22] = 2;  // two channels
    writeFile(stereo, b);
  }
  const auto rate8k = (dir / "8k.wav").string();
  {
    std::string b = quorvan::testing::readFile(silent);
    b[24] = char(0x40), b[25] = char(0x1f);  // 8000 Hz
    writeFile(rate8k, b);
  }
  const auto noModels = (dir / "empty-models").string();
  std::filesystem::create_directory(noModels);
  const std::string t = testing::transcribeTool(), d = testing::diarizeTool();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool report;          // exactly one JSON line on standard output
    const char* errHas;   // on standard error ("" for anything)
  } cases[] = {
      {"transcribe: no argument", {t}, 64, false, "usage: quorvan-transcribe"},
      {"transcribe: no such file", {t, (dir / "nope.wav").string()}, 64, false, "no such WAV: "},
      {"transcribe: not a WAV", {t, garbage}, 1, false, "could not read WAV duration"},
      {"transcribe: truncated", {t, truncated}, 1, false, "could not read WAV duration"},
      {"transcribe: stereo", {t, stereo}, 1, false, "require 16-bit PCM mono"},
      {"transcribe: 8 kHz", {t, rate8k}, 1, false, "Unsupported WAV sample rate 8000Hz; expected 16000Hz"},
      {"transcribe: a folder", {t, dir.path().string()}, 1, false, "could not read WAV duration"},
      {"transcribe: models absent", {t, silent, "--asr-models", noModels}, 2, false, "model not ready"},
      {"transcribe: silence", {t, silent}, 0, true, ""},
      {"transcribe: floor flag unparseable", {t, silent, "--mic-floor", "1", "x", "0.1"}, 0, true,
       "--mic-floor present but unparseable"},
      {"transcribe: bad prefetch flag", {t, "prefetch", "--nope"}, 64, false, "prefetch: unknown flag --nope"},
      {"transcribe: prefetch flag without folder", {t, "prefetch", "--contract-sample", "--models"}, 64, false,
       "prefetch: --models needs a directory"},
      {"diarize: no argument", {d}, 64, false, "usage: quorvan-diarize"},
      {"diarize: no such file", {d, (dir / "nope.wav").string(), "--models", models}, 64, false, "no such WAV: "},
      {"diarize: mode word alone is a path", {d, "--parity"}, 64, false, "no such WAV: --parity"},
      {"diarize: models absent", {d, silent, "--models", noModels}, 2, false, "diarization models not present at "},
      {"diarize: not a WAV", {d, garbage, "--models", models}, 1, false, "could not read WAV duration"},
      {"diarize: 8 kHz", {d, rate8k, "--models", models}, 1, false, "expected 16000Hz"},
      {"diarize: silence", {d, silent, "--models", models}, 0, true, ""},
  };
  for (const auto& c : cases) {
    const auto r = testing::runTool(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    if (c.report) {
      EXPECT_EQ(lines(r.out), 1u) << c.name << ": " << r.out;
      EXPECT_FALSE(nlohmann::json::parse(r.out, nullptr, false).is_discarded()) << c.name;
    } else {
      EXPECT_EQ(r.out, "") << c.name;
    }
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << ": " << r.err;
  }

  // Silence is an answer: no rows, no buckets, the file's length, no floor member.
  const auto tr = nlohmann::json::parse(testing::runTool({t, silent}, dir.path()).out);
  EXPECT_EQ(tr, (nlohmann::json{{"rows", nlohmann::json::array()}, {"processed_seconds", 2.0}}));
  // The speech floor ran (and dropped nothing), or could not run and passed every row.
  const auto floored =
      nlohmann::json::parse(testing::runTool({t, silent, "--mic-floor", "0.5", "0.25", "0.1", "--models", models},
                                             dir.path()).out);
  EXPECT_EQ(floored["mic_floor_dropped_seconds"], 0.0);
  const auto open = testing::runTool({t, silent, "--mic-floor", "0.5", "0.25", "0.1", "--models", noModels}, dir.path());
  EXPECT_FALSE(nlohmann::json::parse(open.out).contains("mic_floor_dropped_seconds"));
  EXPECT_NE(open.err.find("mic floor requested but VAD model absent"), std::string::npos);
  const auto dr = nlohmann::json::parse(testing::runTool({d, silent, "--models", models}, dir.path()).out);
  EXPECT_EQ(dr, (nlohmann::json{{"buckets", nlohmann::json::array()}, {"processed_seconds", 2.0}}));
}

// What is at the WAV path may be anything: a named pipe (whose open would wait for a
// writer for ever), a folder, a device, or a file far longer than any segment. Each is
// refused at once with the usual status, or read a block at a time: memory stays far
// below the size of the audio.
TEST(ToolInputs, APipeAFolderOrADeviceIsRefusedAndAHugeFileIsReadInBoundedMemory) {
  TempDir dir;
  const auto models = testing::modelsIn(dir.path());
  const auto fifo = (dir / "fifo.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A sparse file: a valid header over 400 MB of silence (3.5 hours) that takes no disk.
  const auto huge = (dir / "huge.wav").string();
  constexpr std::uint64_t dataBytes = 400ull << 20;
  {
    writeWav16k(huge, {});
    std::string head = quorvan::testing::readFile(huge);
    for (int i = 0; i < 4; ++i) {
      head[4 + i] = char(((36 + dataBytes) >> (8 * i)) & 0xff);
      head[40 + i] = char((dataBytes >> (8 * i)) & 0xff);
    }
    writeFile(huge, head);
    ASSERT_EQ(::truncate(huge.c_str(), off_t(44 + dataBytes)), 0);
  }
  const std::string t = testing::transcribeTool(), d = testing::diarizeTool();
  // What each tool takes for a two-second file: its models and code.
  const auto small = (dir / "small.wav").string();
  writeWav16k(small, std::vector<std::int16_t>(16000 * 2, 0));
  const long baseKb[] = {testing::runTool({t, small}, dir.path()).maxRssKb,
                         testing::runTool({d, small, "--models", models}, dir.path()).maxRssKb};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* errHas;
  } cases[] = {
      {"transcribe: named pipe", {t, fifo}, 1, "not a regular file"},
      {"diarize: named pipe", {d, fifo, "--models", models}, 1, "not a regular file"},
      {"transcribe: folder", {t, dir.path().string()}, 1, "a folder, not a WAV file"},
      {"diarize: folder", {d, dir.path().string(), "--models", models}, 1, "a folder, not a WAV file"},
      {"transcribe: device", {t, "/dev/zero"}, 1, "not a regular file"},
      {"transcribe: huge", {t, huge}, 0, ""},
      {"diarize: huge", {d, huge, "--models", models}, 0, ""},
  };
  for (const auto& c : cases) {
    const auto r = testing::runTool(c.args, dir.path(), {}, 240);
    ASSERT_FALSE(r.timedOut) << c.name << " hung";
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << ": " << r.err;
    if (c.status == 0) {
      EXPECT_DOUBLE_EQ(nlohmann::json::parse(r.out).at("processed_seconds").get<double>(), dataBytes / 32000.0)
          << c.name;
      // Read whole as floats it would take twice its size more than a small file does; a
      // block at a time, a sliver.
      const long base = baseKb[c.args[0] == t ? 0 : 1];
      if (!kMemoryMeasured) continue;
      EXPECT_LT(r.maxRssKb - base, long(dataBytes / 1024 / 16)) << c.name << " (a small file takes " << base << " KB)";
    } else {
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
  if (!kMemoryMeasured)
    GTEST_SKIP() << "the refusals were checked; the huge file's memory bound is not: under AddressSanitizer the "
                    "tools' resident size is mostly shadow memory and quarantine, not what they read";
}

TEST(ToolWire, ChatterOnStandardOutputNeverReachesTheReport) {
  TempDir dir;
  const std::pair<std::string, std::string> samples[] = {
      {testing::transcribeTool(),
       R"({"rows":[{"offset":1.5,"text":"hello there","words":[{"offset":1.5,"end":1.9,"word":"hello"},)"
       R"({"offset":2.0,"end":2.4,"word":"there"}]},{"offset":4.25,"text":"contract holds"}],)"
       R"("processed_seconds":12.75,"mic_floor_dropped_seconds":0.5})"},
      {testing::diarizeTool(),
       R"({"buckets":[{"bucketId":"SPEAKER_01","start":0.0,"end":12.5},{"bucketId":"SPEAKER_02","start":12.5,"end":20.0}],"processed_seconds":20.0})"},
  };
  for (const auto& [tool, report] : samples) {
    const auto r = testing::runTool({tool, "--contract-sample"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(report)) << tool;
    EXPECT_EQ(lines(r.out), 1u);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(lines(r.err), 3u) << r.err;  // the three canaries, all on standard error
  }
  const auto floor = testing::runTool({testing::transcribeTool(), "--asr-floor"}, dir.path());
  EXPECT_EQ(floor.out, "0.3\n");
  const auto prefetch = testing::runTool({testing::transcribeTool(), "prefetch", "--contract-sample"}, dir.path());
  EXPECT_EQ(prefetch.status, 0);
  EXPECT_EQ(lines(prefetch.out), 7u);
  EXPECT_EQ(prefetch.out.substr(0, prefetch.out.find('\n')),
            R"({"component":"vad","dir":"/tmp/diraz","event":"done","present":true})");
}

TEST(ToolPrefetch, ReportsBothModelFoldersAndItsOutcome) {
  TempDir dir;
  const auto models = testing::modelsIn(dir.path());
  const auto ok = testing::runTool({testing::transcribeTool(), "prefetch", "--models", models}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find(R"({"cached":true,"component":"asr","event":"done"})"), std::string::npos) << ok.out;
  EXPECT_TRUE(ok.out.ends_with("{\"event\":\"done\",\"ok\":true}\n")) << ok.out;
  const auto noSpeaker =
      testing::runTool({testing::transcribeTool(), "prefetch", "--models", (dir / "none").string()}, dir.path());
  EXPECT_EQ(noSpeaker.status, 72);
  // A speech folder of ours without the model defers to the system package's model.
  const auto ours = testing::runTool(
      {testing::transcribeTool(), "prefetch", "--models", models, "--asr-models", (dir / "none").string()}, dir.path());
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_NE(ours.out.find(R"({"component":"asr","dir":"/usr/share/pocketsphinx/model/en-us","event":"start"})"),
            std::string::npos)
      << ours.out;
}

// The guard, over a real tool whose parent is killed: the tool is re-parented to this
// test process (a subreaper), so its exit can be waited for and timed.
TEST(OrphanGuard, AToolWhoseParentDiesExitsWith70WithinAboutTwoSeconds) {
  TempDir dir;
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const std::string& tool : {testing::transcribeTool(), testing::diarizeTool()}) {
    std::filesystem::remove(dir / "orphan.err");  // the last tool's words must not count
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t middle = ::fork();
    if (middle == 0) {
      const pid_t child = ::fork();
      if (child == 0) {
        const int err = ::open((dir / "orphan.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::execl(tool.c_str(), tool.c_str(), "--orphan-selftest", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      const ssize_t sent = ::write(pipeFd[1], &child, sizeof child);
      if (sent != ssize_t(sizeof child)) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    pid_t child = 0;
    ASSERT_EQ(::read(pipeFd[0], &child, sizeof child), ssize_t(sizeof child));
    ::close(pipeFd[0]);
    ::close(pipeFd[1]);
    // The guard is armed once the tool says so (a loaded machine may take seconds to
    // start it).
    for (int i = 0; i < 300 && quorvan::testing::readFile(dir / "orphan.err").find("armed") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto killed = std::chrono::steady_clock::now();
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    ASSERT_TRUE(WIFEXITED(status)) << tool;
    EXPECT_EQ(WEXITSTATUS(status), 70) << tool;
    EXPECT_LT(seconds, 2.5) << tool;
    EXPECT_NE(quorvan::testing::readFile(dir / "orphan.err").find("parent daemon exited"), std::string::npos);
  }
}

TEST(OrphanGuard, TheActionRunsOnceAndAParentAlreadyGoneFiresAtArming) {
  int fired = 0;
  OrphanGuard::arm("t", 4242, [] { return pid_t(1); }, [&](const std::string& tool) {
    EXPECT_EQ(tool, "t");
    ++fired;
  });
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(OrphanGuard::isOrphaned(10, 1));
  EXPECT_FALSE(OrphanGuard::isOrphaned(10, 10));
}

}  // namespace
}  // namespace quorvan::speech
