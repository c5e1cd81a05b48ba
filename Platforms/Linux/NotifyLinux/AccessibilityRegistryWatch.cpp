#include "Platforms/Linux/NotifyLinux/AccessibilityRegistryWatch.h"

#include <algorithm>
#include <utility>

namespace quorvan::platform {

const std::vector<std::chrono::seconds>& AccessibilityRegistryWatch::startLooks() {
  // Qt joins the bus a moment after the application is made (it asks the launcher for
  // the address first): the first look leaves it that moment; the last is past anything
  // a loaded login keeps a registry busy.
  static const std::vector<std::chrono::seconds> looks{std::chrono::seconds(3), std::chrono::seconds(10),
                                                       std::chrono::seconds(30), std::chrono::seconds(90),
                                                       std::chrono::seconds(240)};
  return looks;
}

AccessibilityRegistryWatch::AccessibilityRegistryWatch(AccessibilityRegistryBus& bus,
                                                       std::function<void(const std::string&)> say)
    : bus_(bus), say_(std::move(say)) {}

void AccessibilityRegistryWatch::start() {
  startLooksLeft_ = static_cast<int>(startLooks().size());
  for (const auto at : startLooks()) {
    bus_.later(at, [this, at] {
      --startLooksLeft_;
      look(std::to_string(at.count()) + " s after the start");
    });
  }
}

void AccessibilityRegistryWatch::look(const std::string& why) {
  if (looking_) {
    lookAfter_ = why;
    return;
  }
  const std::string self = bus_.ownName();
  if (self.empty()) return;  // Qt has not joined the accessibility bus (or never will): nothing to be in
  if (!watching_) {
    watching_ = true;
    bus_.watchRegistryOwner([this](const std::string& owner) { registryOwnerChanged(owner); });
  }
  // A registry that left the bus is not started again by a look: the next one to own
  // its name is looked at when it comes.
  if (registryGone_) return;
  looking_ = true;
  bus_.askApps([this, self, why](AccessibilityRegistryApps apps) {
    if (!apps.error.empty()) {
      say_("could not ask the accessibility registry for its apps " + why + " (" + apps.error +
           "); " + again());
      lookDone();
      return;
    }
    if (std::find(apps.names.begin(), apps.names.end(), self) != apps.names.end()) {
      lookDone();
      return;
    }
    bus_.embed([this, why](const std::string& error) {
      if (error.empty()) {
        ++embeds_;
        say_("not among the accessibility registry's apps " + why +
             "; asked the registry to take it in again, and it did (screen readers hear it again)");
      } else {
        say_("not among the accessibility registry's apps " + why + ", and the registry would not take it in (" +
             error + "); " + again());
      }
      lookDone();
    });
  });
}

std::string AccessibilityRegistryWatch::again() const {
  return startLooksLeft_ > 0 ? "asking again at the next look" : "asking again when a registry is next started";
}

void AccessibilityRegistryWatch::lookDone() {
  looking_ = false;
  if (lookAfter_.empty()) return;
  const std::string why = std::exchange(lookAfter_, std::string());
  look(why);
}

void AccessibilityRegistryWatch::registryOwnerChanged(const std::string& owner) {
  registryGone_ = owner.empty();
  if (!registryGone_) look("once the registry was started again (a new registry keeps no list of the apps before it)");
}

}  // namespace quorvan::platform
