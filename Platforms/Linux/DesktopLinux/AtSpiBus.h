// The accessibility bus of the desktop: AT-SPI2 through libatspi. libatspi is not safe
// across threads, so every call runs on one thread the bus owns (a DeadlineWorker:
// started on first use, joined on destruction; one piece of work runs, at most one
// waits, each caller within its own deadline), and the buses of one process take turns
// with the library, which is started once and kept until the process ends (it cannot
// be started again once stopped); pending bus events are taken in
// before each piece so the library's cache follows the applications' trees. The cache
// stays on: with it off a nested call can deadlock inside libdbus. Each D-Bus call
// times out after `callTimeoutSeconds`; a caller waits at most its own deadline and a
// late result is dropped. No bus (accessibility off, no session bus) means no
// application, never an error.
#pragma once

#include "Platforms/Linux/DesktopLinux/Accessibility.h"
#include "Platforms/Linux/DesktopLinux/DeadlineWorker.h"

namespace quorvan::platform {

class AtSpiBus final : public AccessibilityBus {
 public:
  explicit AtSpiBus(double callTimeoutSeconds = 0.5);
  ~AtSpiBus() override;
  AtSpiBus(const AtSpiBus&) = delete;
  AtSpiBus& operator=(const AtSpiBus&) = delete;

  bool withApplication(std::int32_t pid, double deadlineSeconds,
                       const std::function<void(AccessibleElement& app)>& work) override;

 private:
  double callTimeoutSeconds_;
  bool ready_ = false;  // touched only on the worker's thread
  DeadlineWorker worker_;  // last: joined before the rest goes
};

}  // namespace quorvan::platform
