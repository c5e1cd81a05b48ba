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
#include "Platforms/Linux/MeetingPlatformsLinux/WebMeetingPlatform.h"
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

// The far end's roots for each kind of meeting: an app found by its folder's needle,
// and a browser, which has none, by its main processes as the app table names them.
TEST(LiveMeetingSeams, TheProcessTreeFindsTheMeetingsAppButNeverThisProcess) {
  engine::MeetingPlatformRegistry::shared().registerPlatform(std::make_shared<NeedlePlatform>());
  engine::MeetingPlatformRegistry::shared().registerPlatform(std::make_shared<WebMeetingPlatform>());
  quorvan::testing::TempDir proc;
  auto put = [&](int pid, int ppid, const std::string& comm, const std::string& exe) {
    const auto folder = proc.path() / std::to_string(pid);
    std::filesystem::create_directories(folder);
    quorvan::testing::writeFile(folder / "stat", std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) +
                                                     " 1 1 0 -1 0\n");
    if (!exe.empty()) std::filesystem::create_symlink(exe, folder / "exe");
  };
  put(10, 1, "seamtest", "/opt/seamtest/bin/seamtest");
  put(11, 1, "bash", "/usr/bin/bash");
  put(12, 10, "helper", "/opt/seamtest/lib/helper");
  put(13, 1, "seamtest", "/opt/seamtest/bin/quorvan-pretender");  // this process, by the id it is given
  put(14, 1, "seamtest", "");                                        // no readable executable
  put(20, 1, "firefox", "/usr/lib/firefox/firefox");
  put(21, 20, "Isolated Web Co", "/usr/lib/firefox/firefox");  // a tab: reached as a descendant
  put(30, 1, "chromium", "/usr/lib/chromium/chromium");
  put(40, 1, "firefox", "/usr/bin/python3");  // merely named like a browser
  LiveMeetingProcessTree tree(proc.path().string(), 13);
  struct Case {
    const char* meeting;
    std::vector<std::int32_t> pids;
  } cases[] = {
      {"meeting:SeamTest:s123", {10, 12}},
      {"meeting:web:s1", {20, 30}},
      {"meeting:unknownapp:1", {}},
      {"nonsense", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.pids(c.meeting), c.pids) << c.meeting;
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
