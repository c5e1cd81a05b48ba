// Notifications between two notifiers over a private D-Bus session bus started for the
// test (skipped when dbus-daemon cannot start here).
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platforms/Linux/NotifyLinux/LiveSessionBusNotifier.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanKit/WindowDoor.h"

extern char** environ;

using namespace quorvan;

namespace {

// A dbus-daemon of our own, stopped by its pid.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;
  PrivateBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string exe = "/usr/bin/dbus-daemon", a1 = "--session", a2 = "--nofork", a3 = "--print-address=3";
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      address.append(buf, static_cast<std::size_t>(n));
      if (address.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    if (auto nl = address.find('\n'); nl != std::string::npos) address.resize(nl);
  }
  ~PrivateBus() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST(LiveSessionBusNotifier, CarriesNotificationsBetweenProcessesConnections) {
  PrivateBus bus;
  if (bus.pid <= 0 || bus.address.empty()) GTEST_SKIP() << "dbus-daemon cannot start here";
  platform::LiveSessionBusNotifier menubar(bus.address);
  platform::LiveSessionBusNotifier journey(bus.address);

  std::mutex lock;
  std::condition_variable arrived;
  std::vector<kit::Notification> seen;
  menubar.observe(kit::LocalModelsDoor::cancelNotification(), [&](const kit::Notification& n) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(n);
    arrived.notify_all();
  });
  auto other = menubar.observe(std::string(kit::WindowDoor::notification), [&](const kit::Notification& n) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(n);
    arrived.notify_all();
  });
  auto waitFor = [&](std::size_t count) {
    std::unique_lock<std::mutex> g(lock);
    return arrived.wait_for(g, std::chrono::seconds(5), [&] { return seen.size() >= count; });
  };

  kit::LocalModelsDoor::postCancel(journey);
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(seen[0], (kit::Notification{kit::LocalModelsDoor::cancelNotification(), std::nullopt, std::nullopt}));

  const kit::Notification window{std::string(kit::WindowDoor::notification), "stats", kit::WindowDoor::userInfo(true)};
  journey.post(window);
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(seen[1], window);

  // After removal, and for names nobody observes, nothing is delivered.
  menubar.remove(other);
  journey.post(window);
  journey.post({"dev.quorvan.quorvan.unobserved", std::nullopt, std::nullopt});
  kit::LocalModelsDoor::postCancel(journey);
  ASSERT_TRUE(waitFor(3));
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].name, kit::LocalModelsDoor::cancelNotification());
}
