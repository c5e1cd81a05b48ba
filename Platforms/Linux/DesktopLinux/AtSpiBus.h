// The accessibility bus of the desktop: AT-SPI2 through libatspi. libatspi is not safe
// across threads, so every call runs on one thread the bus owns (started on first use,
// joined on destruction), one piece of work at a time (a caller waits its turn within
// its own deadline); pending bus events are taken in
// before each piece so the library's cache follows the applications' trees. The cache
// stays on: with it off a nested call can deadlock inside libdbus. Each D-Bus call
// times out after `callTimeoutSeconds`; a caller waits at most its own deadline and a
// late result is dropped. No bus (accessibility off, no session bus) means no
// application, never an error.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Platforms/Linux/DesktopLinux/Accessibility.h"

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
  struct Job;
  void run();

  double callTimeoutSeconds_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace quorvan::platform
