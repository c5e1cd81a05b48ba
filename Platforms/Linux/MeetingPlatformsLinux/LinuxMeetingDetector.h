// LinuxMeetingDetector: tells on each capture beat whether the user is in a call, and
// in which app. The meeting apps are found by a walk of the process table (/proc),
// each process judged by the registered meeting platforms (which name apps through the
// app table: the Zoom client, the browsers for web meetings); then each app's windows
// are read: their titles from the window source the capture uses (EWMH, so a call is
// seen with accessibility off), and, where the accessibility bus answers, their
// buttons, to tell a joined call ("Leave", "Participants", "Share screen") from a
// lobby. An app may run several processes of its name (a second Zoom process, a
// browser's second profile): a call in any of them is judged over a lobby or a home
// window in another (see `sight`, the one choice that the mute reader and the badge
// lookup make too). Several meeting apps may run at once (Zoom and a browser): each is
// read, and the first, in the platforms' registration order, that shows a call is the
// call.
//
// Readings: inCall with "meeting:<platform>:<call id>" (the id is the platform's call
// identity, else minted at the call's first beat and kept while the call lasts);
// hidden when no app shows a call but a platform's call helper still runs; noCall;
// unknown when the process table or an app's windows cannot be read (no evidence
// either way: the call id is kept). Changes are logged once each ("zoom call JOIN (pid
// N)", "... call LEAVE", "meeting HIDDEN ...", "... SHARE started").
//
// Not synchronised: one instance per serial caller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/Capture/FocusGate.h"
#include "QuorvanEngine/Distil/Meeting/MeetingLinker.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "Platforms/Linux/MeetingPlatformsLinux/BeatFocus.h"
#include "Platforms/Linux/ProcessTableLinux/ProcessTable.h"

namespace quorvan::platform {

// One accessibility element under a window: its role, and its title, description and
// value where they read as text (an empty text is still present).
struct AXNode {
  std::string role;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<AXNode> children;
  std::optional<std::string> value;
};

// One window of a meeting app: its title, where known the elements below it, and the
// process of the app it belongs to (the nearest of the app's processes above the
// window's own).
struct AppWindow {
  std::string title;
  std::vector<AXNode> elements;
  std::int32_t owner = 0;
};

struct MeetingApp {
  std::int32_t pid = 0;
  engine::PlatformRef platform;
  // The platform's other processes that it claims as its app, in table order: an app
  // may run several processes of its name, and the meeting window may be another's.
  std::vector<std::int32_t> alternates = {};
};

struct MeetingAppScan {
  std::vector<MeetingApp> apps;  // one per platform at most, in registration order
  bool helpersAlive = false;
  bool walkOK = true;
  int walkErrno = 0;
  std::map<std::string, std::vector<engine::MeetingProcessRef>> helpers;  // by platform id
};

// The first process, in table order, that a platform claims is that platform's app; the
// later ones it claims are kept as its alternates.
MeetingAppScan meetingAppScan(const ProcessTable& table, const engine::MeetingPlatformSet& platforms);

// The process folder the live scan lists, and its clocks.
struct ProcessFolder {
  std::string root = "/proc";
  std::function<double()> clock = {};      // monotonic seconds; none: the steady clock
  std::function<double()> wallClock = {};  // seconds since the epoch; none: the system clock
};

// What one app shows on a beat, as seen in the process chosen among its processes.
struct AppSight {
  enum class Call { none, joined, sharing };
  std::int32_t pid = 0;
  std::vector<AppWindow> windows;  // the chosen process's
  Call call = Call::none;
};

class LinuxMeetingDetector final : public engine::MeetingDetector {
 public:
  using ScanSeam = std::function<MeetingAppScan()>;
  // The windows of an app's processes (each with the one it belongs to), read once for
  // all of them; none when they cannot be read.
  using WindowsSeam = std::function<std::optional<std::vector<AppWindow>>(const std::vector<std::int32_t>& processes)>;
  // The app's accessibility elements (its windows as roots), asked only when no
  // window title tells; none when the bus does not answer (accessibility off).
  using ElementsSeam = std::function<std::optional<std::vector<AXNode>>(std::int32_t pid)>;
  using NowSeam = std::function<engine::Instant()>;

  static inline const std::vector<std::string> joinedControlsExact{"leave",      "leave meeting", "end",
                                                                   "end meeting", "leave huddle",  "leave call",
                                                                   "disconnect"};
  static inline const std::vector<std::string> joinedControlsContains{"participants", "share screen", "reactions"};
  static constexpr int deepestElement = 27;

  LinuxMeetingDetector(ScanSeam scan, WindowsSeam windows, ElementsSeam elements, NowSeam now);

  engine::CallReading meeting() override;

  static bool hasJoinedControls(const std::vector<AppWindow>& windows);

  // The one choice of an app's process: the first of its processes (its app process,
  // then its alternates) whose windows show a call, by a title or by joined controls;
  // else the first that shows windows; else the app process. None when the windows
  // cannot be read. The elements are asked only of a process whose titles tell nothing,
  // and only on a platform whose controls can tell a call.
  static std::optional<AppSight> sight(const MeetingApp& app, const WindowsSeam& windows, const ElementsSeam& elements);
  // The running app of a platform, as `sight` chose its process; none when no app of
  // the platform runs or its windows cannot be read.
  static std::optional<MeetingApp> shownApp(const MeetingAppScan& scan, std::string_view platformID,
                                            const WindowsSeam& windows, const ElementsSeam& elements);

  // The live seams: the process table under /proc judged by the shared registry, and
  // the windows of the window source whose process is in the app's process tree.
  // `focus`, when given, is asked for the focused window only on a beat whose listing
  // the bound put off: an owner the kept table does not know lists /proc at once, so a
  // meeting app that starts with its window (a meeting link clicked) is seen on that
  // beat rather than up to the bound later. It is the beat's own window source: the
  // reading taken here is the one the beat then reads, so a beat reads the focused
  // window once. `folder` is the process folder and its clocks (tests give a fake).
  // `changes`, when given and watched, lets a beat skip the table while no meeting app
  // nor call helper runs and no window has come, gone or taken the front since the
  // last look (at most `restSeconds`); a beat with a meeting app or helper running
  // looks as before.
  static ScanSeam liveScan(std::shared_ptr<BeatFocus> focus = nullptr, ProcessFolder folder = ProcessFolder(),
                           std::shared_ptr<engine::ScreenChanges> changes = nullptr);
  static constexpr double restSeconds = 30;
  static WindowsSeam windowsFrom(std::shared_ptr<engine::WindowSource> source, std::string procRoot = "/proc");

 private:
  engine::CallReading noApp(const MeetingAppScan& scan, engine::Instant now);
  engine::CallReading hide();

  ScanSeam scan_;
  WindowsSeam windows_;
  ElementsSeam elements_;
  NowSeam now_;
  engine::CallSessionMinter minter_;
  bool wasInCall_ = false;
  bool wasHidden_ = false;
  bool wasSharing_ = false;
  bool walkFailing_ = false;
  double lastWalkTrace_ = 0;
  std::set<std::string> lastTitleSet_;
  std::string lastPlatformID_ = "meeting";
};

}  // namespace quorvan::platform
