#include "Platforms/Linux/MachineSenseLinux/LiveSessionSource.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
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

constexpr const char* kLogindName = "org.freedesktop.login1";

// One call to logind's manager answering an object path; none on any failure.
template <class Arg>
std::optional<std::string> managerPath(sd_bus* bus, const char* method, const char* signature, Arg arg) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::optional<std::string> out;
  if (sd_bus_call_method(bus, kLogindName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", method, &err,
                         &reply, signature, arg) >= 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) >= 0 && path) out = path;
  }
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  return out;
}

// The user's graphical session: User.Display, else the first x11 or wayland session of
// User.Sessions.
std::optional<std::string> graphicalSession(sd_bus* bus, const std::string& user) {
  std::optional<std::string> out;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus, kLogindName, user.c_str(), "org.freedesktop.login1.User", "Display", &err, &reply,
                          "(so)") >= 0) {
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "(so)", &id, &path) >= 0 && path && std::strcmp(path, "/") != 0) out = path;
  }
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  if (out) return out;

  std::vector<std::string> sessions;
  reply = nullptr;
  if (sd_bus_get_property(bus, kLogindName, user.c_str(), "org.freedesktop.login1.User", "Sessions", &err, &reply,
                          "a(so)") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(so)") > 0) {
    const char* id = nullptr;
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "(so)", &id, &path) > 0)
      if (path) sessions.emplace_back(path);
  }
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  for (const auto& session : sessions) {
    char* type = nullptr;
    if (sd_bus_get_property_string(bus, kLogindName, session.c_str(), "org.freedesktop.login1.Session", "Type", &err,
                                   &type) >= 0 &&
        type && (std::strcmp(type, "x11") == 0 || std::strcmp(type, "wayland") == 0))
      out = session;
    std::free(type);
    sd_bus_error_free(&err);
    if (out) break;
  }
  return out;
}

// The session whose Lock and Unlock are the user's screen lock; none when logind
// knows no session of this process or user.
std::optional<std::string> sessionPath(sd_bus* bus) {
  if (auto own = managerPath(bus, "GetSessionByPID", "u", static_cast<std::uint32_t>(::getpid()))) return own;
  if (auto user = managerPath(bus, "GetUser", "u", static_cast<std::uint32_t>(::getuid())))
    return graphicalSession(bus, *user);
  return std::nullopt;
}

sd_bus* openBus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (address.empty()) return sd_bus_open_system(&bus) >= 0 ? bus : nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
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
  sd_bus* bus = openBus(busAddress_);
  if (!bus) {
    engine::Trace::log("capture", [] { return std::string("no system bus: lock and sleep are not sensed"); });
    return;
  }
  const std::optional<std::string> session = sessionPath(bus);
  engine::Trace::log("capture", [&] {
    return session ? "screen lock sensed on logind session " + *session
                   : std::string("no logind session of this process or user: screen lock is not sensed");
  });
  std::vector<sd_bus_slot*> slots;
  auto match = [&](const std::string& rule) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus, &slot, rule.c_str(), onBusSignal, this) >= 0) slots.push_back(slot);
  };
  match("type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
        "member='PrepareForSleep',path='/org/freedesktop/login1'");
  for (const char* member : {"Lock", "Unlock"}) {
    if (!session) break;
    // Appended to one string rather than added up: g++ 12 at -O2 warns falsely that
    // moving a sum's temporary copies past its short buffer (-Warray-bounds).
    std::string rule = "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',";
    rule.append("member='").append(member).append("',path='").append(*session).append("'");
    match(rule);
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
