// Meeting detection over process tables, window titles and accessibility trees (fake
// ones: this machine runs no meeting app): joined, lobby, ended, hidden, a web meeting
// in a browser tab, two meeting apps at once; the call id across a beat sequence; and
// the /proc reader on a fake process folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MeetingPlatformsLinux/BeatFocus.h"
#include "Platforms/Linux/MeetingPlatformsLinux/LinuxMeetingDetector.h"
#include "Platforms/Linux/MeetingPlatformsLinux/ZoomPlatform.h"
#include "QuorvanEngine/Capture/CaptureLoop.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Moment/MomentStore.h"
#include "QuorvanEngine/Privacy/Gate.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanEngineTests/Capture/CaptureFakes.h"

namespace quorvan::platform {
namespace {

using engine::CallReading;

constexpr double now = 1'700'000'000;

engine::MeetingPlatformSet detectorPlatforms() { return {AllMeetingPlatforms::all()}; }

ProcessEntry zoomApp{100, 1, "zoom", "/opt/zoom/zoom", now - 600};
ProcessEntry zoomHelper{140, 100, "aomhost", "/opt/zoom/aomhost", 1'699'999'950.5};
ProcessEntry firefox{200, 1, "firefox", "/usr/lib/firefox/firefox", now - 900};
ProcessEntry firefoxTab{210, 200, "Isolated Web Co", "/usr/lib/firefox/firefox", now - 800};
ProcessEntry fakeZoom{300, 1, "zoom", "/home/u/zoom", now - 5};  // named like it, not installed
ProcessEntry zoomSecond{120, 1, "zoom", "/opt/zoom/zoom", now - 590};  // another process of the app
ProcessEntry slackApp{400, 1, "slack", "/usr/lib/slack/slack", now - 700};
ProcessEntry slackRenderer{410, 400, "slack", "/usr/lib/slack/slack", now - 690};
ProcessEntry discordApp{500, 1, "Discord", "/usr/share/discord/Discord", now - 650};
ProcessEntry fakeSlack{600, 1, "slack", "/home/u/bin/slack", now - 5};

AXNode button(std::string title) { return {"push button", std::move(title), std::nullopt, {}}; }

using Windows = std::map<std::int32_t, std::optional<std::vector<AppWindow>>>;

// An app whose windows read as these.
std::optional<std::vector<AppWindow>> shows(std::vector<AppWindow> windows) { return windows; }

struct Beat {
  ProcessTable table;
  Windows windows;
};

// The windows of an app's processes, titles only, as the window source reads them; none
// when one of them cannot be read.
LinuxMeetingDetector::WindowsSeam windowsOf(const Windows& windows) {
  return [windows](const std::vector<std::int32_t>& processes) -> std::optional<std::vector<AppWindow>> {
    std::vector<AppWindow> titles;
    for (const auto pid : processes) {
      const auto it = windows.find(pid);
      if (it == windows.end()) continue;
      if (!it->second) return std::nullopt;
      for (const auto& w : *it->second) titles.push_back({w.title, {}, pid});
    }
    return titles;
  };
}

// The trees of one process, as the accessibility bus reads them.
LinuxMeetingDetector::ElementsSeam elementsOf(const Windows& windows) {
  return [windows](std::int32_t pid) -> std::optional<std::vector<AXNode>> {
    const auto it = windows.find(pid);
    if (it == windows.end() || !it->second) return std::nullopt;
    std::vector<AXNode> roots;
    for (const auto& w : *it->second) roots.insert(roots.end(), w.elements.begin(), w.elements.end());
    return roots;
  };
}

LinuxMeetingDetector detector(const Beat& beat) {
  return LinuxMeetingDetector(
      [beat] { return meetingAppScan(beat.table, detectorPlatforms()); }, windowsOf(beat.windows),
      [beat](std::int32_t pid) -> std::optional<std::vector<AXNode>> {
        // The trees, as the accessibility bus reads them.
        const auto it = beat.windows.find(pid);
        if (it == beat.windows.end() || !it->second) return std::nullopt;
        std::vector<AXNode> roots;
        for (const auto& w : *it->second) roots.insert(roots.end(), w.elements.begin(), w.elements.end());
        return roots;
      },
      [] { return engine::Instant(now); });
}

CallReading inCall(const std::string& app, const std::string& id, bool sharing = false) {
  return CallReading::inCall(engine::Sequence::meeting(app, id), sharing);
}

TEST(LinuxMeetingDetector, ReadsEachKindOfDesktop) {
  const std::string minted = "s" + std::to_string(static_cast<long long>(now));
  const AppWindow zoomCall{"Zoom Meeting", {}};
  const AppWindow zoomHome{"Zoom Workplace", {{"frame", "Zoom Workplace", std::nullopt, {button("Join"), button("New meeting")}}}};
  // The Linux client's call window when its title says nothing: its controls do.
  const AppWindow zoomBare{"Zoom", {{"frame", "Zoom", std::nullopt, {{"panel", std::nullopt, std::nullopt,
                                                                    {button("Mute"), button("Leave ")}}}}}};
  const AppWindow meetTab{"Meet - abc-defg-hij \u2014 Mozilla Firefox", {}};
  const AppWindow meetHome{"Google Meet \u2014 Mozilla Firefox", {}};
  const AppWindow mail{"Inbox \u2014 Mozilla Firefox", {}};
  const AppWindow issuePage{"Crash on start \u00b7 Issue #12 \u2014 Mozilla Firefox",
                            {{"frame", std::nullopt, std::nullopt,
                              {button("Add or remove reactions"), button("Disconnect"), button("Participants")}}}};
  const AppWindow slackMain{"general (Channel) - Acme - Slack", {{"frame", std::nullopt, std::nullopt, {button("Huddle")}}}};
  const AppWindow slackHuddle{"Huddle: #general - Acme - Slack", {}};
  const AppWindow slackHuddleChannel{"huddle-notes (Channel) - Acme - Slack", {}};
  const AppWindow slackHuddleBare{"Slack", {{"frame", std::nullopt, std::nullopt, {button("Mute"), button("Leave huddle")}}}};
  // Discord's titles never tell a call; its voice panel's controls do.
  const AppWindow discordVoice{"#general | Guild - Discord",
                               {{"frame", std::nullopt, std::nullopt,
                                 {{"panel", std::nullopt, "Voice Connected", {button("Disconnect")}}}}}};
  const AppWindow discordText{"#general | Guild - Discord", {{"frame", std::nullopt, std::nullopt, {button("Add Reaction")}}}};
  struct Case {
    const char* name;
    Beat beat;
    CallReading expected;
  } cases[] = {
      {"joined, helper names the call", {{true, 0, {zoomApp, zoomHelper}}, {{100, shows({zoomCall})}}}, inCall("zoom", "s1699999950")},
      {"joined, seen by its controls only", {{true, 0, {zoomApp}}, {{100, shows({zoomBare})}}}, inCall("zoom", minted)},
      {"sharing", {{true, 0, {zoomApp, zoomHelper}}, {{100, shows({zoomCall, {"zoom share toolbar", {}}})}}},
       inCall("zoom", "s1699999950", true)},
      {"lobby", {{true, 0, {zoomApp}}, {{100, shows({zoomHome})}}}, CallReading::noCall()},
      {"ended", {{true, 0, {zoomApp}}, {{100, shows({})}}}, CallReading::noCall()},
      {"windows gone, helper alive", {{true, 0, {zoomApp, zoomHelper}}, {{100, shows({})}}}, CallReading::hidden()},
      {"no app at all", {{true, 0, {firefoxTab}}, {}}, CallReading::noCall()},
      {"an impostor named zoom", {{true, 0, {fakeZoom}}, {{300, shows({zoomCall})}}}, CallReading::noCall()},
      {"web meeting in a tab", {{true, 0, {firefox, firefoxTab}}, {{200, shows({mail, meetTab})}}}, inCall("web", minted)},
      {"web meeting's landing page", {{true, 0, {firefox}}, {{200, shows({meetHome})}}}, CallReading::noCall()},
      {"a web page whose buttons read like a call's", {{true, 0, {firefox}}, {{200, shows({issuePage})}}},
       CallReading::noCall()},
      {"two apps, the browser in the call", {{true, 0, {zoomApp, firefox}}, {{100, shows({zoomHome})}, {200, shows({meetTab})}}},
       inCall("web", minted)},
      {"two apps, both in calls: the first platform's",
       {{true, 0, {zoomApp, zoomHelper, firefox}}, {{100, shows({zoomCall})}, {200, shows({meetTab})}}},
       inCall("zoom", "s1699999950")},
      {"one app's windows unreadable, no call seen", {{true, 0, {zoomApp, firefox}}, {{100, shows({zoomHome})}, {200, std::nullopt}}},
       CallReading::unknown()},
      {"one app's windows unreadable, a call seen", {{true, 0, {zoomApp, firefox}}, {{100, std::nullopt}, {200, shows({meetTab})}}},
       inCall("web", minted)},
      {"process table unreadable", {{false, EACCES, {}}, {}}, CallReading::unknown()},
      {"slack huddle joined", {{true, 0, {slackApp, slackRenderer}}, {{400, shows({slackMain, slackHuddle})}}},
       inCall("slack", minted)},
      {"slack, no huddle (a channel named like one)", {{true, 0, {slackApp}}, {{400, shows({slackMain, slackHuddleChannel})}}},
       CallReading::noCall()},
      {"slack huddle seen by its controls", {{true, 0, {slackApp}}, {{400, shows({slackHuddleBare})}}}, inCall("slack", minted)},
      {"an impostor named slack", {{true, 0, {fakeSlack}}, {{600, shows({slackHuddle})}}}, CallReading::noCall()},
      {"discord in a voice channel", {{true, 0, {discordApp}}, {{500, shows({discordVoice})}}}, inCall("discord", minted)},
      {"discord, text only", {{true, 0, {discordApp}}, {{500, shows({discordText})}}}, CallReading::noCall()},
      {"discord call ended", {{true, 0, {discordApp}}, {{500, shows({})}}}, CallReading::noCall()},
      {"zoom lobby and a slack huddle", {{true, 0, {zoomApp, slackApp}}, {{100, shows({zoomHome})}, {400, shows({slackHuddle})}}},
       inCall("slack", minted)},
      {"slack huddle and a discord call: the first platform's",
       {{true, 0, {slackApp, discordApp}}, {{400, shows({slackHuddle})}, {500, shows({discordVoice})}}},
       inCall("slack", minted)},
  };
  for (const auto& c : cases) {
    auto d = detector(c.beat);
    EXPECT_EQ(d.meeting(), c.expected) << c.name;
  }
}

TEST(LinuxMeetingDetector, AnAppOfSeveralProcessesIsTheOneShowingItsWindows) {
  const std::string minted = "s" + std::to_string(static_cast<long long>(now));
  const AppWindow zoomCall{"Zoom Meeting", {}};
  const AppWindow zoomHome{"Zoom Workplace", {}};
  struct Case {
    const char* name;
    Beat beat;
    CallReading expected;
  } cases[] = {
      {"the lower-numbered process has no window, the other holds the call",
       {{true, 0, {zoomApp, zoomSecond}}, {{120, shows({zoomCall})}}}, inCall("zoom", minted)},
      {"a lobby in the first, a call in the other: the call",
       {{true, 0, {zoomApp, zoomSecond}}, {{100, shows({zoomHome})}, {120, shows({zoomCall})}}}, inCall("zoom", minted)},
      {"both in the lobby", {{true, 0, {zoomApp, zoomSecond}}, {{100, shows({zoomHome})}, {120, shows({zoomHome})}}},
       CallReading::noCall()},
      {"the first holds the call", {{true, 0, {zoomApp, zoomSecond}}, {{100, shows({zoomCall})}}}, inCall("zoom", minted)},
      {"the window is an impostor's", {{true, 0, {zoomApp, fakeZoom}}, {{300, shows({zoomCall})}}}, CallReading::noCall()},
      {"the first's windows unreadable", {{true, 0, {zoomApp, zoomSecond}}, {{100, std::nullopt}, {120, shows({zoomCall})}}},
       CallReading::unknown()},
  };
  for (const auto& c : cases) {
    auto d = detector(c.beat);
    EXPECT_EQ(d.meeting(), c.expected) << c.name;
  }
  // The scan keeps the later processes a platform claims, in table order; an impostor is
  // not among them.
  const auto scan = meetingAppScan({true, 0, {zoomApp, zoomSecond, fakeZoom, firefox}}, detectorPlatforms());
  ASSERT_EQ(scan.apps.size(), 2u);
  EXPECT_EQ(scan.apps[0].pid, 100);
  EXPECT_EQ(scan.apps[0].alternates, (std::vector<std::int32_t>{120}));
  EXPECT_TRUE(scan.apps[1].alternates.empty());
}

// The process the detector judges is the one the mute reader and the badge lookup read.
TEST(LinuxMeetingDetector, TheChosenProcessIsTheOneShowingTheCall) {
  const AppWindow zoomCall{"Zoom Meeting", {}};
  const AppWindow zoomHome{"Zoom Workplace", {}};
  const AppWindow zoomBare{"Zoom", {{"frame", "Zoom", std::nullopt, {button("Leave")}}}};
  const ProcessTable table{true, 0, {zoomApp, zoomSecond, firefox}};
  struct Case {
    const char* name;
    Windows windows;
    std::optional<std::int32_t> pid;
  } cases[] = {
      {"a lobby in the first, a call in the other", {{100, shows({zoomHome})}, {120, shows({zoomCall})}}, 120},
      {"a lobby in the first, the other's controls tell", {{100, shows({zoomHome})}, {120, shows({zoomBare})}}, 120},
      {"calls in both: the first", {{100, shows({zoomCall})}, {120, shows({zoomCall})}}, 100},
      {"only the other shows windows", {{120, shows({zoomHome})}}, 120},
      {"no windows anywhere: the app process", {}, 100},
      {"windows unreadable", {{120, std::nullopt}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto app = LinuxMeetingDetector::shownApp(meetingAppScan(table, detectorPlatforms()), "zoom",
                                                    windowsOf(c.windows), elementsOf(c.windows));
    EXPECT_EQ(app ? std::optional<std::int32_t>(app->pid) : std::nullopt, c.pid) << c.name;
  }
  EXPECT_FALSE(LinuxMeetingDetector::shownApp(meetingAppScan(table, detectorPlatforms()), "slack", windowsOf({}),
                                              elementsOf({})))
      << "no app of that platform runs";
}

TEST(LinuxMeetingDetector, OneCallKeepsItsIdThroughHiddenAndUnknownBeats) {
  Beat beat{{true, 0, {zoomApp}}, {{100, shows({{"Zoom Meeting", {}}})}}};
  double clock = now;
  LinuxMeetingDetector d([&] { return meetingAppScan(beat.table, detectorPlatforms()); },
                         [&](const std::vector<std::int32_t>& processes) { return windowsOf(beat.windows)(processes); },
                         nullptr,
                         [&] { return engine::Instant(clock); });
  const auto first = d.meeting();
  ASSERT_TRUE(first.asInCall());
  clock += 2;
  beat = {{true, 0, {zoomApp, zoomHelper}}, {{100, shows({})}}};
  EXPECT_EQ(d.meeting(), CallReading::hidden());
  clock += 2;
  beat.table = {false, EIO, {}};
  EXPECT_EQ(d.meeting(), CallReading::unknown());
  clock += 2;
  beat = {{true, 0, {zoomApp}}, {{100, shows({{"Zoom Meeting", {}}})}}};
  EXPECT_EQ(d.meeting(), first);  // the same call, back
  clock += 2;
  beat = {{true, 0, {}}, {}};
  EXPECT_EQ(d.meeting(), CallReading::noCall());
  clock += 60;
  beat = {{true, 0, {zoomApp}}, {{100, shows({{"Zoom Meeting", {}}})}}};
  const auto next = d.meeting();
  ASSERT_TRUE(next.asInCall());
  EXPECT_NE(next, first);  // a new call, a new id
}

TEST(LinuxMeetingDetector, JoinedControlLabels) {
  struct Case {
    AXNode node;
    bool joined;
  } cases[] = {
      {button("Leave Meeting  "), true},
      {button("Participants (3)"), true},
      {button("Join"), false},
      {{"push button", "", "Leave", {}}, false},  // an empty title is the label
      {{"push button", std::nullopt, "Leave", {}}, true},
      {{"label", "Leave", std::nullopt, {}}, false},  // not a button
  };
  for (const auto& c : cases)
    EXPECT_EQ(LinuxMeetingDetector::hasJoinedControls({{"w", {c.node}}}), c.joined) << c.node.title.value_or("-");
  // Deeper than the walk goes: not seen.
  AXNode deep = button("Leave");
  for (int i = 0; i < LinuxMeetingDetector::deepestElement + 1; ++i) deep = {"panel", std::nullopt, std::nullopt, {deep}};
  EXPECT_FALSE(LinuxMeetingDetector::hasJoinedControls({{"w", {deep}}}));
}

TEST(ProcessTableReader, ReadsAFakeProcFolderAndItsTrees) {
  testing::TempDir proc;
  testing::writeFile(proc / "stat", "cpu 1 2 3\nbtime 1700000000\n");
  const auto add = [&](int pid, int ppid, const std::string& comm, const std::string& exe) {
    std::filesystem::create_directory(proc / std::to_string(pid));
    testing::writeFile(proc / std::to_string(pid) / "stat",
                       std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) +
                           " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(100 * ::sysconf(_SC_CLK_TCK)) +
                           " 0 0\n");
    if (!exe.empty()) std::filesystem::create_symlink(exe, proc / std::to_string(pid) / "exe");
  };
  add(100, 1, "zoom", "/opt/zoom/zoom");
  add(140, 100, "aomhost", "/opt/zoom/aomhost");
  add(150, 140, "odd (name) x", "/opt/zoom/x");
  add(300, 1, "bash", "");
  std::filesystem::create_directory(proc / "self");
  const auto table = readProcessTable(proc.path().string());
  ASSERT_TRUE(table.ok);
  ASSERT_EQ(table.processes.size(), 4u);
  EXPECT_EQ(table.processes[2].comm, "odd (name) x");
  EXPECT_EQ(table.processes[1].ppid, 100);
  EXPECT_DOUBLE_EQ(table.processes[0].startedAt, 1'700'000'100);
  EXPECT_EQ(table.processes[3].executablePath, "");
  EXPECT_EQ(processTree(table, 100), (std::vector<std::int32_t>{100, 140, 150}));
  EXPECT_TRUE(processTree(table, 999).empty());
  const auto scan = meetingAppScan(table, detectorPlatforms());
  ASSERT_EQ(scan.apps.size(), 1u);
  EXPECT_EQ(scan.apps[0].pid, 100);
  EXPECT_TRUE(scan.helpersAlive);
  EXPECT_FALSE(readProcessTable((proc / "missing").string()).ok);
  // Only the executables asked for are read; every process is still listed, and the
  // scan still finds the app by its path.
  const auto named = readProcessTable(proc.path().string(), [](const std::string& comm) { return comm == "zoom"; });
  ASSERT_EQ(named.processes.size(), 4u);
  EXPECT_EQ(named.processes[0].executablePath, "/opt/zoom/zoom");
  EXPECT_EQ(named.processes[1].executablePath, "");
  EXPECT_EQ(processTree(named, 100), (std::vector<std::int32_t>{100, 140, 150}));
  EXPECT_EQ(meetingAppScan(named, detectorPlatforms()).apps.size(), 1u);
}

// The watch over a fake folder: its "loadavg" moved by hand as the kernel would move
// it, the clocks stepped. Each step says what the folder is and what the read must
// cost and give.
TEST(ProcessTableWatch, ParsesOnlyWhatMayHaveChangedAndStillSeesEveryChange) {
  testing::TempDir proc;
  testing::writeFile(proc / "stat", "cpu 1 2 3\nbtime 1600000000\n");
  const long hz = ::sysconf(_SC_CLK_TCK);
  const auto put = [&](int pid, const std::string& comm, double startedAt, const std::string& exe = "") {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    testing::writeFile(dir / "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                         std::to_string(static_cast<long long>((startedAt - 1'600'000'000) * hz)) +
                                         " 0 0\n");
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir / "exe");
  };
  const auto gone = [&](int pid) { std::filesystem::remove_all(proc / std::to_string(pid)); };
  const auto marker = [&](int newest, int threads) {
    testing::writeFile(proc / "loadavg", "0.10 0.20 0.30 1/" + std::to_string(threads) + " " +
                                             std::to_string(newest) + "\n");
  };
  double clock = 0, wall = now;
  ProcessTableWatch watch(proc.path().string(), 60, [&] { return clock; }, [&] { return wall; });
  const auto wantsZoom = [](const std::string& comm) { return comm == "zoom"; };
  const auto pids = [](const ProcessTable& t) {
    std::string out;
    for (const auto& p : t.processes) out += std::to_string(p.pid) + ":" + p.comm + (p.executablePath.empty() ? "" : "*") + " ";
    return out;
  };

  put(10, "bash", now - 900);
  put(20, "zoom", now - 600, "/opt/zoom/zoom");
  put(30, "gnome-shell", now - 800);
  marker(30, 300);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool listed;
    int parsed;
    std::string table;
  } steps[] = {
      {"first read: every process", [] {}, true, 3, "10:bash 20:zoom* 30:gnome-shell "},
      {"nothing moved: only the wanted one read again", [&] { clock += 2; }, false, 1,
       "10:bash 20:zoom* 30:gnome-shell "},
      {"a process started: only it is parsed (and the wanted one)",
       [&] { clock += 2; put(40, "sleep", wall - 30); marker(40, 301); }, true, 2,
       "10:bash 20:zoom* 30:gnome-shell 40:sleep "},
      {"a process ended: it leaves the table", [&] { clock += 2; gone(40); marker(40, 300); }, true, 1,
       "10:bash 20:zoom* 30:gnome-shell "},
      {"the pids wrapped around, 30 now names another process: those handed out again are parsed",
       [&] { clock += 2; gone(30); put(30, "zoom", wall - 20, "/opt/zoom/zoom"); marker(30, 300); }, true, 3,
       "10:bash 20:zoom* 30:zoom* "},
      {"a young process is parsed again while young, so an exec is seen",
       [&] { clock += 2; put(50, "sh", wall - 1); marker(50, 301); }, true, 3,
       "10:bash 20:zoom* 30:zoom* 50:sh "},
      {"...it exec'd into the app", [&] { clock += 2; put(50, "zoom", wall - 1, "/opt/zoom/zoom"); marker(51, 302); }, true, 3,
       "10:bash 20:zoom* 30:zoom* 50:zoom* "},
      {"a wanted app ended, nothing else moved: it is gone at once", [&] { clock += 2; gone(20); }, false, 3,
       "10:bash 30:zoom* 50:zoom* "},
      {"an old process renamed without a trace in the marker stays until the whole walk",
       [&] { clock += 2; put(10, "zsh", now - 900); }, false, 2, "10:bash 30:zoom* 50:zoom* "},
      {"...which comes after a minute", [&] { clock += 60; }, true, 3, "10:zsh 30:zoom* 50:zoom* "},
  };
  for (const auto& step : steps) {
    step.change();
    const auto table = watch.read(wantsZoom);
    ASSERT_TRUE(table.ok) << step.what;
    EXPECT_EQ(pids(table), step.table) << step.what;
    EXPECT_EQ(watch.lastWork().listed, step.listed) << step.what;
    EXPECT_EQ(watch.lastWork().parsed, step.parsed) << step.what;
  }
  // The same table as the stateless reader's, start times and parents included.
  const auto plain = readProcessTable(proc.path().string(), wantsZoom);
  const auto watched = watch.read(wantsZoom);
  ASSERT_EQ(plain.processes.size(), watched.processes.size());
  for (std::size_t i = 0; i < plain.processes.size(); ++i) {
    EXPECT_EQ(plain.processes[i].pid, watched.processes[i].pid);
    EXPECT_EQ(plain.processes[i].ppid, watched.processes[i].ppid);
    EXPECT_DOUBLE_EQ(plain.processes[i].startedAt, watched.processes[i].startedAt);
  }
  // A folder without a marker is parsed whole on every read; one that cannot be read
  // fails the read, and the next read starts over.
  std::filesystem::remove(proc / "loadavg");
  EXPECT_EQ(pids(watch.read(wantsZoom)), "10:zsh 30:zoom* 50:zoom* ");
  EXPECT_EQ(watch.lastWork().parsed, 3);
  ProcessTableWatch missing((proc / "missing").string());
  EXPECT_FALSE(missing.read().ok);

  // Listing at most every 3 s: a moving marker inside the bound lists nothing, yet the
  // wanted app that ends is gone at once; once the bound has passed, whatever started
  // meanwhile is seen, every pid handed out since the last listing suspected.
  marker(50, 300);
  ProcessTableWatch bounded(proc.path().string(), 60, [&] { return clock; }, [&] { return wall; });
  bounded.listAtMostEvery(3);
  Step boundedSteps[] = {
      {"first read: every process", [] {}, true, 3, "10:zsh 30:zoom* 50:zoom* "},
      {"a process started within the bound: not yet listed",
       [&] { clock += 1; put(60, "sleep", wall - 60); marker(60, 301); }, false, 2, "10:zsh 30:zoom* 50:zoom* "},
      {"a wanted app ended within the bound: gone at once",
       [&] { clock += 1; gone(30); marker(61, 302); }, false, 2, "10:zsh 50:zoom* "},
      {"the bound passed: listed, the new process parsed",
       [&] { clock += 1.5; }, true, 2, "10:zsh 50:zoom* 60:sleep "},
      {"nothing moved: nothing listed", [&] { clock += 0.5; }, false, 1, "10:zsh 50:zoom* 60:sleep "},
      {"a process ended just after a listing: kept until the bound passes",
       [&] { clock += 0.5; gone(60); marker(61, 301); }, false, 1, "10:zsh 50:zoom* 60:sleep "},
      {"...and gone after it", [&] { clock += 3; }, true, 1, "10:zsh 50:zoom* "},
  };
  for (const auto& step : boundedSteps) {
    step.change();
    const auto table = bounded.read(wantsZoom);
    ASSERT_TRUE(table.ok) << step.what;
    EXPECT_EQ(pids(table), step.table) << step.what;
    EXPECT_EQ(bounded.lastWork().listed, step.listed) << step.what;
    EXPECT_EQ(bounded.lastWork().parsed, step.parsed) << step.what;
  }

  // A window's owner the kept table does not know lists the folder at once, inside the
  // bound: a meeting app that starts with its window is seen on that beat. Everything
  // else still waits for the bound: a busy machine's new threads and processes, an
  // owner already known, and an owner asked before that never shows in the folder.
  struct Owned {
    const char* what;
    std::function<void()> change;
    std::int32_t owner;  // 0: no window asked about
    bool asked;
    bool listed;
    std::string table;
  } ownedSteps[] = {
      {"a busy machine's new threads within the bound: not listed",
       [&] { clock += 1; marker(90, 340); }, 0, false, false, "10:zsh 50:zoom* "},
      {"...nor a new process of no window", [&] { clock += 0.5; put(80, "make", wall - 1); marker(91, 341); }, 0, false,
       false, "10:zsh 50:zoom* "},
      {"a meeting app starts with its window: listed at once",
       [&] { clock += 0.5; put(95, "zoom", wall - 1, "/opt/zoom/zoom"); marker(96, 342); }, 95, true, true,
       "10:zsh 50:zoom* 80:make 95:zoom* "},
      {"the known owner's window on the next beats lists nothing", [&] { clock += 0.5; marker(97, 343); }, 95, false,
       false, "10:zsh 50:zoom* 80:make 95:zoom* "},
      {"an owner the folder never shows: listed once", [&] { clock += 0.2; marker(98, 344); }, 4000, true, true,
       "10:zsh 50:zoom* 80:make 95:zoom* "},
      {"...and not again on a busy machine", [&] { clock += 0.2; marker(99, 345); }, 4000, false, false,
       "10:zsh 50:zoom* 80:make 95:zoom* "},
  };
  for (const auto& step : ownedSteps) {
    step.change();
    if (step.owner) {
      EXPECT_EQ(bounded.listSoonFor(step.owner), step.asked) << step.what;
    }
    const auto table = bounded.read(wantsZoom);
    ASSERT_TRUE(table.ok) << step.what;
    EXPECT_EQ(pids(table), step.table) << step.what;
    EXPECT_EQ(bounded.lastWork().listed, step.listed) << step.what;
    EXPECT_EQ(bounded.lastWork().putOff, !step.listed) << step.what;
  }
}

// A window source that counts its focused-window readings (each a trip to the X server
// in the daemon); the reading is whatever `front` holds at that moment.
class CountedFocus final : public engine::WindowSource {
 public:
  std::optional<engine::FocusReading> front;
  std::vector<engine::FocusReading> windows;
  int reads = 0;
  std::optional<engine::FocusReading> focused() override {
    ++reads;
    return front;
  }
  std::vector<engine::FocusReading> all() override { return windows; }
};

engine::FocusReading windowOf(std::int64_t pid, const std::string& app, const std::string& title) {
  auto r = engine::testing::window(pid, app, title);
  r.pid = pid;
  return r;
}

// A reading the detector leaves is served to the one read that follows it, while fresh;
// every other read goes to the source.
TEST(BeatFocus, ServesTheLeftReadingOnceWhileFresh) {
  double clock = 0;
  auto source = std::make_shared<CountedFocus>();
  BeatFocus focus(source, 1.0, [&] { return clock; });
  struct Step {
    const char* what;
    bool leave;         // the detector reads first
    double wait;        // seconds between the two
    const char* seen;   // the title the following focused() gives
    int reads;          // the source's readings for both
  } steps[] = {
      {"left and taken at once: one reading", true, 0.01, "left", 1},
      {"nothing left: read afresh", false, 0, "now", 1},
      {"left, then older than a beat's half: read afresh", true, 1.5, "now", 2},
      {"left just inside the bound: served", true, 0.9, "left", 1},
  };
  for (const auto& step : steps) {
    source->reads = 0;
    source->front = windowOf(10, "gedit", "left");
    if (step.leave) {
      EXPECT_EQ(focus.readForBeat()->title, "left") << step.what;
    }
    clock += step.wait;
    source->front = windowOf(10, "gedit", "now");
    EXPECT_EQ(focus.focused()->title, step.seen) << step.what;
    EXPECT_EQ(source->reads, step.reads) << step.what;
    // Served once: the deferred work's check that the window is still in front reads anew.
    source->front = windowOf(10, "gedit", "after");
    EXPECT_EQ(focus.focused()->title, "after") << step.what;
  }
  BeatFocus none(nullptr);
  EXPECT_FALSE(none.readForBeat());
  EXPECT_FALSE(none.focused());
  EXPECT_TRUE(none.all().empty());
}

// The capture beat as the daemon wires it: the real capture loop asks the detector,
// whose process listing (a fake folder, bound to one listing in 3 s) may ask for the
// focused window, and then reads the focused window itself, both through one BeatFocus.
// Each row is one beat: what changed, the meeting app's processes the beat's scan
// found, whether the meeting is up, and the focused-window readings the beat took.
TEST(LinuxMeetingDetector, ABeatReadsTheFocusedWindowOnceAndSeesANewMeetingAppOnItsFirstBeat) {
  testing::TempDir proc;
  testing::writeFile(proc / "stat", "cpu 1 2 3\nbtime 1600000000\n");
  const long hz = ::sysconf(_SC_CLK_TCK);
  double clock = 0, wall = now;
  const auto put = [&](int pid, const std::string& comm, const std::string& exe = "") {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directory(dir);
    testing::writeFile(dir / "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                         std::to_string(static_cast<long long>((wall - 1 - 1'600'000'000) * hz)) +
                                         " 0 0\n");
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir / "exe");
  };
  const auto marker = [&](int newest, int threads) {
    testing::writeFile(proc / "loadavg", "0.10 0.20 0.30 1/" + std::to_string(threads) + " " +
                                             std::to_string(newest) + "\n");
  };
  struct Registered {
    Registered() {
      for (const auto& p : AllMeetingPlatforms::all()) engine::MeetingPlatformRegistry::shared().registerPlatform(p);
    }
    ~Registered() { engine::MeetingPlatformRegistry::shared().removeAll(); }
  } registered;

  auto source = std::make_shared<CountedFocus>();
  auto focus = std::make_shared<BeatFocus>(source, 1.0, [&] { return clock; });
  const auto scan = LinuxMeetingDetector::liveScan(focus, {proc.path().string(), [&] { return clock; }, [&] { return wall; }});
  std::string found;  // the meeting app's processes, as the beat's scan found them
  auto detector = std::make_shared<LinuxMeetingDetector>(
      [&] {
        auto seen = scan();
        found.clear();
        for (const auto& app : seen.apps) {
          found += std::to_string(app.pid);
          for (const auto alt : app.alternates) found += " " + std::to_string(alt);
        }
        return seen;
      },
      LinuxMeetingDetector::windowsFrom(focus, proc.path().string()),
      [](std::int32_t) -> std::optional<std::vector<AXNode>> { return std::nullopt; },
      [&] { return engine::Instant(wall); });
  auto data = std::make_shared<engine::InMemoryDataStore>();
  engine::CaptureLoop::Parts parts;
  parts.source = focus;
  parts.meeting = detector;
  parts.camera = std::make_shared<engine::testing::FakeCamera>();
  parts.ocr = std::make_shared<engine::testing::FakeOCR>();
  parts.writer = std::make_shared<engine::FocusWriter>(
      engine::Gate(std::make_shared<engine::ExclusionList>(), nullptr), std::make_shared<engine::MomentStore>(data, 0), 1);
  auto box = std::make_shared<engine::MeetingBox>();
  parts.meetingBox = box;
  auto loop = engine::CaptureLoop::make(std::move(parts));

  const auto zoomCall = windowOf(70, "zoom", "Zoom Meeting");
  put(10, "gedit");
  put(20, "bash");
  marker(20, 100);
  source->front = windowOf(10, "gedit", "notes.txt");
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* found;
    bool inMeeting;
  } steps[] = {
      {"first beat: every process listed", [] {}, "", false},
      {"a busy machine's new threads within the bound: held back, the known front read once",
       [&] { clock += 1; marker(21, 130); }, "", false},
      {"a meeting app's process of no window within the bound: held back",
       [&] { clock += 1; put(60, "zoom", "/opt/zoom/zoom"); marker(60, 131); }, "", false},
      {"the meeting app starts with its window in front: listed, the call seen on this beat",
       [&] {
         clock += 0.5;
         put(70, "zoom", "/opt/zoom/zoom");
         marker(70, 132);
         source->front = zoomCall;
         source->windows = {zoomCall};
       },
       "60 70", true},
      {"an owner the folder never shows in front: listed once",
       [&] {
         clock += 1;
         put(80, "zoom", "/opt/zoom/zoom");
         marker(80, 133);
         source->front = windowOf(4000, "sandboxed", "elsewhere");
       },
       "60 70 80", true},
      {"...and held back after, on a busy machine", [&] { clock += 1; put(85, "zoom", "/opt/zoom/zoom"); marker(85, 134); },
       "60 70 80", true},
      {"the bound passed: listed, what was held back seen", [&] { clock += 2; }, "60 70 80 85", true},
      {"at rest: the detector asks for no window", [&] { clock += 1; }, "60 70 80 85", true},
  };
  for (const auto& step : steps) {
    step.change();
    wall += 1;
    source->reads = 0;
    auto work = loop->tick(engine::Instant(wall));
    EXPECT_EQ(source->reads, 1) << step.what;
    EXPECT_EQ(found, step.found) << step.what;
    EXPECT_EQ(box->snapshot().meeting.has_value(), step.inMeeting) << step.what;
    // The deferred work checks the front afresh: it is not served the beat's reading.
    if (work) {
      source->reads = 0;
      (*work)();
      EXPECT_EQ(source->reads, 1) << step.what;
    }
  }
}

// A window source that lists fixed windows, each with its owner's process id.
class ListedWindows final : public engine::WindowSource {
 public:
  explicit ListedWindows(std::vector<std::pair<std::int64_t, std::string>> windows) : windows_(std::move(windows)) {}
  std::optional<engine::FocusReading> focused() override { return std::nullopt; }
  std::vector<engine::FocusReading> all() override {
    std::vector<engine::FocusReading> out;
    for (const auto& [pid, title] : windows_) {
      engine::FocusReading r;
      r.pid = pid;
      r.title = title;
      out.push_back(r);
    }
    return out;
  }

 private:
  std::vector<std::pair<std::int64_t, std::string>> windows_;
};

TEST(LinuxMeetingDetector, AnAppsWindowsAreThoseOwnedWithinItsProcessTree) {
  testing::TempDir proc;
  const auto add = [&](int pid, int ppid, const std::string& comm) {
    std::filesystem::create_directory(proc / std::to_string(pid));
    testing::writeFile(proc / std::to_string(pid) / "stat",
                       std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " 1 1 0 -1 0\n");
  };
  add(100, 1, "zoom");
  add(140, 100, "aomhost");
  add(150, 140, "odd ) (name");
  add(300, 1, "bash");
  add(310, 300, "zoom");
  const auto windows = LinuxMeetingDetector::windowsFrom(
      std::make_shared<ListedWindows>(std::vector<std::pair<std::int64_t, std::string>>{
          {150, "grandchild"}, {300, "shell"}, {100, "own"}, {0, "no owner"}, {999, "owner gone"}, {310, "named alike"}}),
      proc.path().string());
  const auto titles = [&](std::vector<std::int32_t> processes) {
    std::vector<std::string> out;
    const auto found = windows(processes);
    for (const auto& w : found.value()) out.push_back(w.title + "@" + std::to_string(w.owner));
    return out;
  };
  EXPECT_EQ(titles({100}), (std::vector<std::string>{"grandchild@100", "own@100"}));
  EXPECT_EQ(titles({140}), (std::vector<std::string>{"grandchild@140"}));
  EXPECT_EQ(titles({300}), (std::vector<std::string>{"shell@300", "named alike@300"}));
  // Several processes of one app: each window is the nearest one's.
  EXPECT_EQ(titles({100, 140, 310}), (std::vector<std::string>{"grandchild@140", "own@100", "named alike@310"}));
  EXPECT_TRUE(titles({500}).empty());
  EXPECT_FALSE(LinuxMeetingDetector::windowsFrom(nullptr, proc.path().string())({100}));
}

// With the screen's changes watched, a beat that found no meeting app nor call helper
// leaves the process table alone until a window comes, goes or takes the front, or the
// rest bound passes; with an app running, or without the watch, each beat looks.
TEST(LinuxMeetingDetector, AQuietScanIsKeptWhileNoWindowMoves) {
  testing::TempDir proc;
  testing::writeFile(proc / "stat", "cpu 1 2 3\nbtime 1600000000\n");
  const long hz = ::sysconf(_SC_CLK_TCK);
  double clock = 0, wall = now;
  const auto put = [&](int pid, const std::string& comm, const std::string& exe) {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directory(dir);
    testing::writeFile(dir / "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                         std::to_string(static_cast<long long>((wall - 1 - 1'600'000'000) * hz)) +
                                         " 0 0\n");
    std::filesystem::create_symlink(exe, dir / "exe");
  };
  const auto marker = [&](int newest) {
    testing::writeFile(proc / "loadavg", "0.10 0.20 0.30 1/100 " + std::to_string(newest) + "\n");
  };
  struct Registered {
    Registered() {
      for (const auto& p : AllMeetingPlatforms::all()) engine::MeetingPlatformRegistry::shared().registerPlatform(p);
    }
    ~Registered() { engine::MeetingPlatformRegistry::shared().removeAll(); }
  } registered;
  struct Changes final : engine::ScreenChanges {
    std::optional<std::uint64_t> count = 0;
    std::optional<std::uint64_t> generation() override { return count; }
    void follow(std::int64_t) override {}
  };
  auto changes = std::make_shared<Changes>();
  const ProcessFolder folder{proc.path().string(), [&] { return clock; }, [&] { return wall; }};
  const auto watched = LinuxMeetingDetector::liveScan(nullptr, folder, changes);
  const auto unwatched = LinuxMeetingDetector::liveScan(nullptr, folder);
  const auto apps = [](const MeetingAppScan& scan) {
    std::string out;
    for (const auto& app : scan.apps) out += (out.empty() ? "" : " ") + std::to_string(app.pid);
    return out;
  };
  put(10, "gedit", "/usr/bin/gedit");
  marker(10);
  EXPECT_EQ(apps(watched()), "");
  EXPECT_EQ(apps(unwatched()), "");

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* watchedFinds;
    const char* unwatchedFinds;
  } steps[] = {
      {"a meeting app starts with no window, nothing moves on screen: the watched scan keeps its quiet look",
       [&] {
         clock += 5;
         put(60, "zoom", "/opt/zoom/zoom");
         marker(60);
       },
       "", "60"},
      {"still no window, within the rest bound: kept", [&] { clock += 10; }, "", "60"},
      {"a window comes: looked at, the app found", [&] { ++*changes->count; }, "60", "60"},
      {"the app runs: every beat looks, and sees it end with nothing moving on screen",
       [&] {
         clock += 5;
         std::filesystem::remove_all(proc / "60");
         marker(61);
       },
       "", ""},
      {"quiet again; an app starts, nothing moves on screen for the rest bound: looked at",
       [&] {
         clock += 5;
         put(70, "zoom", "/opt/zoom/zoom");
         marker(70);
         EXPECT_EQ(apps(watched()), "");
         clock += LinuxMeetingDetector::restSeconds;
       },
       "70", "70"},
      {"the watch is lost: every beat looks",
       [&] {
         changes->count.reset();
         clock += 5;
         std::filesystem::remove_all(proc / "70");
         marker(71);
       },
       "", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(apps(watched()), step.watchedFinds);
    EXPECT_EQ(apps(unwatched()), step.unwatchedFinds);
  }
}

}  // namespace
}  // namespace quorvan::platform
