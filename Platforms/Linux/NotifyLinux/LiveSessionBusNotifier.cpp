#include "Platforms/Linux/NotifyLinux/LiveSessionBusNotifier.h"

#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include <systemd/sd-bus.h>

#include "Platforms/Linux/NotifyLinux/SessionBusConnection.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::platform {

namespace {

sd_bus* connect(const std::optional<std::string>& address) {
  sd_bus* bus = openSessionBus(address);
  if (!bus) throw std::runtime_error("the session bus cannot be reached");
  return bus;
}

int onSignal(sd_bus_message* m, void* self, sd_bus_error* error);

}  // namespace

std::string LiveSessionBusNotifier::interfaceName() {
  // Appended rather than added up: g++ 12 at -O2 warns falsely that moving the sum's
  // temporary copies past its short buffer (-Warray-bounds).
  std::string name(wire::ClientInstance::bundlePrefix);
  name += ".Notifications";
  return name;
}

std::string LiveSessionBusNotifier::objectPath() {
  std::string path;
  for (char c : wire::ClientInstance::bundlePrefix) path += c == '.' ? '/' : c;
  return "/" + path;
}

LiveSessionBusNotifier::LiveSessionBusNotifier(std::optional<std::string> address) {
  postBus_ = connect(address);
  try {
    listenBus_ = connect(address);
  } catch (...) {
    sd_bus_unref(postBus_);
    throw;
  }
  const std::string rule = "type='signal',interface='" + interfaceName() + "',member='Post'";
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || sd_bus_add_match(listenBus_, &match_, rule.c_str(), &onSignal, this) < 0) {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    sd_bus_unref(listenBus_);
    sd_bus_unref(postBus_);
    throw std::runtime_error("the session bus refused the notification match");
  }
  listener_ = std::thread([this] { listen(); });
}

LiveSessionBusNotifier::~LiveSessionBusNotifier() {
  stopping_ = true;
  std::uint64_t one = 1;
  (void)::write(wakeFd_, &one, sizeof one);
  listener_.join();
  sd_bus_slot_unref(match_);
  sd_bus_flush_close_unref(listenBus_);
  sd_bus_flush_close_unref(postBus_);
  ::close(wakeFd_);
}

void LiveSessionBusNotifier::post(const kit::Notification& n) {
  std::lock_guard<std::mutex> g(postLock_);
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(postBus_, &m, objectPath().c_str(), interfaceName().c_str(), "Post") < 0) return;
  int r = sd_bus_message_append(m, "sbs", n.name.c_str(), n.object.has_value(), n.object.value_or("").c_str());
  if (r >= 0) r = sd_bus_message_append(m, "b", n.userInfo.has_value());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{ss}");
  if (r >= 0 && n.userInfo)
    for (const auto& [k, v] : *n.userInfo)
      if ((r = sd_bus_message_append(m, "{ss}", k.c_str(), v.c_str())) < 0) break;
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) sd_bus_send(postBus_, m, nullptr);
  sd_bus_message_unref(m);
  sd_bus_flush(postBus_);
}

std::uint64_t LiveSessionBusNotifier::observe(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> g(lock_);
  observers_[next_] = {name, std::move(handler)};
  return next_++;
}

void LiveSessionBusNotifier::remove(std::uint64_t token) {
  std::lock_guard<std::mutex> g(lock_);
  observers_.erase(token);
}

namespace {
int onSignal(sd_bus_message* m, void* self, sd_bus_error*) {
  const char* name = nullptr;
  const char* object = nullptr;
  int hasObject = 0, hasInfo = 0;
  if (sd_bus_message_read(m, "sbsb", &name, &hasObject, &object, &hasInfo) < 0) return 0;  // not ours: ignored
  kit::Notification n{name, std::nullopt, std::nullopt};
  if (hasObject) n.object = object;
  if (sd_bus_message_enter_container(m, 'a', "{ss}") < 0) return 0;
  std::map<std::string, std::string> info;
  const char* k = nullptr;
  const char* v = nullptr;
  while (sd_bus_message_read(m, "{ss}", &k, &v) > 0) info[k] = v;
  sd_bus_message_exit_container(m);
  if (hasInfo) n.userInfo = std::move(info);
  static_cast<LiveSessionBusNotifier*>(self)->deliver(n);
  return 0;
}
}  // namespace

void LiveSessionBusNotifier::deliver(const kit::Notification& n) {
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [token, entry] : observers_)
      if (entry.first == n.name) handlers.push_back(entry.second);
  }
  for (const auto& h : handlers) h(n);
}

void LiveSessionBusNotifier::listen() {
  while (!stopping_) {
    int r = sd_bus_process(listenBus_, nullptr);
    if (r < 0) return;  // the bus went away: nothing more arrives
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(listenBus_), static_cast<short>(sd_bus_get_events(listenBus_)), 0},
                     {wakeFd_, POLLIN, 0}};
    std::uint64_t usec = 0;
    int timeout = -1;
    if (sd_bus_get_timeout(listenBus_, &usec) > 0 && usec != UINT64_MAX) timeout = 100;
    ::poll(fds, 2, timeout);
  }
}

}  // namespace quorvan::platform
