// Which applications are web browsers, and the address of the page a browser shows.
//
// BrowserClassifier starts from the app table's browsers and learns the rest from the
// installed desktop entries: an application whose .desktop file (in $XDG_DATA_HOME and
// $XDG_DATA_DIRS, "applications") lists "x-scheme-handler/https" among its MIME types
// opens web addresses and counts as a browser, known by its desktop-file id and by the
// window class it declares (StartupWMClass). Asking never blocks: an id not seen before
// is answered false and starts a discovery on the classifier's own thread; the
// discovery's result replaces the learnt set (an uninstalled browser disappears).
//
// LiveBrowserURL reads the page address of a browser's focused window through the
// accessibility bus: the first document (web area) with an address, depth first, at
// most 12 levels deep. Bounded by a deadline; any failure is no address.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platforms/Linux/DesktopLinux/Accessibility.h"

namespace quorvan::platform {

class BrowserClassifier final {
 public:
  // `applicationDirs`: the "applications" folders, most important first; by default
  // from $XDG_DATA_HOME (or ~/.local/share) and $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
  explicit BrowserClassifier(std::optional<std::vector<std::string>> applicationDirs = std::nullopt);
  ~BrowserClassifier();
  BrowserClassifier(const BrowserClassifier&) = delete;
  BrowserClassifier& operator=(const BrowserClassifier&) = delete;

  bool isBrowser(const std::string& bundleID);
  // Waits for a queued or running discovery to end (tests).
  void settle();

  static std::vector<std::string> defaultApplicationDirs();
  // Desktop-file ids and window classes (lower case) of the installed https handlers.
  static std::set<std::string> discoverBrowsers(const std::vector<std::string>& applicationDirs);

 private:
  void scheduleRefresh();
  void run();

  std::vector<std::string> dirs_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::set<std::string> browsers_;  // lower case
  std::set<std::string> known_;
  std::set<std::string> asked_;
  bool refreshing_ = false;
  bool booted_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

namespace LiveBrowserURL {
// The address of the focused window's page; none when it cannot be read within
// `deadlineSeconds`.
std::optional<std::string> read(AccessibilityBus& bus, std::int32_t pid, double deadlineSeconds = 3.0);
// Called once per process whose tree showed no web area and was asked to build it.
void setOnWake(std::function<void(std::int32_t)> onWake);
// The search itself, on one element (depth 0 for the window).
std::optional<std::string> webAreaURL(AccessibleElement& element, int depth);
bool hasWebArea(AccessibleElement& element, int depth);
}  // namespace LiveBrowserURL

}  // namespace quorvan::platform
