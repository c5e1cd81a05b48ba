#include "Platforms/Linux/MachineSenseLinux/LiveSessionSource.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "QuorvanEngine/Trace.h"

namespace quorvan::live {

using engine::SessionSignal;

namespace {

int onBusSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<LiveSessionSource*>(userdata);
  const char* member = sd_bus_message_get_member(m);
  if (!member) return 0;
  std::optional<bool> arg;
  if (std::strcmp(member, "PrepareForSleep") == 0) {
    int b = 0;
    if (sd_bus_message_read(m, "b", &b) < 0) return 0;
    arg = b != 0;
  }
  if (auto s = LiveSessionSource::signalFor(member, arg)) self->dispatch(*s);
  return 0;
}

std::string sessionPath(sd_bus* bus) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string out = "/org/freedesktop/login1/session/auto";
  int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "GetSessionByPID", &err, &reply, "u",
                             static_cast<std::uint32_t>(::getpid()));
  if (r >= 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) >= 0 && path) out = path;
  }
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  return out;
}

}  // namespace

std::optional<SessionSignal> LiveSessionSource::signalFor(const std::string& member, std::optional<bool> argument) {
  if (member == "Lock") return SessionSignal::screenLocked;
  if (member == "Unlock") return SessionSignal::screenUnlocked;
  if (member == "PrepareForSleep" && argument) return *argument ? SessionSignal::willSleep : SessionSignal::didWake;
  return std::nullopt;
}

void LiveSessionSource::dispatch(SessionSignal s) {
  if (stopping_.load()) return;
  auto handler = onSignal_;
  deliver_([handler, s] { handler(s); });
}

void LiveSessionSource::start(std::function<void(SessionSignal)> onSignal) {
  if (thread_.joinable()) return;
  onSignal_ = std::move(onSignal);
  stopping_ = false;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return;
  thread_ = std::thread([this] { run(); });
}

void LiveSessionSource::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  thread_.join();
  ::close(wake_);
  wake_ = -1;
}

void LiveSessionSource::run() {
  pthread_setname_np(pthread_self(), "quorvan.session");
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    engine::Trace::log("capture", [] { return std::string("no system bus: lock and sleep are not sensed"); });
    return;
  }
  std::string session = sessionPath(bus);
  std::vector<sd_bus_slot*> slots;
  auto match = [&](const std::string& rule) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus, &slot, rule.c_str(), onBusSignal, this) >= 0) slots.push_back(slot);
  };
  match("type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
        "member='PrepareForSleep',path='/org/freedesktop/login1'");
  for (const char* member : {"Lock", "Unlock"}) {
    match(std::string("type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',") +
          "member='" + member + "',path='" + session + "'");
  }
  while (!stopping_.load()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_, POLLIN, 0}};
    std::uint64_t usec = 0;
    int timeout = -1;
    if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) timeout = 1000;  // bounded re-check
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
  }
  for (auto* s : slots) sd_bus_slot_unref(s);
  sd_bus_flush_close_unref(bus);
}

}  // namespace quorvan::live
