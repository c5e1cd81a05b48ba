// The Accessibility grant on the test desktop's real accessibility bus: each way a
// desktop turns AT-SPI on (the journey's own ask, GNOME's keys, KDE's screen reader
// switch over the bus) is read as granted by the live reading, and the first-run
// journey, built with its live effects over the daemon's gateway and that reading,
// shows it at its very next poll pass, then moves on from the accessibility screen.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/InProcessGrantDaemon.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/GrantsLinux/LiveGrantReading.h"
#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"
#include "QuorvanDaemon/Gateway/GrantMapping.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanSettingsApp/JourneyLive.h"

namespace quorvan::settings {
void PrintTo(JourneyScreen s, std::ostream* out) { *out << name(s); }
}  // namespace quorvan::settings

namespace quorvan::grants {
void PrintTo(GrantState s, std::ostream* out) { *out << wire(s); }

namespace {

using S = settings::JourneyScreen;
using linux_live::LiveGrantAsking;
using linux_live::LiveGrantReading;

// The accessibility bus's two switches as its launcher answers them.
struct A11yStatus {
  bool isEnabled = false;
  bool screenReader = false;
  bool operator==(const A11yStatus&) const = default;
};

std::ostream& operator<<(std::ostream& out, const A11yStatus& s) {
  return out << "{IsEnabled " << s.isEnabled << ", ScreenReaderEnabled " << s.screenReader << "}";
}

// The session bus the launcher serves, held for the whole test.
class A11yBus {
 public:
  A11yBus() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~A11yBus() {
    if (bus_) g_object_unref(bus_);
  }
  A11yBus(const A11yBus&) = delete;
  A11yBus& operator=(const A11yBus&) = delete;

  std::optional<A11yStatus> status() const {
    if (!bus_) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                  "GetAll", g_variant_new("(s)", "org.a11y.Status"),
                                                  G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* all = g_variant_get_child_value(reply, 0);
    gboolean on = FALSE, reader = FALSE;
    g_variant_lookup(all, "IsEnabled", "b", &on);
    g_variant_lookup(all, "ScreenReaderEnabled", "b", &reader);
    g_variant_unref(all);
    g_variant_unref(reply);
    return A11yStatus{on != FALSE, reader != FALSE};
  }

  // What a desktop's switch does over the bus (KDE's screen reader switch, the journey's ask).
  bool set(const char* property, bool on) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", property, g_variant_new_boolean(on)), nullptr, G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, &error);
    if (error) g_error_free(error);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  // The launcher follows the desktop's keys as their change reaches it: wait for the
  // bus to show the state the switch asked for (the desktop's own delay, not ours).
  bool reaches(const A11yStatus& want) const {
    for (int i = 0; i < 200; ++i) {
      if (status() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  GDBusConnection* bus_;
};

// What GNOME's settings write: the keys the launcher watches.
bool setKey(const char* schema, const char* key, bool on) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* found = source ? g_settings_schema_source_lookup(source, schema, TRUE) : nullptr;
  if (!found) return false;
  GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
  const bool written = g_settings_set_boolean(settings, key, on);
  g_settings_sync();
  g_object_unref(settings);
  g_settings_schema_unref(found);
  return written;
}
constexpr const char* interfaceSchema = "org.gnome.desktop.interface";
constexpr const char* applicationsSchema = "org.gnome.desktop.a11y.applications";

using InProcessDaemon = ::quorvan::testing::InProcessGrantDaemon<LiveGrantReading>;

class AccessibilityOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run under scripts/test-desktop";
    if (!bus.status()) GTEST_SKIP() << "the accessibility bus does not answer on this session bus";
    const A11yStatus before = *bus.status();
    restore = [this, before] {
      allOff();
      if (before.screenReader) bus.set("ScreenReaderEnabled", true);
      if (before.isEnabled) bus.set("IsEnabled", true);
    };
    ASSERT_TRUE(allOff()) << "the accessibility bus would not turn off: " << *bus.status();
  }
  void TearDown() override {
    if (restore) restore();
  }

  // Both switches off, as a desktop with accessibility never turned on. The keys are
  // cleared first, then the switches over the bus, which the launcher always applies.
  bool allOff() {
    setKey(applicationsSchema, "screen-reader-enabled", false);
    setKey(interfaceSchema, "toolkit-accessibility", false);
    bus.set("ScreenReaderEnabled", false);
    bus.set("IsEnabled", false);
    return bus.reaches({false, false});
  }

  A11yBus bus;
  std::function<void()> restore;
};

struct Switch {
  std::string name;
  // Turns accessibility on; `ask` is the journey's own button, for the cases that use it.
  std::function<void(A11yBus&, const std::function<void()>& ask)> turnOn;
  A11yStatus shows;  // the launcher's answer once the switch took
};

const std::vector<Switch>& switches() {
  static const std::vector<Switch> all = {
      {"the journey's ask, carried out by the daemon", [](A11yBus&, const auto& ask) { ask(); }, {true, false}},
      {"GNOME's toolkit-accessibility key",
       [](A11yBus&, const auto&) { setKey(interfaceSchema, "toolkit-accessibility", true); },
       {true, false}},
      {"GNOME's screen reader key",
       [](A11yBus&, const auto&) { setKey(applicationsSchema, "screen-reader-enabled", true); },
       {true, true}},
      {"KDE's screen reader switch over the bus",
       [](A11yBus& bus, const auto&) { bus.set("ScreenReaderEnabled", true); },
       {true, true}},
      // Turning the general switch off leaves the screen reader's on; applications still
      // register their trees then, so the grant holds.
      {"the screen reader left on after the general switch went off",
       [](A11yBus& bus, const auto&) {
         setKey(applicationsSchema, "screen-reader-enabled", true);
         bus.reaches({true, true});
         bus.set("IsEnabled", false);
       },
       {false, true}},
  };
  return all;
}

TEST_F(AccessibilityOnTheDesktop, EachSwitchReadsAsGranted) {
  LiveGrantReading reading;
  LiveGrantAsking asking(reading);
  for (const auto& s : switches()) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(allOff());
    EXPECT_EQ(reading.read(GrantKind::accessibility), GrantState::unknown);
    s.turnOn(bus, [&asking] { asking.ask(GrantKind::accessibility); });
    ASSERT_TRUE(bus.reaches(s.shows)) << "the launcher shows " << *bus.status();
    EXPECT_EQ(reading.read(GrantKind::accessibility), GrantState::granted);
  }
}

// The journey over the live effects, on a manual main queue whose clock the test moves
// one poll interval at a time; the gateway's calls run on real threads.
struct LiveJourney {
  quorvan::testing::TempDir dir;
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ThreadWork> work = std::make_shared<kit::ThreadWork>();
  std::vector<std::string> lines;
  std::unique_ptr<settings::JourneyModel> model;

  LiveJourney() {
    const std::string support = (dir / "data").string();
    kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(support));
    settings::LiveJourneyParts parts;
    parts.seams.client = std::make_shared<InProcessDaemon>();
    parts.seams.main = main;
    parts.seams.work = work;
    auto fx = settings::liveJourneyEffects({support, dir.path().string(), "", std::nullopt}, parts);
    fx.log = [this](const std::string& line) { lines.push_back(line); };
    auto apps =
        std::make_shared<settings::ConnectedAppsModel>(settings::ConnectedAppsModel::Connectors{}, main, work, std::nullopt);
    model = std::make_unique<settings::JourneyModel>(apps, fx, main, work);
  }
  ~LiveJourney() { model.reset(); }

  // Runs the main queue until `done`; the gateway answers from worker threads.
  bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      if (main->runReady() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  std::size_t polls() const {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.rfind("poll: ", 0) == 0;
    return n;
  }
  // One poll interval passes: exactly one pass runs and ends.
  bool onePoll() {
    const auto before = polls();
    main->advance(std::chrono::seconds(2));
    return pumpUntil([&] { return polls() == before + 1; });
  }
  bool granted() const { return model->lastGrants() && model->lastGrants()->accessibility; }
};

TEST_F(AccessibilityOnTheDesktop, TheJourneySeesEachSwitchAtItsNextPoll) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: the journey stops at screen recording without one";
  for (const auto& s : switches()) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(allOff());
    LiveJourney j;
    bool started = false;
    j.model->start([&started] { started = true; });
    ASSERT_TRUE(j.pumpUntil([&] { return started; }));
    // Screen recording holds on the X display; accessibility is off: the journey opens
    // on screen recording, and its next button leads to the accessibility screen.
    ASSERT_EQ(j.model->screen(), S::screenRecording);
    ASSERT_TRUE(j.model->lastGrants() && j.model->lastGrants()->screenRecording) << "the X display was not read";
    bool moved = false;
    j.model->nextFromPermission([&moved] { moved = true; });
    ASSERT_TRUE(j.pumpUntil([&] { return moved; }));
    ASSERT_EQ(j.model->screen(), S::accessibility);
    ASSERT_TRUE(j.onePoll());
    EXPECT_FALSE(j.granted());
    EXPECT_EQ(settings::PermissionStepper::marks(S::accessibility, j.model->lastGrants()),
              (std::vector<settings::StepMark>{settings::StepMark::done, settings::StepMark::current,
                                               settings::StepMark::todo}));

    bool asked = false;
    s.turnOn(bus, [&] { j.model->ask("accessibility", [&asked] { asked = true; }); });
    if (j.model->asked().count("accessibility")) {
      ASSERT_TRUE(j.pumpUntil([&] { return asked; }));
    }
    ASSERT_TRUE(bus.reaches(s.shows)) << "the launcher shows " << *bus.status();

    // The poll interval is two seconds: the first pass after the switch shows it.
    ASSERT_TRUE(j.onePoll());
    EXPECT_TRUE(j.granted());
    EXPECT_EQ(j.model->screen(), S::accessibility);  // the permission screens move by their button
    moved = false;
    j.model->nextFromPermission([&moved] { moved = true; });
    ASSERT_TRUE(j.pumpUntil([&] { return moved; }));
    EXPECT_GT(j.model->screen(), S::accessibility);
    const auto said = std::count_if(j.lines.begin(), j.lines.end(),
                                    [](const std::string& l) { return l.rfind("button: next \u2192 ", 0) == 0; });
    EXPECT_EQ(said, 2);  // to the accessibility screen, then on from it
  }
}

}  // namespace
}  // namespace quorvan::grants
