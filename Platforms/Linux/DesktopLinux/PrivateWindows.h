// Whether a browser window is private (incognito), for the Chromium family and the
// Firefox family. The marks a private window's title carries are read once per
// installed browser from the browser's own localisation files, so every language it
// ships is recognised:
//   - Chromium family: the resource packs "<app>/locales/<lang>.pak"; the message whose
//     English text is a calibration value ("$1 (Incognito)") gives one format per pack.
//   - Firefox family: the Fluent files inside "<app>/browser/omni.ja", the language
//     packs beside it ("<app>/browser/extensions/langpack-*.xpi") and in every profile
//     ("~/.mozilla/firefox/<profile>/extensions/langpack-*.xpi").
// "<app>" is the folder of the browser's executable. Frozen marks take over when the
// files cannot be read, and the trace says so once per browser. With `chromeCheck` the
// focused window is also looked at through the accessibility bus: its title, and for
// Firefox a private-browsing label in the window's top fifth (never inside the page).
// A check that cannot decide (the browser's program or files cannot be read) takes the
// window as private, so it is not recorded, and says why: the window source names the
// window in health for as long as it stays so (engine::PrivacyUndecided). Never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Platforms/Linux/DesktopLinux/Accessibility.h"
#include "QuorvanEngine/Privacy/BrowserResources.h"

namespace quorvan::platform::PrivateWindows {

struct Pak {
  std::vector<std::string> calibrationValues;
};
struct ConstantSuffixes {
  std::vector<std::string> suffixes;
};
struct NoMarker {
  std::string why;
};
using Marking = std::variant<Pak, ConstantSuffixes, NoMarker>;

// The Chromium-family browsers with a known marking, by app-table id.
const Marking* markingFor(const std::string& bundleID);
const std::vector<std::string>& frozenChromeFormats();

// Title marks of a Chromium-family browser installed in `appDir`; cached per folder.
std::vector<engine::PrivateTitleMark> chromeMarks(const std::string& appDir, const Marking& marking, bool known);
// The same message in every pack of the browser, English first; empty when no pack
// holds any of the values.
std::vector<std::string> loadFormats(const std::string& appDir, const std::vector<std::string>& calibrationValues);

struct FirefoxTable {
  std::vector<engine::PrivateTitleMark> marks;
  std::set<std::string> badges;
};
// Cached per folder. `home` holds ".mozilla/firefox".
FirefoxTable firefoxTable(const std::string& appDir, const std::string& home);

struct Context {
  std::string procRoot = "/proc";
  std::string home;                       // empty: $HOME
  AccessibilityBus* bus = nullptr;        // none: no accessibility check
  double accessibilityDeadline = 0.5;
};

struct Verdict {
  bool isPrivate = false;
  // Why the check could not decide (the window is then taken as private); empty when
  // it decided.
  std::string undecided;
  bool operator==(const Verdict&) const = default;
};

// Title only (every visible window).
Verdict privateByTitle(const std::string& bundleID, const std::string& title, std::int32_t pid, const Context& context);
// Title, then the verdict the window was given while in front, then, with
// `chromeCheck`, the focused window through accessibility (once per window number while
// remembered). Without `chromeCheck` (a window behind others) nothing new is asked of
// the bus, but a window once seen to be private in front stays private: Chromium marks
// an incognito window only in its accessible frame's title, which a window behind others
// may not show in a way that can be matched to it.
Verdict isPrivate(const std::string& bundleID, const std::string& title, std::int32_t pid, std::int64_t windowNumber,
                  bool chromeCheck, const Context& context);

// The folder of a process's executable, none when unreadable.
std::optional<std::string> appDirOf(const std::string& procRoot, std::int32_t pid);

}  // namespace quorvan::platform::PrivateWindows
