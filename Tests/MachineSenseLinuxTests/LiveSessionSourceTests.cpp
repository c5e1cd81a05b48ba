#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "Fixtures/AgentLines.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MachineSenseLinux/LiveSessionSource.h"
#include "PrivateBus.h"

extern char** environ;

namespace quorvan::live {
namespace {

using engine::SessionSignal;

TEST(LiveSessionSource, LogindSignalsMapToSessionSignals) {
  struct Case {
    std::string member;
    std::optional<bool> arg;
    std::optional<SessionSignal> signal;
  };
  for (const auto& c : std::vector<Case>{{"Lock", std::nullopt, SessionSignal::screenLocked},
                                         {"Unlock", std::nullopt, SessionSignal::screenUnlocked},
                                         {"PrepareForSleep", true, SessionSignal::willSleep},
                                         {"PrepareForSleep", false, SessionSignal::didWake},
                                         {"PrepareForSleep", std::nullopt, std::nullopt},
                                         {"PrepareForShutdown", true, std::nullopt}}) {
    EXPECT_EQ(LiveSessionSource::signalFor(c.member, c.arg), c.signal) << c.member;
  }
}

TEST(LiveSessionSource, StartsAndStopsWithOrWithoutASystemBus) {
  for (int i = 0; i < 5; ++i) {
    LiveSessionSource source([](std::function<void()> f) { f(); });
    source.start([](SessionSignal) {});
    source.stop();
    source.stop();  // idempotent
  }
}

constexpr const char* kDisplaySession = "/org/freedesktop/login1/session/c2";

int noSessionForPid(sd_bus_message*, void*, sd_bus_error* error) {
  return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "PID does not belong to any known session");
}
int getUser(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/login1/user/_1000");
}
int display(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "(so)", "c2", kDisplaySession);
}
const sd_bus_vtable kManager[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("GetSessionByPID", "u", "o", noSessionForPid, SD_BUS_VTABLE_UNPRIVILEGED),
                                  SD_BUS_METHOD("GetUser", "u", "o", getUser, SD_BUS_VTABLE_UNPRIVILEGED),
                                  SD_BUS_VTABLE_END};
const sd_bus_vtable kUser[] = {SD_BUS_VTABLE_START(0),
                               SD_BUS_PROPERTY("Display", "(so)", display, 0, SD_BUS_VTABLE_PROPERTY_CONST),
                               SD_BUS_VTABLE_END};

// logind as a daemon run by systemd sees it: GetSessionByPID fails (no session holds
// the process), GetUser answers the user, whose Display is session c2.
class FakeLogind {
 public:
  static constexpr const char* kSession = kDisplaySession;
  static constexpr const char* kOther = "/org/freedesktop/login1/session/c9";

  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kManager, this) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1/user/_1000", "org.freedesktop.login1.User",
                                 kUser, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeLogind() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return thread_.joinable(); }
  // Sent from the serving thread, in the order asked.
  void emit(std::string path, std::string interface, std::string member, std::optional<bool> argument = {}) {
    std::lock_guard lock(lock_);
    pending_.push_back({std::move(path), std::move(interface), std::move(member), argument});
  }

 private:
  struct Signal {
    std::string path, interface, member;
    std::optional<bool> argument;
  };
  void serve() {
    while (!stopping_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      std::deque<Signal> due;
      {
        std::lock_guard lock(lock_);
        due.swap(pending_);
      }
      for (const auto& s : due) {
        if (s.argument) sd_bus_emit_signal(bus_, s.path.c_str(), s.interface.c_str(), s.member.c_str(), "b", *s.argument ? 1 : 0);
        else sd_bus_emit_signal(bus_, s.path.c_str(), s.interface.c_str(), s.member.c_str(), "");
      }
      sd_bus_flush(bus_);
      sd_bus_wait(bus_, 5000);  // microseconds: the queue is looked at every 5 ms
    }
  }

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // guards pending_
  std::deque<Signal> pending_;
};

// A daemon outside every login session (a systemd user service) still hears the lock of
// the user's graphical session, and only of that session.
TEST(LiveSessionSource, OutsideALoginSessionTheUsersDisplaySessionIsWatched) {
  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon cannot start a private bus here";
  FakeLogind logind(bus.address);
  ASSERT_TRUE(logind.ready());

  std::mutex lock;
  std::vector<SessionSignal> heard;
  auto count = [&](SessionSignal s) {
    std::lock_guard guard(lock);
    return std::count(heard.begin(), heard.end(), s);
  };
  LiveSessionSource source([](std::function<void()> f) { f(); }, bus.address);
  source.start([&](SessionSignal s) {
    std::lock_guard guard(lock);
    heard.push_back(s);
  });
  const std::string session = "org.freedesktop.login1.Session";
  // Until the source has subscribed, signals go unheard: send pairs until one lands.
  // The other session's Unlock always goes first, so had it been heard it would show.
  ASSERT_TRUE(quorvan::testing::eventually(
      [&] {
        logind.emit(FakeLogind::kOther, session, "Unlock");
        logind.emit(FakeLogind::kSession, session, "Lock");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return count(SessionSignal::screenLocked) > 0;
      },
      std::chrono::seconds(10)));
  // A wake marks the point by which everything sent before it has been heard.
  logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
  ASSERT_TRUE(quorvan::testing::eventually([&] { return count(SessionSignal::didWake) == 1; }));
  std::size_t marker = 0;
  {
    std::lock_guard guard(lock);
    marker = heard.size();
  }
  logind.emit(FakeLogind::kOther, session, "Lock");
  logind.emit(FakeLogind::kSession, session, "Unlock");
  logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
  EXPECT_TRUE(quorvan::testing::eventually([&] { return count(SessionSignal::willSleep) == 1; }));
  source.stop();
  std::lock_guard guard(lock);
  EXPECT_EQ(std::vector<SessionSignal>(heard.begin() + static_cast<std::ptrdiff_t>(marker), heard.end()),
            (std::vector<SessionSignal>{SessionSignal::screenUnlocked, SessionSignal::willSleep}));
  // The other session's Unlocks, sent before every Lock of c2, were never heard.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), SessionSignal::screenUnlocked), 1);
}

}  // namespace
}  // namespace quorvan::live
