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
// LiveBrowserURL reads the page address of one browser window through the
// accessibility bus: the window's own accessible frame, matched to the X window by what
// both report (its title, then its size and place, then, for the window in front, the
// frame the browser marks active), never by the process alone, whose windows all share
// one application; then the document (web area) that frame shows. Firefox keeps the
// document of every tab of a window under its frame and marks only the one in front as
// showing (AT-SPI's state; the others keep "visible"); Chromium holds the shown tab's
// document alone. The documents inside a document are the pages it frames (iframes):
// they are read with their addresses and places, never taken for the window's page. A frame whose documents cannot be told apart (several marked shown
// with different addresses, or several and none marked) is never resolved by their
// order: it has no address, so nothing of it is recorded and a site rule cannot be
// passed by. A window that matches no frame, or several frames showing different pages,
// has no address either, and the read says why. Bounded by a deadline; any failure is
// no address.
#pragma once

#include <condition_variable>
#include <cstddef>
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
// An X window of a browser, as the window source sees it.
struct Window {
  std::int32_t pid = 0;
  std::string title;
  std::optional<AXRect> frame;  // on the screen
  bool focused = false;         // the window manager's active window
};
// A page the window's page frames (an iframe's document): its address, when it has
// one, and its place on the screen, when the browser gives it.
struct FramedPage {
  std::optional<std::string> url;
  std::optional<AXRect> box;
  bool showing = true;  // the browser marks it as on the screen
};
struct Reading {
  std::optional<std::string> url;
  // Why there is no address, when there is none ("no accessible frame matches the
  // window", "the accessibility bus did not answer", ...).
  std::string why;
  // The titles of the accessible frames taken for the window: a browser may mark a
  // private window in its frame's title and not in the X window's (Chromium's
  // "(Incognito)").
  std::vector<std::string> frameTitles;
  // The pages the window's page frames, frames of frames too: each is judged as a page
  // of its own (see engine::FramedPages).
  std::vector<FramedPage> frames;
  // The browser marks the page (or a page it frames) as still loading: what the screen
  // shows of it now may not be all it will show.
  bool loading = false;
};
// What one frame shows: the address of its shown document, or why there is none.
struct ShownPage {
  std::optional<std::string> url;
  std::vector<FramedPage> frames;  // the pages the shown page frames (read once its address is)
  bool loading = false;            // the shown page, or one it frames, is marked busy
  bool hasDocument = false;    // a web area was found (its address may be missing)
  std::size_t documents = 0;   // web areas under the frame, shown or not
  std::string why;
};
// The address of the window's page.
Reading read(AccessibilityBus& bus, const Window& window, double deadlineSeconds = 3.0);
// The frames among `app`'s windows that are `window`: those whose title is the
// window's, or the window's followed by a mark ("… - Chromium (Incognito)");
// when several, those of its size, then those nearest its place, then, for
// the focused window, the active one. With no frame of its title, the one frame of its
// size and place, if only one. Empty when none is.
std::vector<std::shared_ptr<AccessibleElement>> framesOf(AccessibleElement& app, const Window& window);
// Called once per process whose tree showed no web area and was asked to build it.
void setOnWake(std::function<void(std::int32_t)> onWake);
// The search itself, on one frame: its documents at most 12 levels deep.
ShownPage shownPage(AccessibleElement& frame);
}  // namespace LiveBrowserURL

}  // namespace quorvan::platform
