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

bool soundServer() {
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

double energy(const std::vector<float>& v) {
  double e = 0;
  for (float x : v) e += double(x) * x;
  return e;
}

TEST(LivePulseMeetingCaptureDesktop, RecordsTheMeetingAppsOwnOutputBesideTheMicrophone) {
  if (!soundServer()) GTEST_SKIP() << "no sound server (run under scripts/test-desktop)";
  quorvan::testing::TempDir dir;
  const std::string far = (dir / "far.wav").string(), near = (dir / "near.wav").string();
  ASSERT_EQ(std::system(("flite -t 'the quarterly numbers are ready for review' -o " + far).c_str()), 0);
  ASSERT_EQ(std::system(("flite -voice slt -t 'thanks I will look after lunch' -o " + near).c_str()), 0);
  // The microphone is the monitor of a sink of its own, so a voice can be fed to it.
  const std::string module = (dir / "module").string();
  ASSERT_EQ(std::system(("pactl load-module module-null-sink sink_name=quorvan_test_mic > " + module +
                         " && pactl set-default-source quorvan_test_mic.monitor")
                            .c_str()),
            0);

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
  std::system(("pactl unload-module $(cat " + module + "); pactl set-default-source quorvan_null.monitor").c_str());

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

}  // namespace
}  // namespace quorvan::platform
