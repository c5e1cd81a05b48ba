#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingSeams.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MeetingAudioLinux/LiveDefaultDeviceListener.h"
#include "Platforms/Linux/MeetingAudioLinux/MeetingCaptureError.h"
#include "Platforms/Linux/MeetingAudioLinux/PulseSession.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"

namespace quorvan::platform {
namespace {

struct NeedlePlatform final : engine::MeetingPlatform {
  std::string id() const override { return "seamtest"; }
  std::vector<std::string> processTreePathNeedles() const override { return {"/opt/seamtest/"}; }
};

bool soundServer() {
  try {
    PulseSession s("quorvan-test-probe", std::chrono::milliseconds(1000));
    return true;
  } catch (const MeetingCaptureError&) {
    return false;
  }
}

TEST(LiveMeetingSeams, TheProcessTreeFindsTheAppsExecutablesButNeverThisProcess) {
  engine::MeetingPlatformRegistry::shared().registerPlatform(std::make_shared<NeedlePlatform>());
  quorvan::testing::TempDir proc;
  auto put = [&](int pid, const std::string& exe) {
    std::filesystem::create_directories(proc.path() / std::to_string(pid));
    std::filesystem::create_symlink(exe, proc.path() / std::to_string(pid) / "exe");
  };
  put(10, "/opt/seamtest/bin/seamtest");
  put(11, "/usr/bin/bash");
  put(12, "/opt/seamtest/lib/helper");
  put(13, "/opt/seamtest/bin/quorvan-pretender");  // this process, by the id it is given
  std::filesystem::create_directories(proc.path() / "14");  // no readable executable
  LiveMeetingProcessTree tree(proc.path().string(), 13);
  auto pids = tree.pids("meeting:SeamTest:s123");
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<std::int32_t>{10, 12}));
  EXPECT_TRUE(tree.pids("meeting:unknownapp:1").empty());
  EXPECT_TRUE(tree.pids("nonsense").empty());
  EXPECT_EQ(LiveMeetingProcessTree::platformOf("meeting:Zoom:abc:def"), "zoom");
  EXPECT_EQ(LiveMeetingProcessTree::platformOf("run:claude:1"), "");
}

TEST(LiveMeetingSeams, TheSegmentClockCountsThroughSleep) {
  LiveSegmentClock clock;
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const auto a = clock.stamp();
  const auto b = clock.stamp();
  // Boot time never falls behind the clock that stops while asleep.
  EXPECT_GE(a.mono + 0.001, double(mono.tv_sec) + mono.tv_nsec / 1e9);
  EXPECT_GE(b.mono, a.mono);
  EXPECT_GT(a.epoch, 1.7e9);
}

TEST(LiveMeetingSeamsDesktop, GrantsReadFromTheSoundServer) {
  if (!soundServer()) {
    // Without a server neither side may be recorded.
    LiveAudioAuthorization auth;
    EXPECT_FALSE(auth.systemAudioAuthorized());
    GTEST_SKIP() << "no sound server (run under scripts/test-desktop)";
  }
  LiveAudioAuthorization auth([] { return true; });
  EXPECT_TRUE(auth.micAuthorized());
  EXPECT_TRUE(auth.systemAudioAuthorized()) << "a monitor of the default sink can be opened";
  EXPECT_TRUE(auth.systemAudioAuthorized());
}

TEST(LiveMeetingSeamsDesktop, TheInputListenerHearsADefaultSourceSwitchUntilStopped) {
  if (!soundServer()) GTEST_SKIP() << "no sound server (run under scripts/test-desktop)";
  quorvan::testing::TempDir dir;
  const std::string module = (dir / "module").string();
  ASSERT_EQ(std::system(("pactl load-module module-null-sink sink_name=quorvan_listen_test > " + module).c_str()), 0);
  std::atomic<int> inputChanges{0}, outputChanges{0};
  LiveDefaultDeviceListener input(LiveDefaultDeviceListener::Direction::input);
  LiveDefaultDeviceListener output(LiveDefaultDeviceListener::Direction::output);
  input.start([&] { ++inputChanges; });
  output.start([&] { ++outputChanges; });
  auto waitFor = [](const std::atomic<int>& v, int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (v.load() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  std::system("pactl set-default-source quorvan_listen_test.monitor");
  waitFor(inputChanges, 1);
  EXPECT_EQ(inputChanges.load(), 1);
  EXPECT_EQ(outputChanges.load(), 0) << "a source switch is not an output switch";
  input.stop();
  input.stop();
  std::system("pactl set-default-source quorvan_mic");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(inputChanges.load(), 1) << "a stopped listener stays quiet";
  output.stop();
  std::system(("pactl unload-module $(cat " + module + ")").c_str());
}

}  // namespace
}  // namespace quorvan::platform
