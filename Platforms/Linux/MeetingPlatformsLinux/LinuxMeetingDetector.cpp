#include "Platforms/Linux/MeetingPlatformsLinux/LinuxMeetingDetector.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::platform {

namespace {

constexpr std::string_view tag = "meeting";

bool containsAny(const std::string& text, const std::vector<std::string>& needles) {
  for (const auto& n : needles)
    if (!n.empty() && text.find(n) != std::string::npos) return true;
  return false;
}

bool joinedLabel(std::string_view label) {
  const std::string l = text::lower(text::trimmed(label, text::Trim::spacesAndTabs));
  for (const auto& e : LinuxMeetingDetector::joinedControlsExact)
    if (l == e) return true;
  for (const auto& c : LinuxMeetingDetector::joinedControlsContains)
    if (l.find(c) != std::string::npos) return true;
  return false;
}

bool walkFinds(const AXNode& node, int depth) {
  if (node.role.find("Button") != std::string::npos || node.role.find("button") != std::string::npos) {
    // The title is the label when it reads as text, even an empty one.
    const std::optional<std::string>& label = node.title ? node.title : node.description;
    if (label && joinedLabel(*label)) return true;
  }
  if (depth >= LinuxMeetingDetector::deepestElement) return false;
  for (const auto& child : node.children)
    if (walkFinds(child, depth + 1)) return true;
  return false;
}

}  // namespace

MeetingAppScan meetingAppScan(const ProcessTable& table, const engine::MeetingPlatformSet& platforms) {
  MeetingAppScan scan;
  if (!table.ok) {
    scan.walkOK = false;
    scan.walkErrno = table.error;
    return scan;
  }
  std::map<std::string, MeetingApp> chosen;
  for (const auto& p : table.processes) {
    if (p.pid <= 0) continue;
    const bool app = platforms.nominatesApp(p.comm);
    const bool helper = platforms.nominatesCallHelper(p.comm);
    if (!app && !helper) continue;
    if (p.executablePath.empty()) continue;  // its path cannot be read
    const engine::MeetingProcessRef ref(p.comm, p.executablePath, p.startedAt);
    if (app) {
      // Each platform's first claimed process is its app; a process another platform
      // claimed first is still asked of the platforms after it.
      for (const auto& platform : platforms.platforms) {
        if (!platform->nominatesApp(p.comm) || !platform->isAppProcess(ref)) continue;
        if (auto it = chosen.find(platform->id()); it != chosen.end()) {
          it->second.alternates.push_back(p.pid);
          continue;
        }
        chosen[platform->id()] = {p.pid, platform};
        break;
      }
      continue;
    }
    if (const auto platform = platforms.platformForCallHelper(ref)) scan.helpers[platform->id()].push_back(ref);
  }
  for (const auto& platform : platforms.platforms)
    if (auto it = chosen.find(platform->id()); it != chosen.end()) scan.apps.push_back(it->second);
  scan.helpersAlive = !scan.helpers.empty();
  return scan;
}

LinuxMeetingDetector::LinuxMeetingDetector(ScanSeam scan, WindowsSeam windows, ElementsSeam elements, NowSeam now)
    : scan_(std::move(scan)), windows_(std::move(windows)), elements_(std::move(elements)), now_(std::move(now)) {}

bool LinuxMeetingDetector::hasJoinedControls(const std::vector<AppWindow>& windows) {
  for (const auto& w : windows)
    for (const auto& e : w.elements)
      if (walkFinds(e, 1)) return true;
  return false;
}

std::optional<AppSight> LinuxMeetingDetector::sight(const MeetingApp& app, const WindowsSeam& windows,
                                                    const ElementsSeam& elements) {
  std::vector<std::int32_t> processes{app.pid};
  processes.insert(processes.end(), app.alternates.begin(), app.alternates.end());
  const auto all = windows ? windows(processes) : std::nullopt;
  if (!all) return std::nullopt;
  const bool controlsTell = app.platform->callShownByControls();
  const auto joinedByElements = [&](std::int32_t pid) {
    if (!elements || !controlsTell) return false;
    const auto nodes = elements(pid);
    return nodes && hasJoinedControls({AppWindow{{}, *nodes}});
  };
  std::optional<AppSight> lobby;
  for (const auto pid : processes) {
    AppSight seen{pid, {}, AppSight::Call::none};
    std::vector<std::string> lowered;
    for (const auto& w : *all)
      if (w.owner == pid) {
        seen.windows.push_back(w);
        lowered.push_back(text::lower(w.title));
      }
    if (seen.windows.empty()) continue;
    const auto anyTitle = [&](const std::vector<std::string>& needles) {
      return std::any_of(lowered.begin(), lowered.end(), [&](const std::string& t) { return containsAny(t, needles); });
    };
    if (anyTitle(app.platform->sharingWindowTitleNeedles()))
      seen.call = AppSight::Call::sharing;
    else if (anyTitle(app.platform->callWindowTitleNeedles()) || (controlsTell && hasJoinedControls(seen.windows)) ||
             joinedByElements(pid))
      seen.call = AppSight::Call::joined;
    if (seen.call != AppSight::Call::none) return seen;
    if (!lobby) lobby = std::move(seen);
  }
  if (lobby) return lobby;
  // No process shows a window the window source lists; the bus may still know the app's.
  return AppSight{app.pid, {}, joinedByElements(app.pid) ? AppSight::Call::joined : AppSight::Call::none};
}

std::optional<MeetingApp> LinuxMeetingDetector::shownApp(const MeetingAppScan& scan, std::string_view platformID,
                                                         const WindowsSeam& windows, const ElementsSeam& elements) {
  for (const auto& app : scan.apps) {
    if (!app.platform || app.platform->id() != platformID) continue;
    const auto seen = sight(app, windows, elements);
    if (!seen) return std::nullopt;
    MeetingApp shown = app;
    shown.pid = seen->pid;
    return shown;
  }
  return std::nullopt;
}

engine::CallReading LinuxMeetingDetector::hide() {
  if (!wasHidden_) engine::Trace::log(tag, [] { return std::string("meeting HIDDEN (windows gone, call helpers alive)"); });
  wasHidden_ = true;
  return engine::CallReading::hidden();
}

engine::CallReading LinuxMeetingDetector::noApp(const MeetingAppScan& scan, engine::Instant now) {
  if (scan.helpersAlive) return hide();
  wasHidden_ = false;
  if (wasInCall_) {
    engine::Trace::log(tag, [&] { return lastPlatformID_ + " call LEAVE"; });
    wasInCall_ = false;
  }
  if (wasSharing_) {
    engine::Trace::log(tag, [&] { return lastPlatformID_ + " SHARE stopped"; });
    wasSharing_ = false;
  }
  minter_.id(false, std::nullopt, now);
  return engine::CallReading::noCall();
}

engine::CallReading LinuxMeetingDetector::meeting() {
  const engine::Instant now = now_();
  const MeetingAppScan scan = scan_();
  if (!scan.walkOK) {
    if (!walkFailing_ || now.seconds - lastWalkTrace_ > 60) {
      engine::Trace::log(tag, [&] {
        return "process walk FAILED (errno " + std::to_string(scan.walkErrno) +
               ") \u2014 unreadable beat, grace holds; never a leave";
      });
      walkFailing_ = true;
      lastWalkTrace_ = now.seconds;
    }
    return engine::CallReading::unknown();
  }
  walkFailing_ = false;
  if (scan.apps.empty()) return noApp(scan, now);

  // Each app in the platforms' order; the first one showing a call is the call.
  struct Seen {
    const MeetingApp* app = nullptr;
    bool sharing = false;
  };
  std::optional<Seen> call;
  bool unreadable = false;
  const MeetingApp* first = nullptr;
  std::set<std::string> titles;
  // Each app as the process `sight` chose among its processes.
  std::vector<MeetingApp> apps = scan.apps;
  for (auto& app : apps) {
    const auto seen = sight(app, windows_, elements_);
    if (!seen) {
      unreadable = true;
      continue;
    }
    app.pid = seen->pid;
    if (!first) first = &app;
    for (const auto& w : seen->windows) titles.insert(app.platform->id() + ": " + w.title);
    if (seen->call != AppSight::Call::none) {
      call = Seen{&app, seen->call == AppSight::Call::sharing};
      break;
    }
  }
  if (titles != lastTitleSet_) {
    lastTitleSet_ = titles;
    engine::Trace::log(tag, [&] {
      std::string joined;
      for (const auto& t : titles) joined += (joined.empty() ? "" : " | ") + t;
      return "meeting windows: [" + joined + "]";
    });
  }
  // No call seen, but an app could not be read: that app may hold one.
  if (!call && unreadable) return engine::CallReading::unknown();
  if (!call && scan.helpersAlive) return hide();

  const MeetingApp& app = call ? *call->app : *first;
  const bool inCall = call.has_value();
  const bool sharing = call && call->sharing;
  const std::string id = app.platform->id();
  if (inCall && lastPlatformID_ != id && wasInCall_) {
    // The call moved to another app: the old one ended.
    engine::Trace::log(tag, [&] { return lastPlatformID_ + " call LEAVE"; });
    wasInCall_ = false;
    minter_.id(false, std::nullopt, now);
  }
  if (inCall || !wasInCall_) lastPlatformID_ = id;
  if (wasHidden_) {
    wasHidden_ = false;
    if (inCall) engine::Trace::log(tag, [] { return std::string("meeting RESTORED (windows back, same call)"); });
  }
  if (inCall != wasInCall_) {
    engine::Trace::log(tag, [&] {
      return inCall ? id + " call JOIN (pid " + std::to_string(app.pid) + ")" : lastPlatformID_ + " call LEAVE";
    });
    wasInCall_ = inCall;
  }
  if (sharing != wasSharing_) {
    engine::Trace::log(tag, [&] { return id + (sharing ? " SHARE started (reel \u2192 display)" : " SHARE stopped"); });
    wasSharing_ = sharing;
  }
  engine::CallSignals signals;
  if (auto it = scan.helpers.find(id); it != scan.helpers.end()) signals.helpers = it->second;
  const auto callId = minter_.id(inCall, inCall ? app.platform->callIdentity(signals) : std::nullopt, now);
  if (!callId) return engine::CallReading::noCall();
  return engine::CallReading::inCall(engine::Sequence::meeting(id, *callId), sharing);
}

LinuxMeetingDetector::ScanSeam LinuxMeetingDetector::liveScan(std::shared_ptr<BeatFocus> focus, ProcessFolder folder,
                                                               std::shared_ptr<engine::ScreenChanges> changes) {
  // Asked on every capture beat: the table is kept between beats, and its processes
  // are judged by the platforms once each, when first seen, rather than every beat.
  struct Kept {
    std::mutex lock;
    std::vector<engine::PlatformRef> judgedBy;  // the platforms `watch` was made for
    std::unique_ptr<ProcessTableWatch> watch;
    // The last scan that found no meeting app and no call helper, the screen's count
    // and the time it was taken at (see `restSeconds`).
    std::optional<MeetingAppScan> quiet;
    std::uint64_t quietGeneration = 0;
    double quietAt = 0;
  };
  auto kept = std::make_shared<Kept>();
  if (!folder.clock)
    folder.clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  return [kept, focus = std::move(focus), folder = std::move(folder), changes = std::move(changes)] {
    const auto platforms = engine::MeetingPlatformRegistry::shared().snapshot();
    // Unpacked at once into a flag and a plain count: g++ 12 at -O2 warns that the
    // optional's value "may be used uninitialized" where it is read behind its check.
    const std::optional<std::uint64_t> counted = changes ? changes->generation() : std::nullopt;
    const bool known = counted.has_value();
    const std::uint64_t generation = counted.value_or(0);
    const double now = folder.clock();
    std::lock_guard guard(kept->lock);
    // No meeting app nor call helper ran at the last look, and no window has come,
    // gone or taken the front since: a meeting app shows a window, so the table is not
    // looked at again until one does, or `restSeconds` pass (an app that starts with
    // no window, or whose window the screen's watch missed).
    if (known && kept->quiet && kept->watch && platforms.platforms == kept->judgedBy &&
        generation == kept->quietGeneration && now >= kept->quietAt && now - kept->quietAt < restSeconds)
      return *kept->quiet;
    kept->quiet.reset();
    // A platform registered since: every process is judged again.
    if (!kept->watch || platforms.platforms != kept->judgedBy) {
      kept->watch = std::make_unique<ProcessTableWatch>(folder.root, 60, folder.clock, folder.wallClock);
      // A meeting app that starts is seen within a few seconds, well inside the
      // latch's grace, and one that ends at once (its executable is read every beat);
      // the beat does not list the whole folder each time some thread starts.
      kept->watch->listAtMostEvery(3);
      kept->judgedBy = platforms.platforms;
    }
    // Only a process some platform names as its app or call helper is judged by its
    // path, and only those have their executables read.
    const auto wants = [&platforms](const std::string& comm) {
      return platforms.nominatesApp(comm) || platforms.nominatesCallHelper(comm);
    };
    auto table = kept->watch->read(wants);
    // The listing waited for its bound: a focused window whose owner the table does not
    // know yet (an app just started) has it listed now. At rest the marker stays and
    // the window is not asked for. The reading is left for the beat, which reads the
    // focused window right after this.
    if (focus && kept->watch->lastWork().putOff) {
      const auto front = focus->readForBeat();
      if (front && front->pid > 0 && front->pid <= 0x7fffffff &&
          kept->watch->listSoonFor(static_cast<std::int32_t>(front->pid)))
        table = kept->watch->read(wants);
    }
    std::erase_if(table.processes, [](const ProcessEntry& p) { return p.executablePath.empty(); });
    MeetingAppScan scan = meetingAppScan(table, platforms);
    if (known && scan.walkOK && scan.apps.empty() && !scan.helpersAlive) {
      kept->quiet = scan;
      kept->quietGeneration = generation;
      kept->quietAt = now;
    }
    return scan;
  };
}

LinuxMeetingDetector::WindowsSeam LinuxMeetingDetector::windowsFrom(std::shared_ptr<engine::WindowSource> source,
                                                                     std::string procRoot) {
  return [source = std::move(source), procRoot = std::move(procRoot)](
             const std::vector<std::int32_t>& processes) -> std::optional<std::vector<AppWindow>> {
    if (!source) return std::nullopt;
    // A window is the app's when its owner is one of the app's processes or below one:
    // it belongs to the nearest. Asked on every capture beat: rather than the whole
    // process table, only the owners' lines of ancestors are read, a few short files
    // for the handful of windows.
    std::map<std::int32_t, std::optional<std::int32_t>> parents;
    const auto parent = [&](std::int32_t of) {
      auto it = parents.find(of);
      if (it == parents.end()) it = parents.emplace(of, parentOf(procRoot, of)).first;
      return it->second;
    };
    const auto belongsTo = [&](std::int32_t owner) { return nearestOf(owner, processes, parent).value_or(0); };
    std::vector<AppWindow> out;
    for (const auto& reading : source->all()) {
      if (reading.pid <= 0 || reading.pid > 0x7fffffff) continue;
      if (const auto process = belongsTo(static_cast<std::int32_t>(reading.pid)))
        out.push_back({reading.title, {}, process});
    }
    return out;
  };
}

}  // namespace quorvan::platform
