// The recorder over the real sound-server capture and echo canceller, on the test
// desktop: a child process plays a flite voice (the far end), a loopback carries it back
// into the microphone's source a little later (the echo) beside a second voice (the
// user), and the recorder banks both sides as segments. The loopback's own latency is
// an echo path the streams' latencies cannot show (a room's is a few milliseconds), so
// the echo reduction it prints is a figure for this rig, not a bound the test holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MeetingPlatformsLinux/WebMeetingPlatform.h"
#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingEchoCanceller.h"
#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingSeams.h"
#include "Platforms/Linux/MeetingAudioLinux/LivePulseMeetingCapture.h"
#include "Platforms/Linux/MeetingAudioLinux/MeetingCaptureError.h"
#include "Platforms/Linux/MeetingAudioLinux/PulseSession.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Transcribe/Wav.h"
#include "QuorvanEngineLive/LiveExecutor.h"
#include "QuorvanEngineLive/MeetingRecorder.h"

namespace quorvan::platform {
namespace {

struct Lane final : engine::SerialLane {
  explicit Lane(live::LiveQueue q) : q_(std::move(q)) {}
  std::string label() const override { return q_.label(); }
  bool isCurrent() const override { return q_.isCurrent(); }
  void sync(const std::function<void()>& body) override { q_.sync(body); }
  void async(std::function<void()> work) override { q_.async(std::move(work)); }
  live::LiveQueue q_;
};
struct On final : engine::MeetingAudioGate {
  bool meetingAudioEnabled() const override { return true; }
};
struct Granted final : engine::AudioAuthorization {
  bool micAuthorized() const override { return true; }
  bool systemAudioAuthorized() const override { return true; }
};
struct Pids final : engine::MeetingProcessTree {
  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> pids(const std::string&) const override { return ids; }
};

double rmsOf(const engine::Bytes& wav) {
  double e = 0;
  std::size_t n = 0;
  for (std::size_t i = engine::Wav::headerBytes; i + 1 < wav.size(); i += 2, ++n) {
    const auto s = static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8));
    e += double(s) * s;
  }
  return n ? std::sqrt(e / double(n)) / 32768 : 0;
}

// The recorder over the live capture and canceller, the canceller told the delay the
// capture measures.
std::shared_ptr<live::MeetingRecorder> liveRecorder(std::shared_ptr<engine::InMemoryDataStore> data,
                                                    std::shared_ptr<const engine::MeetingProcessTree> tree,
                                                    std::shared_ptr<LivePulseMeetingCapture> capture,
                                                    live::LiveExecutor& executor) {
  std::weak_ptr<LivePulseMeetingCapture> weakCapture = capture;
  return live::MeetingRecorder::make(
      {std::move(data), std::make_shared<engine::TranscribeQueue>(30, 10), std::move(tree), std::make_shared<On>(),
       std::make_shared<Granted>(), std::make_shared<LiveSegmentClock>(), std::move(capture),
       std::make_shared<Lane>(executor.queue("quorvan.live.audio.aec.process")),
       [weakCapture]() -> std::shared_ptr<engine::MeetingEchoCanceller> {
         auto c = LiveMeetingEchoCanceller::make();
         std::weak_ptr<LiveMeetingEchoCanceller> weak = c;
         if (auto cap = weakCapture.lock())
           cap->setDelayListener([weak](int ms) {
             if (auto k = weak.lock()) k->setStreamDelayMs(ms);
           });
         return c;
       },
       {}});
}

bool serverAnswers() {
  try {
    PulseSession s("quorvan-test-probe", std::chrono::milliseconds(1000));
    return true;
  } catch (const MeetingCaptureError&) {
    return false;
  }
}

TEST(LiveRecordingDesktop, BanksTheMeetingAppsVoiceAndTheMicrophoneEchoCleaned) {
  if (!serverAnswers()) GTEST_SKIP() << "no sound server (run under scripts/test-desktop)";
  quorvan::testing::TempDir dir;
  const std::string far = (dir / "far.wav").string(), near = (dir / "near.wav").string();
  ASSERT_EQ(std::system(("flite -t 'the quarterly numbers are ready. we can review them on thursday.' -o " + far).c_str()), 0);
  ASSERT_EQ(std::system(("flite -voice slt -t 'thanks, I will look after lunch' -o " + near).c_str()), 0);
  const std::string modules = (dir / "modules").string();
  ASSERT_EQ(std::system(("pactl load-module module-null-sink sink_name=quorvan_rec_mic > " + modules +
                         " && pactl load-module module-loopback source=quorvan_null.monitor sink=quorvan_rec_mic "
                         "latency_msec=20 >> " + modules +
                         " && pactl load-module module-remap-source master=quorvan_rec_mic.monitor "
                         "source_name=quorvan_rec_voice >> " + modules + " && pactl set-default-source quorvan_rec_voice")
                            .c_str()),
            0);
  const pid_t app = fork();
  if (app == 0) {
    execl("/bin/sh", "sh", "-c", ("sleep 1; exec paplay --device=quorvan_null " + far).c_str(), (char*)nullptr);
    _exit(127);
  }

  auto data = std::make_shared<engine::InMemoryDataStore>();
  auto tree = std::make_shared<Pids>();
  tree->ids = {app};
  auto capture = std::make_shared<LivePulseMeetingCapture>();
  live::LiveExecutor executor(1);
  auto recorder = liveRecorder(data, tree, capture, executor);
  ASSERT_EQ(recorder->start("meeting:zoom:desk1"), live::MeetingRecorder::StartOutcome::started);
  EXPECT_EQ(recorder->captureMode(), engine::AECCaptureMode::sharedClock);
  const pid_t user = fork();
  if (user == 0) {
    execl("/bin/sh", "sh", "-c", ("sleep 6; exec paplay --device=quorvan_rec_mic " + near).c_str(), (char*)nullptr);
    _exit(127);
  }
  for (int i = 0; i < 9; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    recorder->tick();
  }
  recorder->stop();
  executor.shutdown();
  for (pid_t p : {app, user}) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  std::system(("for m in $(tac " + modules + "); do pactl unload-module $m; done; "
               "pactl set-default-source quorvan_mic").c_str());

  const auto them = data->penAudio("meeting:zoom:desk1", "them", 0);
  const auto me = data->penAudio("meeting:zoom:desk1", "me", 0);
  const auto cleaned = data->penAudio("meeting:zoom:desk1", "mic-cleaned", 0);
  ASSERT_TRUE(them && me && cleaned);
  EXPECT_GT(them->size(), std::size_t(5 * 32000)) << "several seconds of the far end";
  EXPECT_EQ(me->size(), them->size()) << "both sides paired sample for sample";
  EXPECT_GT(rmsOf(*them), 0.01) << "the app's voice";
  EXPECT_GT(rmsOf(*me), 0.01) << "the echo and the user's voice";
  const auto depth = data->meetingDepth("meeting:zoom:desk1");
  ASSERT_TRUE(depth.has_value());
  EXPECT_GT(depth->activeFrames, 100);
  {
    auto samples = [](const engine::Bytes& wav) {
      std::vector<float> v;
      for (std::size_t i = engine::Wav::headerBytes; i + 1 < wav.size(); i += 2)
        v.push_back(float(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8))) / 32768);
      return v;
    };
    const auto a = samples(*them), b = samples(*me);
    double best = 0;
    int bestLag = 0;
    for (int lag = 0; lag < 8000; lag += 8) {
      double dot = 0;
      for (std::size_t i = 0; i + lag < b.size() && i < a.size(); i += 4) dot += double(a[i]) * b[i + lag];
      if (dot > best) best = dot, bestLag = lag;
    }
    std::printf("echo lag in the recording: %d ms\n", bestLag / 16);
  }
  std::printf("echo reduction over the call: %.1f dB (me rms %.4f, cleaned rms %.4f)\n", depth->erleDb, rmsOf(*me),
              rmsOf(*cleaned));
}

}  // namespace
}  // namespace quorvan::platform

namespace quorvan::platform {
namespace {

// A call in a browser tab: the meeting's app is the browser, found as the app table
// names it (its main process's command and a path holding its folder), and its sound
// is played by a process below it (as Chromium's audio service and Firefox's tabs
// are). The stand-in is a shell copied under the browser's name, whose child plays the
// far end; the recorder finds it through the live process tree alone.
TEST(LiveRecordingDesktop, ABrowserMeetingRecordsTheFarEndFromTheBrowsersOwnSound) {
  if (!serverAnswers()) GTEST_SKIP() << "no sound server (run under scripts/test-desktop)";
  engine::MeetingPlatformRegistry::shared().registerPlatform(std::make_shared<WebMeetingPlatform>());
  quorvan::testing::TempDir dir;
  const std::string far = (dir / "far.wav").string();
  ASSERT_EQ(std::system(("flite -t 'the budget review moved to friday afternoon' -o " + far).c_str()), 0);
  const auto browser = dir / "firefox";
  std::filesystem::copy_file("/bin/sh", browser);
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  const pid_t app = fork();
  if (app == 0) {
    setpgid(0, 0);
    const std::string script = "sleep 1; paplay --device=quorvan_null " + far + "; sleep 30";
    execl(browser.c_str(), "firefox", "-c", script.c_str(), (char*)nullptr);
    _exit(127);
  }
  setpgid(app, app);
  auto data = std::make_shared<engine::InMemoryDataStore>();
  live::LiveExecutor executor(1);
  auto recorder = liveRecorder(data, std::make_shared<LiveMeetingProcessTree>(), std::make_shared<LivePulseMeetingCapture>(),
                               executor);
  // The stand-in's name is set once it runs.
  for (int i = 0; i < 3000 && LiveMeetingProcessTree().pids("meeting:web:desk2").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(recorder->start("meeting:web:desk2"), live::MeetingRecorder::StartOutcome::started);
  EXPECT_EQ(recorder->captureMode(), engine::AECCaptureMode::sharedClock) << "the browser was found as the far end";
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    recorder->tick();
  }
  recorder->stop();
  executor.shutdown();
  kill(-app, SIGTERM);
  waitpid(app, nullptr, 0);
  const auto them = data->penAudio("meeting:web:desk2", "them", 0);
  ASSERT_TRUE(them.has_value()) << "no far end was recorded";
  EXPECT_GT(rmsOf(*them), 0.01) << "the far end carries the voice the browser's child played";
}

}  // namespace
}  // namespace quorvan::platform
