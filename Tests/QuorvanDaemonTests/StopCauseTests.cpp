#include <gtest/gtest.h>

#include <csignal>

#include "QuorvanDaemon/StopCause.h"

namespace quorvan::daemon {
namespace {

// Every stop names its signal and, where a process sent it, that process; what the
// sender means is said where it can be told, and nothing is made up where it cannot.
TEST(StopCause, EveryStopNamesItsSignalAndItsSender) {
  struct Case {
    StopCause cause;
    std::string words;
  };
  const Case cases[] = {
      {{SIGTERM, 4711, 1000u, "kill", 900}, "SIGTERM from pid 4711 (kill, uid 1000)"},
      {{SIGTERM, 4711, 1000u, "", 900}, "SIGTERM from pid 4711 (uid 1000)"},
      {{SIGTERM, 1, 0u, "systemd", 900},
       "SIGTERM from pid 1 (systemd, uid 0) \u2014 the system's service manager: a shutdown, or the service was stopped"},
      {{SIGTERM, 900, 1000u, "quorvan-service", 900},
       "SIGTERM from pid 900 (quorvan-service, uid 1000) \u2014 its supervisor, which was asked to stop"},
      {{SIGTERM, 812, 1000u, "systemd", 900},
       "SIGTERM from pid 812 (systemd, uid 1000) \u2014 the user's service manager: the login session ended, or the "
       "service was stopped"},
      // A parent unknown (0) or init (1) is never taken for the supervisor.
      {{SIGTERM, 1, 0u, "init", 1},
       "SIGTERM from pid 1 (init, uid 0) \u2014 the system's service manager: a shutdown, or the service was stopped"},
      {{SIGINT, 4711, 1000u, "bash", 900}, "SIGINT from pid 4711 (bash, uid 1000)"},
      {{SIGHUP, std::nullopt, std::nullopt, "", 900},
       "SIGHUP \u2014 the terminal or login session that started Quorvan ended"},
      {{SIGINT, std::nullopt, std::nullopt, "", 900}, "SIGINT \u2014 Ctrl-C in the terminal that started Quorvan"},
      {{SIGTERM, std::nullopt, std::nullopt, "", 900}, "SIGTERM from the kernel"},
      {{SIGQUIT, std::nullopt, std::nullopt, "", 900}, "SIGQUIT from the kernel"},
      {{64, 3, std::nullopt, "", 900}, "signal 64 from pid 3"},
      // GLib raises SIGTERM in the daemon when its session bus goes away.
      {{SIGTERM, 950, 1000u, "quorvan", 900, 950, 900},
       "SIGTERM raised by Quorvan itself \u2014 the session bus it was connected to ended (the login session is over, "
       "or the bus was restarted)"},
      // The supervisor's death signal: sent in its name as it died; the daemon has
      // another parent by the time it reads the signal. Asked to stop, it is still there.
      {{SIGTERM, 900, 0u, "", 900, 950, 1},
       "SIGTERM from pid 900 (uid 0) \u2014 its supervisor died (it was killed or crashed), and Quorvan ends with it"},
      {{SIGTERM, 900, 1000u, "quorvan-service", 900, 950, 900},
       "SIGTERM from pid 900 (quorvan-service, uid 1000) \u2014 its supervisor, which was asked to stop"},
      {{SIGTERM, 4711, 1000u, "kill", 900, 950, 1}, "SIGTERM from pid 4711 (kill, uid 1000)"},
      {{SIGTERM, std::nullopt, std::nullopt, "", 900, 950, 1},
       "SIGTERM \u2014 its supervisor (pid 900) died (it was killed or crashed), and Quorvan ends with it"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cause.words(), c.words);
}

// A shutdown names who asked and why: only the menu's Quit is the user's Quit, and only
// a Cancel install the menu carries out is the user's Cancel install; a request without
// a reason (an older client's) is read as a quit.
TEST(StopCause, AShutdownNamesTheClientThatAskedForItAndWhy) {
  struct Case {
    std::optional<std::string> client;
    std::optional<std::string> reason;
    std::string words;
    std::string record;  // empty: the same as the words
  };
  const Case cases[] = {
      {"dev.quorvan.quorvan.menubar", std::nullopt, "the user's Quit (from the menu)", "you quit Quorvan"},
      {"dev.quorvan.quorvan.menubar", "quit", "the user's Quit (from the menu)", "you quit Quorvan"},
      {"dev.quorvan.quorvan.dev.menubar", std::nullopt, "the user's Quit (from the menu)", "you quit Quorvan"},
      {"dev.quorvan.quorvan.menubar", "cancel_install",
       "the user's Cancel install (in the setup window, carried out by the menu)", "you cancelled the install"},
      {"dev.quorvan.quorvan.settings", std::nullopt,
       "a shutdown asked by Quorvan's settings window (dev.quorvan.quorvan.settings)", ""},
      {"dev.quorvan.quorvan.settings", "cancel_install",
       "a Cancel install asked by Quorvan's settings window (dev.quorvan.quorvan.settings)", ""},
      {"dev.quorvan.quorvan.ctl", std::nullopt, "a shutdown asked by dev.quorvan.quorvan.ctl", ""},
      {"dev.quorvan.quorvan.ctl", "quit", "a shutdown asked by dev.quorvan.quorvan.ctl", ""},
      {"dev.quorvan.quorvan.menubar.helper", std::nullopt, "a shutdown asked by dev.quorvan.quorvan.menubar.helper", ""},
      {std::nullopt, std::nullopt, "a shutdown asked by a client the manifest names no identifier for", ""},
      {std::nullopt, "cancel_install", "a Cancel install asked by a client the manifest names no identifier for", ""},
      // A word this build does not know still stops, said as unknown; quoted only when
      // it is short and plain.
      {"dev.quorvan.quorvan.menubar", "update",
       "a shutdown asked by the menu (dev.quorvan.quorvan.menubar) for a reason this build does not know "
       "(\"update\"), taken as a quit",
       ""},
      {"dev.quorvan.quorvan.ctl", "", "a shutdown asked by dev.quorvan.quorvan.ctl for a reason this build cannot read, "
                                      "taken as a quit", ""},
      {"dev.quorvan.quorvan.ctl", std::string(33, 'a'),
       "a shutdown asked by dev.quorvan.quorvan.ctl for a reason this build cannot read, taken as a quit", ""},
      {"dev.quorvan.quorvan.ctl", "quit\nquorvan: STOP",
       "a shutdown asked by dev.quorvan.quorvan.ctl for a reason this build cannot read, taken as a quit", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client.value_or("(none)") + " / " + c.reason.value_or("(none)"));
    EXPECT_EQ(StopCause::shutdownBy(c.client, c.reason), c.words);
    EXPECT_EQ(StopCause::shutdownRecord(c.client, c.reason), c.record.empty() ? c.words : c.record);
  }
  // Only a Cancel install says nothing starts it again: it took back what would.
  const std::pair<std::optional<std::string>, bool> next[] = {
      {std::nullopt, true}, {"quit", true}, {"update", true}, {"cancel_install", false}};
  for (const auto& [reason, again] : next)
    EXPECT_EQ(StopCause::afterShutdown(reason).find("started again at the next login") != std::string::npos, again)
        << reason.value_or("(none)");  // After a Cancel install the line says what the disk holds: nothing, or what is left.
  EXPECT_NE(StopCause::afterShutdown("cancel_install").find("no login item, no service and no terms receipt"),
            std::string::npos);
  const auto left = StopCause::afterShutdown("cancel_install", {"/home/u/.config/autostart/x.desktop"});
  EXPECT_NE(left.find("still holds /home/u/.config/autostart/x.desktop"), std::string::npos) << left;
  EXPECT_EQ(left.find("nothing starts it"), std::string::npos) << left;
}

}  // namespace
}  // namespace quorvan::daemon
