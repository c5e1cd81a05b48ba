// The menu-bar and settings apps' watch that they stay among the accessibility
// registry's apps for their whole life.
//
// Qt's accessibility bridge asks the registry (org.a11y.atspi.Registry) once to take the
// app in (Embed), as it joins the accessibility bus. When that one ask fails (a registry
// too busy to answer, or refusing), or when the registry is ended and a new one starts
// (it keeps no list of the apps the last one had), Qt never asks again: the app stays on
// the bus but out of the registry, and no screen reader nor any AT-SPI tool finds it.
//
// So the app looks for itself among the registry's apps a few times after its start, at
// growing gaps and then never again, and whenever the registry's name gets a new owner;
// when it is not there it asks to be taken in again, over Qt's own connection so that
// the registry points at the objects Qt serves. A registry gone is waited for (its next
// owner is looked at), never started by the look. Nothing is said while all is well;
// one line when the app is taken in again (and why), or when the registry refuses it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::platform {

// What the registry answered when asked for its apps: their names on the bus, or why
// there is no list.
struct AccessibilityRegistryApps {
  std::vector<std::string> names;
  std::string error;  // empty when `names` is the answer
};

// The accessibility bus as the watch uses it, over the toolkit's own connection there.
// Every answer comes later, on the app's event loop (or at once, in tests).
class AccessibilityRegistryBus {
 public:
  virtual ~AccessibilityRegistryBus() = default;
  // The app's name on the accessibility bus; empty while its toolkit has not joined it.
  virtual std::string ownName() = 0;
  // From now on, hands every change of the registry name's owner to `changed` (the new
  // owner, empty when the registry left the bus). Called once, after the bus is joined.
  virtual void watchRegistryOwner(std::function<void(const std::string& owner)> changed) = 0;
  // Asks the registry for the names of its apps.
  virtual void askApps(std::function<void(AccessibilityRegistryApps)> answer) = 0;
  // Asks the registry to take the app in; `done` gets the error, empty when taken in.
  virtual void embed(std::function<void(const std::string& error)> done) = 0;
  // Runs `then` once, `after` from now.
  virtual void later(std::chrono::milliseconds after, std::function<void()> then) = 0;
};

class AccessibilityRegistryWatch {
 public:
  // The looks after the start, each counted from the start: a few at growing gaps while
  // Qt may still be joining the bus or its one ask may have gone unanswered, and none
  // after the last (an app at rest wakes for no look).
  static const std::vector<std::chrono::seconds>& startLooks();

  AccessibilityRegistryWatch(AccessibilityRegistryBus& bus, std::function<void(const std::string&)> say);
  AccessibilityRegistryWatch(const AccessibilityRegistryWatch&) = delete;
  AccessibilityRegistryWatch& operator=(const AccessibilityRegistryWatch&) = delete;

  // Plans the start's looks on the bus's timer.
  void start();
  // One look: asks the registry for its apps and, when the app is not among them, asks
  // to be taken in. `why` is said with the outcome. A look asked while another is under
  // way is made once that one is done.
  void look(const std::string& why);

  int embeds() const { return embeds_; }

 private:
  // `heard`: whether the look's outcome is said.
  void look(const std::string& why, bool heard);
  void registryOwnerChanged(const std::string& owner);
  void lookDone();
  std::string again() const;  // when a failed look is made again

  AccessibilityRegistryBus& bus_;
  std::function<void(const std::string&)> say_;
  bool watching_ = false;      // owner changes are heard (the bus is joined)
  bool registryGone_ = false;  // the registry left the bus and no new one owns its name
  bool looking_ = false;
  std::string lookAfter_;      // the why of a look asked while one was under way
  bool lookAfterHeard_ = true;
  int restarts_ = 0;           // new owners of the registry's name seen
  bool failedLast_ = false;    // the last look could not ask, or was refused
  int embeds_ = 0;
  int startLooksLeft_ = 0;
};

}  // namespace quorvan::platform
