#include "Platforms/Linux/NotifyLinux/SessionBusConnection.h"

#include <systemd/sd-bus.h>

namespace quorvan::platform {

sd_bus* openSessionBus(const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  int r;
  if (!address) {
    r = sd_bus_open_user(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) return bus ? sd_bus_unref(bus) : nullptr;
  return bus;
}

}  // namespace quorvan::platform
