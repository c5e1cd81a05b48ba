// On the test desktop's sound server: a child process plays a flite voice, and the
// capture records it as the far end through a monitor of the child's own stream,
// while a second voice is played into the microphone's source.
#include "Platforms/Linux/MeetingAudioLinux/LivePulseMeetingCapture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MeetingAudioLinux/MeetingCaptureError.h"
#include "Platforms/Linux/MeetingAudioLinux/PulseSession.h"

namespace quorvan::platform {
namespace {

bool pulseServerRuns() {
  try {
    PulseSession s("quorvan-test-probe", std::chrono::milliseconds(1000));
    return true;
  } catch (const MeetingCaptureError&) {
    return false;
  }
}

pid_t spawn(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void reap(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A sink to play into and a plain source over its monitor, made the default source.
bool makeMicrophone(const std::string& sink, const std::string& source, const std::string& modules) {
  return std::system(("pactl load-module module-null-sink sink_name=" + sink + " > " + modules +
                      " && pactl load-module module-remap-source master=" + sink + ".monitor source_name=" + source +
                      " >> " + modules + " && pactl set-default-source " + source)
                         .c_str()) == 0;
}

void dropMicrophone(const std::string& modules) {
  std::system(("pactl set-default-source quorvan_mic; for m in $(tac " + modules + "); do pactl unload-module $m; done")
                  .c_str());
}

double energy(const std::vector<float>& v) {
  double e = 0;
  for (float x : v) e += double(x) * x;
  return e;
}

TEST(LivePulseMeetingCaptureDesktop, RecordsTheMeetingAppsOwnOutputBesideTheMicrophone) {
  if (!pulseServerRuns()) GTEST_SKIP() << "no sound server (run under scripts/test-desktop)";
  quorvan::testing::TempDir dir;
  const std::string far = (dir / "far.wav").string(), near = (dir / "near.wav").string();
  ASSERT_EQ(std::system(("flite -t 'the quarterly numbers are ready for review' -o " + far).c_str()), 0);
  ASSERT_EQ(std::system(("flite -voice slt -t 'thanks I will look after lunch' -o " + near).c_str()), 0);
  // The microphone is a source fed by a sink of its own, so a voice can be played into it.
  const std::string module = (dir / "module").string();
  ASSERT_TRUE(makeMicrophone("quorvan_test_mic", "quorvan_test_voice", module));

  LivePulseMeetingCapture capture;
  std::mutex lock;
  std::vector<float> mic, reference;
  std::atomic<bool> unequal{false};
  std::atomic<int> delayMs{-1};
  capture.setDelayListener([&](int ms) { delayMs = ms; });
  // An app that plays nothing yet: the capture starts and waits for its stream.
  const pid_t app = spawn("sleep 1; exec paplay --device=quorvan_null " + far);
  const pid_t other = spawn("sleep 1; exec paplay --device=quorvan_null " + near);  // not the meeting's
  const double rate = capture.start({app}, [&](const std::vector<float>& m, const std::vector<float>& r) {
    if (m.size() != r.size()) unequal = true;
    std::lock_guard<std::mutex> g(lock);
    mic.insert(mic.end(), m.begin(), m.end());
    reference.insert(reference.end(), r.begin(), r.end());
  });
  EXPECT_EQ(rate, 16000);
  const pid_t speaker = spawn("sleep 1; exec paplay --device=quorvan_test_mic " + near);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  bool sawFar = false;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sawFar = sawFar || capture.farStreams() == 1;
    int status = 0;
    if (waitpid(app, &status, WNOHANG) == app) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  capture.stop();
  reap(app);
  reap(other);
  reap(speaker);
  dropMicrophone(module);

  EXPECT_TRUE(sawFar) << "exactly the app's own stream is monitored, not the other player's";
  EXPECT_FALSE(unequal);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_GT(mic.size(), 16000u);
  EXPECT_EQ(mic.size(), reference.size());
  EXPECT_GT(energy(reference), 1.0) << "the far end carries the app's voice";
  EXPECT_GT(energy(mic), 1.0) << "the microphone carries the near voice";
  EXPECT_GE(delayMs.load(), 0) << "the streams' latencies were measured";
}

TEST(LivePulseMeetingCaptureDesktop, AMeetingWhoseProcessesAreGoneIsRefusedBeforeAnyStream) {
  LivePulseMeetingCapture capture;
  try {
    capture.start({999999999}, [](const std::vector<float>&, const std::vector<float>&) {});
    FAIL() << "expected noProcesses";
  } catch (const MeetingCaptureError& e) {
    EXPECT_EQ(e.which(), MeetingCaptureError::Case::noProcesses);
  }
  EXPECT_EQ(capture.farStreams(), 0u);
}

TEST(LivePulseMeetingCaptureDesktop, AMonitorOfTheSpeakersIsNeverTakenForTheMicrophone) {
  if (!pulseServerRuns()) GTEST_SKIP() << "no sound server (run under scripts/test-desktop)";
  // With no microphone left, the sound server's default source is a sink's monitor.
  ASSERT_EQ(std::system("pactl set-default-source quorvan_null.monitor"), 0);
  LivePulseMeetingCapture refused;
  try {
    refused.start({getpid()}, [](const std::vector<float>&, const std::vector<float>&) {});
    ADD_FAILURE() << "a monitor was recorded as the microphone";
  } catch (const MeetingCaptureError& e) {
    EXPECT_EQ(e.which(), MeetingCaptureError::Case::noInputDevice);
    EXPECT_NE(std::string(e.what()).find("quorvan_null.monitor"), std::string::npos) << e.what();
  }
  EXPECT_EQ(refused.farStreams(), 0u);

  // A microphone that goes mid-call: the server moves the stream onto the monitor; the
  // capture says it lost the microphone and hands on nothing the speakers play.
  quorvan::testing::TempDir dir;
  const std::string modules = (dir / "modules").string();
  ASSERT_TRUE(makeMicrophone("quorvan_gone_in", "quorvan_gone_mic", modules));
  LivePulseMeetingCapture capture;
  std::mutex lock;
  std::string lost;
  std::atomic<std::size_t> chunks{0};
  capture.setLostListener([&](const std::string& why) {
    std::lock_guard<std::mutex> g(lock);
    lost = why;
  });
  capture.start({getpid()}, [&](const std::vector<float>&, const std::vector<float>&) { ++chunks; });
  const auto heard = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (chunks.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return chunks.load();
  };
  EXPECT_GT(heard(), 0u) << "the microphone was recorded while it was there";
  std::system(("pactl set-default-source quorvan_null.monitor; for m in $(tac " + modules +
               "); do pactl unload-module $m; done")
                  .c_str());
  std::string why;
  for (int i = 0; i < 3000 && why.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> g(lock);
    why = lost;
  }
  EXPECT_FALSE(why.empty()) << "losing the microphone was reported";
  const std::size_t atLoss = chunks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(chunks.load(), atLoss) << "nothing from the speakers' monitor was handed on as the user's voice";
  capture.stop();
  std::system("pactl set-default-source quorvan_mic");
}

}  // namespace
}  // namespace quorvan::platform
