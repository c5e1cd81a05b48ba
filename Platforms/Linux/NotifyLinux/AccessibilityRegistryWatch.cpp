#include "Platforms/Linux/NotifyLinux/AccessibilityRegistryWatch.h"

#include <algorithm>
#include <utility>

namespace quorvan::platform {
namespace {

std::string ordinal(int n) {
  const int tens = n % 100, ones = n % 10;
  if (tens >= 11 && tens <= 13) return std::to_string(n) + "th";
  return std::to_string(n) + (ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th");
}

}  // namespace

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

void AccessibilityRegistryWatch::look(const std::string& why) { look(why, true); }

void AccessibilityRegistryWatch::look(const std::string& why, bool heard) {
  if (looking_) {
    // One look is kept for after the one under way; one whose outcome is said is not
    // replaced by one that is not.
    if (lookAfter_.empty() || heard || !lookAfterHeard_) {
      lookAfter_ = why;
      lookAfterHeard_ = heard;
    }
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
  // A quiet look still says a change: its failure after a success, its success after a
  // failure (so a loop of refusals says its first, and the app taken in at last says so).
  const auto say = [this, heard](const std::string& line, bool failed) {
    if (heard || failed != failedLast_) say_(line);
    failedLast_ = failed;
  };
  bus_.askApps([this, self, why, say](AccessibilityRegistryApps apps) {
    if (!apps.error.empty()) {
      say("could not ask the accessibility registry for its apps " + why + " (" + apps.error + "); " + again(), true);
      lookDone();
      return;
    }
    if (std::find(apps.names.begin(), apps.names.end(), self) != apps.names.end()) {
      failedLast_ = false;
      lookDone();
      return;
    }
    bus_.embed([this, why, say](const std::string& error) {
      if (error.empty()) {
        ++embeds_;
        say("not among the accessibility registry's apps " + why +
                "; asked the registry to take it in again, and it did (screen readers hear it again)",
            false);
      } else {
        say("not among the accessibility registry's apps " + why + ", and the registry would not take it in (" + error +
                "); " + again(),
            true);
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
  look(why, lookAfterHeard_);
}

void AccessibilityRegistryWatch::registryOwnerChanged(const std::string& owner) {
  registryGone_ = owner.empty();
  if (registryGone_) return;
  // A registry that keeps failing is started again and again (by its bus, on the next
  // ask of any app): each new one takes the app in, but only the 1st, 2nd, 4th, 8th...
  // is said, so a registry in a loop of restarts cannot fill the app's log.
  ++restarts_;
  const bool heard = (restarts_ & (restarts_ - 1)) == 0;
  std::string why = "once the registry was started again";
  if (restarts_ > 1) {
    why += ", the " + ordinal(restarts_) + " time since the app's start (said again at the " + ordinal(restarts_ * 2) +
           ")";
  }
  look(why + " (a new registry keeps no list of the apps before it)", heard);
}

}  // namespace quorvan::platform
