// Tests on a real X desktop (Xvfb with openbox, started by scripts/test-desktop). They
// skip when no display or no EWMH window manager answers.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "DesktopLinuxTests/FakeProc.h"
#include "DesktopLinuxTests/TextRaster.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "Platforms/Linux/DesktopLinux/LiveOCR.h"
#include "Platforms/Linux/DesktopLinux/LiveScreenshot.h"
#include "Platforms/Linux/DesktopLinux/LiveThumbnail.h"
#include "Platforms/Linux/DesktopLinux/AtSpiBus.h"
#include "Platforms/Linux/DesktopLinux/LiveWindowSource.h"
#include "QuorvanEngine/Capture/UnreadableWindows.h"
#include "QuorvanEngine/Privacy/PrivacyUndecided.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"

extern char** environ;

namespace quorvan::platform {
namespace {

using engine::FocusReading;
using testing::FakeProc;

// One test window process (quorvan-test-window, or another program that prints
// "window <id>" once its window is mapped); killed and reaped when the object goes.
class TestWindow {
 public:
  TestWindow(std::vector<std::string> args, const char* program = QUORVAN_TEST_WINDOW) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    unsigned id = 0;
    if (in && std::fscanf(in, "window %u", &id) == 1) id_ = id;
    if (in) std::fclose(in);
  }
  ~TestWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (id_) waitLetGo(id_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  xcb_window_t id() const { return id_; }
  pid_t pid() const { return pid_; }
  // The exit status of a program that ended without a window; -1 while it runs.
  int endedWith() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // The window manager lets a closed window go in its own time, and on crowded cores
  // late: waited out here (up to five seconds), so that the next case does not see it
  // leave the lists or hand the focus on while it reads them.
  static void waitLetGo(xcb_window_t w) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* clientList = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "_NET_CLIENT_LIST"), nullptr);
    if (!xcb_connection_has_error(c) && clientList) {
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      const auto listed = [&] {
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, clientList->atom, XCB_ATOM_WINDOW, 0, 1024), nullptr);
        bool found = false;
        if (r && r->format == 32) {
          const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
          const auto* end = ids + xcb_get_property_value_length(r) / 4;
          found = std::find(ids, end, w) != end;
        }
        std::free(r);
        return found;
      };
      // Gone from the list, it has handed the focus on too (or left it named, when no
      // window is left to take it).
      for (int i = 0; i < 12000 && listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::free(clientList);
    xcb_disconnect(c);
  }

  pid_t pid_ = 0;
  xcb_window_t id_ = 0;
};

// Polls in 5 ms steps for up to 5 s: the window manager acts asynchronously.
template <class F>
bool eventually(F&& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class DesktopSensors : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display: run these tests under scripts/test-desktop";
    display_ = std::make_shared<XDisplay>();
    auto link = display_->link();
    if (!link) GTEST_SKIP() << "the X display " << display << " does not open";
    auto check = XDisplay::cardinals(link->connection, link->root,
                                     [&] {
                                       auto* r = xcb_intern_atom_reply(
                                           link->connection, xcb_intern_atom(link->connection, 0, 24, "_NET_SUPPORTING_WM_CHECK"),
                                           nullptr);
                                       xcb_atom_t a = r ? r->atom : 0;
                                       std::free(r);
                                       return a;
                                     }(),
                                     XCB_ATOM_WINDOW);
    if (!check || check->empty()) GTEST_SKIP() << "no EWMH window manager runs on " << display;
  }

  void activate(xcb_window_t w) {
    auto link = display_->link();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = link->atoms->activeWindow;
    event.data.data32[0] = 2;  // from a pager: obeyed without focus-stealing checks
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(link->connection, 0, link->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(link->connection);
  }

  // Asks for the window's size, as a program resizing its own window does (a window
  // manager keeps a new window within the screen, but grants a resize past it).
  void resize(xcb_window_t w, std::uint32_t width, std::uint32_t height) {
    auto link = display_->link();
    const std::uint32_t values[] = {width, height};
    xcb_configure_window(link->connection, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(link->connection);
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> sizeOf(xcb_window_t w) {
    auto link = display_->link();
    auto* g = xcb_get_geometry_reply(link->connection, xcb_get_geometry(link->connection, w), nullptr);
    std::optional<std::pair<std::int64_t, std::int64_t>> out;
    if (g) out = std::pair<std::int64_t, std::int64_t>{g->width, g->height};
    std::free(g);
    return out;
  }

  bool listed(const LiveWindowSource& source, xcb_window_t w) {
    auto all = const_cast<LiveWindowSource&>(source).all();
    return std::any_of(all.begin(), all.end(), [&](const FocusReading& r) { return r.window.number == w; });
  }

  std::shared_ptr<XDisplay> display_;
};

// Plain X programs (xterm, Tk) set no _NET_WM_PID: the X server names the process that
// made the window, and without that the window is still captured under its WM_CLASS.
TEST_F(DesktopSensors, WindowsWithoutAPidAreFoundThroughTheServerOrTheirClass) {
  auto link = display_->link();
  ASSERT_TRUE(link);
  TestWindow plain({"--title", "plain.tcl", "--class", "Wish", "--pid", "none"});
  TestWindow browser({"--title", "Bank - Chromium", "--class", "Chromium", "--pid", "none"});
  ASSERT_NE(plain.id(), 0u);
  ASSERT_NE(browser.id(), 0u);

  LiveWindowSource::Parts withoutServer;
  withoutServer.askServerForPids = false;
  LiveWindowSource classOnly(display_, LiveWindowSource::defaultOwnBundles(), withoutServer);
  LiveWindowSource source(display_);
  for (auto* s : {&source, &classOnly})
    ASSERT_TRUE(eventually([&] { return listed(*s, plain.id()) && listed(*s, browser.id()); }));

  // The window manager gives each new window the focus as it takes it on, perhaps
  // after both are listed: the focus is first seen on the one mapped last, so that the
  // plain window's is not one the window manager then moves on.
  const auto activeIs = [&](xcb_window_t w) {
    auto active = XDisplay::cardinals(link->connection, link->root, link->atoms->activeWindow, XCB_ATOM_WINDOW);
    return active && !active->empty() && active->front() == w;
  };
  activate(browser.id());
  ASSERT_TRUE(eventually([&] { return activeIs(browser.id()); }));
  activate(plain.id());
  ASSERT_TRUE(eventually([&] {
    auto f = classOnly.focused();
    return activeIs(plain.id()) && f && f->window.number == plain.id();
  }));
  struct Case {
    LiveWindowSource* source;
    std::int64_t pid;
  };
  const bool serverKnows = link->atoms->clientIds;
  for (const auto& c : {Case{&source, serverKnows ? plain.pid() : 0}, Case{&classOnly, 0}}) {
    auto f = c.source->focused();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->window.number, plain.id());
    EXPECT_EQ(f->pid, c.pid);
    EXPECT_EQ(f->app, "Wish");
    EXPECT_EQ(f->bundleID, "Wish");
    EXPECT_EQ(f->title, "plain.tcl");
    EXPECT_EQ(f->kind, engine::Kind::app);
    EXPECT_FALSE(f->privacyUnknown);
  }
  if (!serverKnows) std::cerr << "the X server answers no X Resource client-id query: only the class path ran\n";

  // A browser window whose process is unknown cannot be checked for private browsing.
  for (const auto& r : classOnly.all()) {
    if (r.window.number == browser.id()) {
      EXPECT_EQ(r.kind, engine::Kind::browser);
      EXPECT_TRUE(r.privacyUnknown);
      EXPECT_FALSE(r.url);
    }
  }
  for (const auto& r : source.all()) {
    if (r.window.number == browser.id()) {
      EXPECT_EQ(r.privacyUnknown, !serverKnows);
    }
  }
}

TEST_F(DesktopSensors, WindowSourceFollowsFocusWithTitleAppAndPid) {
  LiveWindowSource source(display_);
  TestWindow alpha({"--title", "Alpha report — Editor", "--class", "AlphaApp", "--pid", "4242"});
  TestWindow beta({"--title", "Beta notes", "--class", "xterm", "--size", "700x500"});
  TestWindow tiny({"--title", "Tiny", "--class", "TinyApp", "--size", "119x400"});
  TestWindow own({"--title", "Quorvan settings", "--class", "dev.quorvan.quorvan.settings"});
  TestWindow hidden({"--title", "Bank — Mozilla Firefox Private Browsing", "--class", "firefox"});
  ASSERT_NE(alpha.id(), 0u);
  ASSERT_NE(beta.id(), 0u);
  ASSERT_TRUE(eventually([&] {
    return listed(source, alpha.id()) && listed(source, beta.id()) && listed(source, hidden.id());
  }));
  for (const auto& r : source.all())
    if (r.window.number == hidden.id()) {
      EXPECT_EQ(r.kind, engine::Kind::browser);
      EXPECT_TRUE(r.incognito);
    }

  activate(alpha.id());
  ASSERT_TRUE(eventually([&] {
    auto f = source.focused();
    return f && f->window.number == alpha.id();
  }));
  auto f = *source.focused();
  EXPECT_EQ(f.title, "Alpha report — Editor");
  EXPECT_EQ(f.app, "AlphaApp");
  EXPECT_EQ(f.bundleID, "AlphaApp");
  EXPECT_EQ(f.window.bundle, "AlphaApp");
  EXPECT_EQ(f.pid, 4242);
  EXPECT_EQ(f.kind, engine::Kind::app);
  ASSERT_TRUE(f.rect);
  EXPECT_EQ(f.rect->width, 640);
  EXPECT_EQ(f.rect->height, 400);
  EXPECT_FALSE(f.incognito);

  activate(beta.id());
  ASSERT_TRUE(eventually([&] {
    auto g = source.focused();
    return g && g->window.number == beta.id();
  }));
  auto g = *source.focused();
  EXPECT_EQ(g.title, "Beta notes");
  EXPECT_EQ(g.pid, beta.pid());
  EXPECT_EQ(g.kind, engine::Kind::terminal);

  // Front-most first; the narrow window and the product's own window never appear.
  auto all = source.all();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.front().window.number, beta.id());
  for (const auto& r : all) {
    EXPECT_NE(r.window.number, tiny.id());
    EXPECT_NE(r.window.number, own.id());
  }

  // The product's own window in front is passed over for the next real one.
  activate(own.id());
  ASSERT_TRUE(eventually([&] {
    auto link = display_->link();
    auto active = XDisplay::cardinals(link->connection, link->root, link->atoms->activeWindow, XCB_ATOM_WINDOW);
    return active && !active->empty() && active->front() == own.id();
  }));
  auto h = source.focused();
  ASSERT_TRUE(h);
  EXPECT_NE(h->window.number, own.id());
}

TEST_F(DesktopSensors, ScreenshotOfAWindowYieldsItsWordsThroughOcr) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  auto page = testing::drawPage(900, 300, {"Invoice review with Marta tomorrow", "Budget figures attached below"}, 24, 30);
  auto path = std::filesystem::temp_directory_path() / ("quorvan-test-page-" + std::to_string(getpid()) + ".png");
  {
    auto bytes = *ImageCodec::encodePNG(page.image, 72);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TestWindow window({"--title", "Invoice", "--class", "Viewer", "--size", "900x300", "--image", path.string()});
  std::filesystem::remove(path);
  ASSERT_NE(window.id(), 0u);
  LiveWindowSource source(display_);
  activate(window.id());
  ASSERT_TRUE(eventually([&] {
    auto f = source.focused();
    return f && f->window.number == window.id();
  }));
  auto reading = *source.focused();
  LiveScreenshot camera(display_, 0.15, 4.0, true);
  LiveOCR ocr(1600, 30.0);
  // The window may need a moment to be drawn after it is mapped.
  std::vector<engine::TextLine> lines;
  std::optional<Bytes> shot;
  ASSERT_TRUE(eventually([&] {
    shot = camera.shoot(reading);
    if (!shot) return false;
    lines = ocr.read(*shot);
    std::string all;
    for (auto& l : lines) all += l.text + "\n";
    return all.find("Invoice") != std::string::npos && all.find("Budget") != std::string::npos;
  }));
  auto decoded = ImageCodec::decode(*shot);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width, 900);
  EXPECT_EQ(decoded->image.height, 300);
  EXPECT_NEAR(decoded->dpi, 72, 0.1);
  bool boxed = false;
  for (const auto& l : lines)
    if (l.text.find("Invoice") != std::string::npos) {
      boxed = true;
      EXPECT_NEAR(l.x, page.lines[0].left / 900.0, 0.02);
      EXPECT_NEAR(l.y, (page.lines[0].top + page.lines[0].bottom) / 2.0 / 300.0, 0.03);
    }
  EXPECT_TRUE(boxed);

  // The camera keeps the pixels its last frame was encoded from: what the frame
  // decodes to, up to the lossy encoding.
  const auto kept = camera.pixelsOf(*shot);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->image->width, 900);
  ASSERT_EQ(kept->image->height, 300);
  EXPECT_NEAR(kept->dpi, 72, 0.1);
  ASSERT_EQ(kept->image->pixels.size(), decoded->image.pixels.size());
  double difference = 0;
  for (std::size_t i = 0; i < decoded->image.pixels.size(); ++i)
    difference += std::abs(int(kept->image->pixels[i]) - int(decoded->image.pixels[i]));
  EXPECT_LT(difference / double(decoded->image.pixels.size()), 12.0);
  // The window unchanged, its next frame is the same bytes (its text is not read again).
  const auto again = camera.shoot(reading);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *shot);
  EXPECT_TRUE(camera.pixelsOf(*again));

  auto probe = camera.probe(reading);
  ASSERT_TRUE(probe);
  auto small = ImageCodec::decode(*probe);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->image.width, 320);
  EXPECT_EQ(small->image.height, 106);
  EXPECT_NEAR(small->dpi, 72 * 320.0 / 900.0, 0.05);
  // A probe is no frame: it keeps nothing and leaves the last frame's pixels alone.
  EXPECT_FALSE(camera.pixelsOf(*probe));
  EXPECT_TRUE(camera.pixelsOf(*shot));

  auto screen = camera.shootScreen();
  ASSERT_TRUE(screen);
  auto full = ImageCodec::decode(*screen);
  ASSERT_TRUE(full);
  EXPECT_GT(full->image.width, 900);
  // Only the last frame's pixels are kept; any other bytes have none.
  ASSERT_TRUE(camera.pixelsOf(*screen));
  EXPECT_EQ(camera.pixelsOf(*screen)->image->width, full->image.width);
  EXPECT_FALSE(camera.pixelsOf(*shot));
  Bytes altered = *screen;
  altered.back() ^= 1;
  EXPECT_FALSE(camera.pixelsOf(altered));
  // A camera that keeps nothing answers none.
  LiveScreenshot plain(display_, 0, 4.0);
  const auto plainShot = plain.shoot(reading);
  ASSERT_TRUE(plainShot);
  EXPECT_FALSE(plain.pixelsOf(*plainShot));

  // A camera of raw frames: the window's pixels as taken (those the keeping camera
  // encoded its frame from), read for text as they are, and a probe as small as an
  // encoded one; only a kept frame is encoded, to what an encoding camera gives.
  LiveScreenshot rawCamera(display_, 0, 4.0, false, true);
  const auto rawShot = rawCamera.shoot(reading);
  ASSERT_TRUE(rawShot);
  ASSERT_TRUE(ImageCodec::isRaw(*rawShot));
  EXPECT_FALSE(rawCamera.pixelsOf(*rawShot));
  auto rawPixels = ImageCodec::decode(*rawShot);
  ASSERT_TRUE(rawPixels);
  EXPECT_EQ(rawPixels->image.pixels, kept->image->pixels);
  std::string rawText;
  for (auto& l : ocr.read(*rawShot)) rawText += l.text + "\n";
  EXPECT_NE(rawText.find("Invoice"), std::string::npos) << rawText;
  EXPECT_NE(rawText.find("Budget"), std::string::npos) << rawText;
  const auto banked = ImageCodec::bankable(*rawShot, 0.15);
  ASSERT_TRUE(banked);
  EXPECT_EQ(*banked, *ImageCodec::encodeFrame(rawPixels->image, 0.15, 72));
  const auto rawProbe = rawCamera.probe(reading);
  ASSERT_TRUE(rawProbe && ImageCodec::isRaw(*rawProbe));
  auto smallRaw = ImageCodec::decode(*rawProbe);
  ASSERT_TRUE(smallRaw);
  EXPECT_EQ(smallRaw->image.width, 320);
  EXPECT_EQ(smallRaw->image.height, 106);
  EXPECT_NEAR(smallRaw->dpi, 72 * 320.0 / 900.0, 0.05);
  EXPECT_EQ(LiveFrameDelta::identity(*rawProbe, *rawCamera.probe(reading)), 0.0);
  // The raw camera reads through one kept segment: a whole screen after the window and
  // the window after it (segment grown, then replaced by a smaller one) come back whole.
  const auto rawScreen = rawCamera.shootScreen();
  ASSERT_TRUE(rawScreen);
  EXPECT_EQ(ImageCodec::decode(*rawScreen)->image.width, full->image.width);
  EXPECT_EQ(rawCamera.shoot(reading), rawShot);
  // Beside the encoded camera's probe of the same window (lossy, weighted average)
  // at most a stray cell of the fine grid differs.
  EXPECT_LT(LiveFrameDelta::magnitude(*rawProbe, *probe), 0.01);

  FocusReading gone = reading;
  gone.window.number = 0x7ffffff0;
  EXPECT_FALSE(camera.shoot(gone));
}

// A camera that keeps its shared-memory segment between grabs leaves the kernel nothing
// to keep once the daemon is gone, however it ends: every segment this process made is
// already marked for removal while it is in use.
TEST_F(DesktopSensors, AKeptScreenshotSegmentIsMarkedForRemovalWhileInUse) {
  TestWindow window({"--title", "Segment", "--class", "Viewer", "--size", "640x360"});
  ASSERT_NE(window.id(), 0u);
  LiveWindowSource source(display_);
  activate(window.id());
  ASSERT_TRUE(eventually([&] {
    auto f = source.focused();
    return f && f->window.number == window.id();
  }));
  auto reading = *source.focused();
  LiveScreenshot camera(display_, 0.05, 4.0, false, /*rawFrames=*/true);
  ASSERT_TRUE(eventually([&] { return camera.shoot(reading).has_value(); }));
  ASSERT_TRUE(camera.shoot(reading).has_value());  // the kept segment, used again
  // /proc/sysvipc/shm: key shmid perms size cpid ...; perms carries SHM_DEST (01000).
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);
  int mine = 0;
  while (std::getline(table, line)) {
    std::istringstream row(line);
    long long key = 0, shmid = 0, size = 0, cpid = 0;
    std::string perms;
    row >> key >> shmid >> perms >> size >> cpid;
    if (cpid != getpid()) continue;
    ++mine;
    EXPECT_NE(std::stol(perms, nullptr, 8) & 01000, 0) << "segment " << shmid << " is not marked for removal: " << line;
  }
  if (mine == 0) GTEST_SKIP() << "the X server offers no MIT-SHM here";
}

TEST_F(DesktopSensors, KnownAppsAreNamedByTheAppTableAndAnExcludedAppIsRefused) {
  LiveWindowSource source(display_);
  TestWindow chrome({"--title", "Quarterly plan - Google Chrome", "--class", "Google-chrome"});
  TestWindow incognito({"--title", "Bank - Google Chrome (Incognito)", "--class", "Google-chrome"});
  TestWindow zoom({"--title", "Zoom Meeting", "--class", "Zoom"});
  TestWindow konsole({"--title", "~ : bash", "--class", "konsole"});
  ASSERT_TRUE(eventually([&] {
    return listed(source, chrome.id()) && listed(source, incognito.id()) && listed(source, zoom.id()) &&
           listed(source, konsole.id());
  }));
  std::map<xcb_window_t, FocusReading> seen;
  for (const auto& r : source.all()) seen[static_cast<xcb_window_t>(r.window.number)] = r;
  EXPECT_EQ(seen[chrome.id()].bundleID, "google-chrome");
  EXPECT_EQ(seen[chrome.id()].app, "Google Chrome");
  EXPECT_EQ(seen[chrome.id()].kind, engine::Kind::browser);
  EXPECT_FALSE(seen[chrome.id()].incognito);
  EXPECT_TRUE(seen[incognito.id()].incognito);
  EXPECT_EQ(seen[konsole.id()].bundleID, "konsole");
  EXPECT_EQ(seen[konsole.id()].kind, engine::Kind::terminal);
  EXPECT_EQ(seen[zoom.id()].bundleID, "zoom");

  // A rule naming the app by its table id refuses its window, whatever class it set.
  engine::ExclusionList rules({{engine::ExclusionRule::Match::app("zoom"), engine::Treatment::block}});
  EXPECT_EQ(rules.identityTreatment(seen[zoom.id()].surface()), engine::Treatment::block);
  EXPECT_NE(rules.identityTreatment(seen[chrome.id()].surface()), engine::Treatment::block);

  // The reading that found the window focused is the one judged: a second look could
  // find another window brought forward meanwhile.
  activate(incognito.id());
  std::optional<FocusReading> focusedIncognito;
  ASSERT_TRUE(eventually([&] {
    focusedIncognito = source.focused();
    return focusedIncognito && focusedIncognito->window.number == incognito.id();
  }));
  // Kept out either way: read as private, or, when its process could not be read at
  // that moment, as a window whose privacy is unknown.
  EXPECT_TRUE(focusedIncognito->incognito || focusedIncognito->privacyUnknown)
      << "the focused private window \"" << focusedIncognito->title << "\" was read as an ordinary one";
}

// A window carries every name its app goes by, and an app rule naming any of them,
// in any case, refuses it: the class (often capitalised where the desktop-file id is
// not), the instance, the desktop-file id a GTK application names, the executable.
TEST_F(DesktopSensors, AnAppRuleRefusesAWindowByAnyNameItsAppGoesBy) {
  LiveWindowSource source(display_);
  TestWindow pad({"--title", "Notes - Quietpad", "--class", "Quietpad", "--instance", "quietpad", "--app-id",
                  "org.example.Quietpad"});
  TestWindow other({"--title", "Field notes - Almanac", "--class", "Almanac", "--instance", "almanac"});
  ASSERT_TRUE(eventually([&] { return listed(source, pad.id()) && listed(source, other.id()); }));
  std::map<xcb_window_t, FocusReading> seen;
  for (const auto& r : source.all()) seen[static_cast<xcb_window_t>(r.window.number)] = r;
  const FocusReading& r = seen[pad.id()];
  EXPECT_EQ(r.bundleID, "Quietpad");
  EXPECT_EQ(r.appNames, (std::vector<std::string>{"quietpad", "org.example.Quietpad", "quorvan-test-window"}));
  struct Case {
    const char* rule;
    engine::Treatment pad, other;
  } cases[] = {
      {"quietpad", engine::Treatment::block, engine::Treatment::full},  // the desktop-file id, no StartupWMClass
      {"QUIETPAD", engine::Treatment::block, engine::Treatment::full},
      {"org.example.quietpad.desktop", engine::Treatment::block, engine::Treatment::full},
      {"quorvan-test-window", engine::Treatment::block, engine::Treatment::block},  // both run this program
      {"quiet", engine::Treatment::full, engine::Treatment::full},
  };
  for (const auto& c : cases) {
    engine::ExclusionList rules({{engine::ExclusionRule::Match::app(c.rule), engine::Treatment::block}});
    EXPECT_EQ(rules.identityTreatment(r.surface()), c.pad) << c.rule;
    EXPECT_EQ(rules.identityTreatment(seen[other.id()].surface()), c.other) << c.rule;
  }
}

// The windows are read in one batch, every property of every window asked before any
// answer is awaited: each window still gets its own answers, and each of its names in
// the form it was set (a title in WM_NAME alone, a desktop-file id as STRING or from
// KDE's entry), while a hidden or docked window beside them is still left out.
TEST_F(DesktopSensors, EachWindowOfABatchIsReadFromItsOwnAnswers) {
  auto link = display_->link();
  ASSERT_TRUE(link);
  xcb_connection_t* c = link->connection;
  const auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  const auto setText = [&](xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(value.size()),
                        value.data());
  };
  const auto setAtom = [&](xcb_window_t w, xcb_atom_t property, xcb_atom_t value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_ATOM, 32, 1, &value);
  };
  LiveWindowSource source(display_);
  TestWindow legacy({"--title", "Ledger — old", "--class", "Ledger", "--instance", "ledger"});
  TestWindow latin({"--title", "Sketch board", "--class", "Sketcher", "--instance", "sketcher"});
  TestWindow kde({"--title", "Mail inbox", "--class", "Postal", "--instance", "postal"});
  TestWindow both({"--title", "Atlas", "--class", "Atlas", "--instance", "atlas", "--app-id", "org.example.Atlas"});
  TestWindow hidden({"--title", "Hidden notes", "--class", "Hider"});
  TestWindow dock({"--title", "Panel", "--class", "Docker"});
  for (const auto* w : {&legacy, &latin, &kde, &both, &hidden, &dock}) ASSERT_NE(w->id(), 0u);
  ASSERT_TRUE(eventually([&] {
    return listed(source, legacy.id()) && listed(source, latin.id()) && listed(source, kde.id()) &&
           listed(source, both.id()) && listed(source, hidden.id()) && listed(source, dock.id());
  }));
  // Set from here, on the connection the source reads through: the next read sees them.
  xcb_delete_property(c, legacy.id(), link->atoms->wmName);
  setText(legacy.id(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Ledger (legacy name)");
  setText(latin.id(), atom("_GTK_APPLICATION_ID"), XCB_ATOM_STRING, "org.example.Sketcher");
  setText(kde.id(), atom("_KDE_NET_WM_DESKTOP_FILE"), link->atoms->utf8String, "org.kde.postal");
  setText(both.id(), atom("_KDE_NET_WM_DESKTOP_FILE"), link->atoms->utf8String, "org.kde.atlas");
  setAtom(hidden.id(), link->atoms->wmState, link->atoms->stateHidden);
  setAtom(dock.id(), link->atoms->wmWindowType, link->atoms->typeDock);
  xcb_flush(c);

  std::map<xcb_window_t, FocusReading> seen;
  for (const auto& r : source.all()) seen[static_cast<xcb_window_t>(r.window.number)] = r;
  struct Case {
    const TestWindow* window;
    const char* title;
    const char* app;
    std::vector<std::string> names;
  } kept[] = {
      {&legacy, "Ledger (legacy name)", "Ledger", {"ledger", "quorvan-test-window"}},
      {&latin, "Sketch board", "Sketcher", {"sketcher", "org.example.Sketcher", "quorvan-test-window"}},
      {&kde, "Mail inbox", "Postal", {"postal", "org.kde.postal", "quorvan-test-window"}},
      // GTK's id comes first when a window names both.
      {&both, "Atlas", "Atlas", {"atlas", "org.example.Atlas", "quorvan-test-window"}},
  };
  for (const auto& k : kept) {
    ASSERT_TRUE(seen.count(k.window->id())) << k.title;
    const FocusReading& r = seen[k.window->id()];
    EXPECT_EQ(r.title, k.title);
    EXPECT_EQ(r.app, k.app) << k.title;
    EXPECT_EQ(r.pid, k.window->pid()) << k.title;
    EXPECT_EQ(r.appNames, k.names) << k.title;
  }
  EXPECT_FALSE(seen.count(hidden.id())) << "a hidden window is left out";
  EXPECT_FALSE(seen.count(dock.id())) << "a dock is left out";

  // The focused window's reading is the same as its line in the list.
  // The reading that found it in front is the one judged: a window manager on a loaded
  // machine may still be giving the focus to the window mapped last (Atlas) and take it
  // back from the one activated, so a second read may be of another window.
  activate(kde.id());
  std::optional<FocusReading> f;
  int polls = 0;
  ASSERT_TRUE(eventually([&] {
    f = source.focused();
    if (f && f->window.number == kde.id()) return true;
    if (++polls % 40 == 0) activate(kde.id());  // asked again every 200 ms, should the focus have been taken back
    return false;
  }));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "Mail inbox");
  EXPECT_EQ(f->pid, kde.pid());
  EXPECT_EQ(f->appNames, kept[2].names);

  // A window closed and another opened since the last read: the one gone is no longer
  // listed, the new one is read from its own answers.
  auto gone = std::make_unique<TestWindow>(std::vector<std::string>{"--title", "Soon gone", "--class", "Goner"});
  const xcb_window_t goneId = gone->id();
  ASSERT_NE(goneId, 0u);
  ASSERT_TRUE(eventually([&] { return listed(source, goneId); }));
  // The new window first: a client that ends gives its window numbers back to the next.
  TestWindow fresh({"--title", "Fresh arrival", "--class", "Newcomer", "--instance", "newcomer"});
  ASSERT_NE(fresh.id(), 0u);
  gone.reset();
  ASSERT_TRUE(eventually([&] { return listed(source, fresh.id()) && !listed(source, goneId); }));
  seen.clear();
  for (const auto& r : source.all()) seen[static_cast<xcb_window_t>(r.window.number)] = r;
  ASSERT_TRUE(seen.count(fresh.id()));
  EXPECT_EQ(seen[fresh.id()].title, "Fresh arrival");
  EXPECT_EQ(seen[fresh.id()].app, "Newcomer");
  EXPECT_EQ(seen[fresh.id()].pid, fresh.pid());
  EXPECT_EQ(seen[legacy.id()].title, "Ledger (legacy name)");
}

// The product never records itself: a window of its own programs is left out by any
// name it carries (the windowed apps' "quorvan-settings"/"Quorvan" class, their
// desktop-file id) and by its process (a program of the product's in the installation's
// folders, whatever its window says), while a stranger's window beside them is read.
TEST_F(DesktopSensors, TheProductsOwnWindowsAreNeverReadByNameOrByProcess) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("quorvan-own-windows-" + std::to_string(getpid()));
  fs::create_directories(root / "bin");
  const fs::path settings = root / "bin" / "quorvan-settings";  // the test window, as the product's program
  fs::copy_file(QUORVAN_TEST_WINDOW, settings, fs::copy_options::overwrite_existing);
  LiveWindowSource::Parts parts;
  parts.ownProgramFolders = std::vector<std::string>{(root / "bin").string(), (root / "libexec" / "quorvan").string()};
  LiveWindowSource source(display_, LiveWindowSource::defaultOwnBundles(), parts);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* program;
    bool listed;
  } cases[] = {
      {"the settings window", {"--title", "Quorvan", "--class", "Quorvan", "--instance", "quorvan-settings"},
       QUORVAN_TEST_WINDOW, false},
      {"the menu's window", {"--title", "Quorvan", "--class", "quorvan-menu", "--instance", "quorvan-menu"},
       QUORVAN_TEST_WINDOW, false},
      {"a window naming the app's desktop-file id", {"--title", "Stats", "--class", "Stats", "--app-id",
       "dev.quorvan.quorvan.settings"}, QUORVAN_TEST_WINDOW, false},
      {"a dialog of the product's program", {"--title", "Websites harbourclinic.example", "--class", "Dialog"},
       nullptr, false},
      {"a stranger", {"--title", "Field notes - Almanac", "--class", "Almanac", "--instance", "almanac"},
       QUORVAN_TEST_WINDOW, true},
      {"a stranger whose name starts like ours", {"--title", "QuorvanFan notes", "--class", "QuorvanFan"},
       QUORVAN_TEST_WINDOW, true},
  };
  std::vector<std::unique_ptr<TestWindow>> windows;
  const std::string program = settings.string();
  for (const auto& c : cases) {
    windows.push_back(std::make_unique<TestWindow>(c.args, c.program ? c.program : program.c_str()));
    ASSERT_NE(windows.back()->id(), 0u) << c.what;
  }
  const TestWindow& stranger = *windows[4];
  ASSERT_TRUE(eventually([&] { return listed(source, stranger.id()) && listed(source, windows[5]->id()); }));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(listed(source, windows[i]->id()), cases[i].listed) << cases[i].what;
  // In front, the product's window is passed over for the next real one.
  activate(windows[3]->id());
  ASSERT_TRUE(eventually([&] {
    auto link = display_->link();
    auto active = XDisplay::cardinals(link->connection, link->root, link->atoms->activeWindow, XCB_ATOM_WINDOW);
    return active && !active->empty() && active->front() == windows[3]->id();
  }));
  const auto front = source.focused();
  ASSERT_TRUE(front);
  EXPECT_NE(front->window.number, windows[3]->id());
  windows.clear();
  fs::remove_all(root);
}

TEST_F(DesktopSensors, EachWindowOfABrowserCarriesItsOwnPageAndOneWithoutIsCounted) {
  engine::UnreadableWindows::forget();
  // The browser's windows name a process whose program can be read (this one), so the
  // private-window check decides "not private" and only the address is in question: a
  // program that cannot be read makes every window private, counted apart.
  const std::int32_t browserPid = ::getpid();
  const std::string pidArg = std::to_string(browserPid);
  auto asked = std::make_shared<std::vector<LiveBrowserURL::Window>>();
  LiveWindowSource::Parts parts;
  parts.pageAddress = [asked](const LiveBrowserURL::Window& w) -> LiveBrowserURL::Reading {
    asked->push_back(w);
    if (w.title == "Front - Chromium") return {"https://front.example/page", ""};
    if (w.title == "Back - Chromium") return {"https://back.example/page", ""};
    return {std::nullopt, "no accessible frame of the browser matches the window"};
  };
  LiveWindowSource source(display_, LiveWindowSource::defaultOwnBundles(), parts);
  TestWindow front({"--title", "Front - Chromium", "--class", "Chromium", "--pid", pidArg.c_str()});
  TestWindow back({"--title", "Back - Chromium", "--class", "Chromium", "--pid", pidArg.c_str(), "--size", "700x500"});
  TestWindow lost({"--title", "Lost - Chromium", "--class", "Chromium", "--pid", pidArg.c_str()});
  TestWindow editor({"--title", "notes.txt", "--class", "Code", "--pid", "4344"});
  ASSERT_TRUE(eventually([&] {
    return listed(source, front.id()) && listed(source, back.id()) && listed(source, lost.id()) && listed(source, editor.id());
  }));
  // The window manager gives each new window the focus as it takes it on, perhaps after
  // all are listed: the one mapped last is seen active first, so that the front one's
  // focus is not one the window manager then moves on. Active as the window manager
  // names it: the source's focused window falls back on the first window listed while
  // the one named is gone (a window an earlier case closed), which may be the front one
  // before it is active.
  auto link = display_->link();
  ASSERT_TRUE(link);
  const auto activeIs = [&](xcb_window_t w) {
    auto active = XDisplay::cardinals(link->connection, link->root, link->atoms->activeWindow, XCB_ATOM_WINDOW);
    return active && !active->empty() && active->front() == w;
  };
  activate(editor.id());
  ASSERT_TRUE(eventually([&] { return activeIs(editor.id()); }));
  activate(front.id());
  ASSERT_TRUE(eventually([&] {
    auto f = source.focused();
    return activeIs(front.id()) && f && f->window.number == front.id();
  }));
  asked->clear();
  std::map<std::int64_t, std::optional<std::string>> urls;
  for (const auto& r : source.all()) {
    urls[r.window.number] = r.url;
    if (r.pid == browserPid) {
      EXPECT_EQ(r.kind, engine::Kind::browser);
      EXPECT_EQ(r.bundleID, "chromium");
    }
  }
  EXPECT_EQ(urls[front.id()], std::optional<std::string>("https://front.example/page"));
  EXPECT_EQ(urls[back.id()], std::optional<std::string>("https://back.example/page"));
  EXPECT_EQ(urls[lost.id()], std::nullopt);
  EXPECT_EQ(urls[editor.id()], std::nullopt);
  // Each browser window asked once, with what the X server says of it; the editor never.
  ASSERT_EQ(asked->size(), 3u);
  for (const auto& w : *asked) {
    EXPECT_EQ(w.pid, browserPid);
    ASSERT_TRUE(w.frame);
    EXPECT_EQ(w.focused, w.title == "Front - Chromium") << w.title;
    if (w.title == "Back - Chromium") {
      EXPECT_EQ(w.frame->width, 700);
    }
  }
  // The window without an address is counted, and health's sentence names why.
  EXPECT_EQ(engine::UnreadableWindows::count(), 1);
  EXPECT_NE(engine::UnreadableWindows::sentence().find("no accessible frame of the browser matches the window"),
            std::string::npos);
  engine::UnreadableWindows::forget();
}

// A browser window whose private-window check cannot decide (its process's program
// cannot be read: the process ended while its window stays, or it never could be read)
// is kept out as private and named in health while the window is on screen, and no
// longer once it closes. A window judged private is kept out and never named; one
// judged not private is kept, and named only once its process is gone.
TEST_F(DesktopSensors, AnUndecidedBrowserWindowIsNamedWhileItIsOnScreenAndNoLonger) {
  engine::PrivacyUndecided::forget();
  quorvan::testing::TempDir app;
  FakeProc proc;
  const std::string program = (app.path() / "firefox-esr").string();
  proc.add(5101, 1, "firefox-esr", program);  // the browser whose windows are judged
  proc.add(5105, 1, "firefox-esr", program);  // one whose process ends while its window stays
  LiveWindowSource::Parts parts;
  parts.procRoot = proc.root();
  parts.pageAddress = [](const LiveBrowserURL::Window&) -> LiveBrowserURL::Reading {
    return {"https://bank.example/", ""};
  };
  LiveWindowSource source(display_, LiveWindowSource::defaultOwnBundles(), parts);
  struct Case {
    const char* what;
    const char* title;
    const char* pid;
    bool privateFirst, namedFirst;  // all windows open
    bool closes, processEnds;       // then
    bool privateThen, namedThen;    // at the next listing
  } cases[] = {
      {"judged not private", "News — Mozilla Firefox", "5101", false, false, false, false, false, false},
      {"judged private", "Secret — Mozilla Firefox Private Browsing", "5101", true, false, false, false, true, false},
      {"judged private, closed", "Hidden — Mozilla Firefox Private Browsing", "5101", true, false, true, false, true,
       false},
      {"undecided, still on screen", "Bank — Mozilla Firefox", "5103", true, true, false, false, true, true},
      {"undecided, closed", "Shop — Mozilla Firefox", "5104", true, true, true, false, true, false},
      {"its process ends, its window stays", "Mail — Mozilla Firefox", "5105", false, false, false, true, true, true},
  };
  std::vector<std::unique_ptr<TestWindow>> windows;
  std::vector<xcb_window_t> ids;
  for (const auto& c : cases) {
    windows.push_back(std::make_unique<TestWindow>(
        std::vector<std::string>{"--title", c.title, "--class", "firefox-esr", "--pid", c.pid}));
    ASSERT_NE(windows.back()->id(), 0u) << c.what;
    ids.push_back(windows.back()->id());
  }
  const auto readings = [&] {
    std::map<xcb_window_t, bool> incognito;
    for (const auto& r : source.all())
      if (std::find(ids.begin(), ids.end(), r.window.number) != ids.end())
        incognito[static_cast<xcb_window_t>(r.window.number)] = r.incognito;
    return incognito;
  };
  ASSERT_TRUE(eventually([&] { return readings().size() == std::size(cases); }));
  auto first = readings();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(first[ids[i]], cases[i].privateFirst) << cases[i].what;
    EXPECT_EQ(engine::PrivacyUndecided::names(ids[i]), cases[i].namedFirst) << cases[i].what;
  }
  EXPECT_EQ(engine::PrivacyUndecided::count(), 2);
  EXPECT_NE(engine::PrivacyUndecided::sentence().find("(Firefox ESR: the browser's program could not be read)"),
            std::string::npos)
      << engine::PrivacyUndecided::sentence();
  std::size_t open = std::size(cases);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].closes) {
      windows[i].reset();
      --open;
    }
    if (cases[i].processEnds) proc.remove(std::atoi(cases[i].pid));
  }
  ASSERT_TRUE(eventually([&] { return readings().size() == open; }));
  auto then = readings();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].closes) {
      EXPECT_EQ(then[ids[i]], cases[i].privateThen) << cases[i].what;
    }
    EXPECT_EQ(engine::PrivacyUndecided::names(ids[i]), cases[i].namedThen) << cases[i].what;
  }
  EXPECT_EQ(engine::PrivacyUndecided::count(), 2);
  // Every undecided window closed: health names none from the next read of the window
  // in front (each beat), without waiting for the next listing of them all.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].namedThen) windows[i].reset();
  EXPECT_TRUE(eventually([&] {
    (void)source.focused();
    return engine::PrivacyUndecided::sentence().empty();
  })) << engine::PrivacyUndecided::sentence();
  engine::PrivacyUndecided::forget();
}

TEST_F(DesktopSensors, ACoveredWindowsWordsAreStillRead) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  LiveScreenshot camera(display_, 0, 4.0);
  auto page = testing::drawPage(900, 300, {"Covered ledger entries", "Quarterly invoice totals"}, 24, 30);
  auto path = std::filesystem::temp_directory_path() / ("quorvan-test-covered-" + std::to_string(getpid()) + ".png");
  {
    auto bytes = *ImageCodec::encodePNG(page.image, 72);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TestWindow covered({"--title", "Ledger", "--class", "Viewer", "--size", "900x300", "--image", path.string()});
  std::filesystem::remove(path);
  LiveWindowSource source(display_);
  ASSERT_TRUE(eventually([&] { return listed(source, covered.id()); }));
  // A plain window over the whole screen hides the page.
  TestWindow cover({"--title", "Cover", "--class", "Cover", "--size", "1280x800"});
  activate(cover.id());
  ASSERT_TRUE(eventually([&] {
    auto f = source.focused();
    return f && f->window.number == cover.id();
  }));
  FocusReading reading;
  for (const auto& r : source.all())
    if (r.window.number == covered.id()) reading = r;
  ASSERT_EQ(reading.window.number, covered.id());
  LiveOCR ocr(1600, 30.0);
  std::string all;
  // Tried for 10 s at most: the page may need a moment to be drawn.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ASSERT_TRUE(eventually([&] {
    if (std::chrono::steady_clock::now() > until) return true;
    auto shot = camera.shoot(reading);
    if (!shot) return false;
    all.clear();
    for (auto& l : ocr.read(*shot)) all += l.text + "\n";
    return all.find("ledger") != std::string::npos && all.find("invoice") != std::string::npos;
  }));
  EXPECT_NE(all.find("ledger"), std::string::npos) << "read: " << all;
  EXPECT_NE(all.find("invoice"), std::string::npos) << "read: " << all;
}

// A window larger than the screen: what it draws past the screen's edge, which the user
// never saw, is not read; what the screen shows of it is.
TEST_F(DesktopSensors, AWindowLargerThanTheScreenIsReadOnlyWhereTheScreenShowsIt) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  LiveScreenshot camera(display_, 0, 4.0);
  std::vector<std::string> lines{"Harbour ledger entries"};
  for (int i = 0; i < 36; ++i) lines.emplace_back();
  lines.emplace_back("Walrus beyond edges");
  auto page = testing::drawPage(3840, 2160, lines, 30);
  ASSERT_GT(page.lines.back().top, 1500);
  auto path = std::filesystem::temp_directory_path() / ("quorvan-test-large-" + std::to_string(getpid()) + ".png");
  {
    auto bytes = *ImageCodec::encodePNG(page.image, 72);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TestWindow large({"--title", "Large", "--class", "Viewer", "--size", "3840x2160", "--image", path.string()});
  std::filesystem::remove(path);
  LiveWindowSource source(display_);
  const auto link = display_->link();
  ASSERT_TRUE(link);
  resize(large.id(), 3840, 2160);
  if (!eventually([&] {
        auto size = sizeOf(large.id());
        return size && size->second > link->screenHeight;
      }))
    GTEST_SKIP() << "the window manager keeps windows within the screen";
  activate(large.id());
  FocusReading reading;
  ASSERT_TRUE(eventually([&] {
    auto f = source.focused();
    if (f && f->window.number == large.id()) reading = *f;
    return f && f->window.number == large.id();
  }));
  LiveOCR ocr(4000, 30.0);
  std::string all;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ASSERT_TRUE(eventually([&] {
    if (std::chrono::steady_clock::now() > until) return true;
    auto shot = camera.shoot(reading);
    if (!shot) return false;
    all.clear();
    for (auto& l : ocr.read(*shot)) all += l.text + "\n";
    return all.find("ledger") != std::string::npos;
  }));
  EXPECT_NE(all.find("ledger"), std::string::npos) << "read: " << all;
  EXPECT_EQ(all.find("beyond"), std::string::npos) << "read past the screen's edge: " << all;
}

// A browser as the capture meets one (scripts/browser-stand-in): the window's class makes
// it a browser, the window's pid leads to that process's application on the
// accessibility bus, and the web document in the application's active frame carries the
// page address. Two browsers at two sites, started after the bus was first used (as the
// daemon's is, long before): each window gets its own process's page, and the focused
// one is read as an ordinary, not private, browser window. The bus is made after an
// earlier one of this process has gone, and reads the desktop all the same.
TEST_F(DesktopSensors, ABrowsersPageAddressIsReadFromItsOwnApplicationOnTheAccessibilityBus) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  {
    AtSpiBus earlier;
    (void)earlier.withApplication(getpid(), 3.0, [](AccessibleElement&) {});
  }
  auto bus = std::make_shared<AtSpiBus>();
  (void)bus->withApplication(getpid(), 3.0, [](AccessibleElement&) {});
  LiveWindowSource::Parts parts;
  parts.bus = bus;
  LiveWindowSource source(display_, LiveWindowSource::defaultOwnBundles(), parts);
  struct Site {
    std::string url, title;
  };
  const Site sites[] = {{"https://ledger.example.com/accounts?year=2024", "Accounts — Mozilla Firefox"},
                        {"https://almanac.example.org/notes", "Field notes — Mozilla Firefox"}};
  std::vector<std::unique_ptr<TestWindow>> browsers;
  for (const auto& site : sites) {
    browsers.push_back(std::make_unique<TestWindow>(
        std::vector<std::string>{"--url", site.url, "--title", site.title, "--window", QUORVAN_TEST_WINDOW},
        QUORVAN_BROWSER_STAND_IN));
    if (browsers.back()->id() == 0) {
      int status = -1;
      eventually([&] { return (status = browsers.back()->endedWith()) >= 0; });
      if (status == 2) GTEST_SKIP() << "the browser stand-in has no GLib bindings or accessibility bus (scripts/install-deps)";
      FAIL() << "the browser stand-in opened no window (status " << status << ")";
    }
  }
  std::map<xcb_window_t, engine::FocusReading> seen;
  ASSERT_TRUE(eventually([&] {
    seen.clear();
    for (const auto& r : source.all()) seen[static_cast<xcb_window_t>(r.window.number)] = r;
    return std::all_of(browsers.begin(), browsers.end(), [&](const auto& b) { return seen[b->id()].url.has_value(); });
  })) << "no page address was read for a stand-in browser's window";
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    const auto& r = seen[browsers[i]->id()];
    EXPECT_EQ(r.url, std::optional<std::string>(sites[i].url)) << sites[i].title;
    EXPECT_EQ(r.kind, engine::Kind::browser);
    EXPECT_EQ(r.bundleID, "firefox");
    EXPECT_EQ(r.pid, browsers[i]->pid());
  }

  const auto& front = *browsers.back();
  activate(front.id());
  ASSERT_TRUE(eventually([&] {
    auto f = source.focused();
    return f && f->window.number == front.id() && f->url;
  }));
  auto f = *source.focused();
  EXPECT_EQ(f.url, std::optional<std::string>(sites[1].url));
  EXPECT_EQ(f.title, sites[1].title);
  EXPECT_FALSE(f.incognito);
  EXPECT_FALSE(f.privacyUnknown);
}

TEST_F(DesktopSensors, TheAccessibilityBusAnswersWithinItsDeadline) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  bool ran = false;
  AtSpiBus bus;
  // This test process has no application on the bus: the answer is no, in time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(bus.withApplication(getpid(), 3.0, [&ran](AccessibleElement&) { ran = true; }));
  EXPECT_FALSE(bus.withApplication(0, 3.0, [&ran](AccessibleElement&) { ran = true; }));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 7.0);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvan::platform
