// The daemon's health line as the menu and the settings panes read it: one story.
// Health carries names from outside (a rule's id in the verdict, a program's name in a
// note), so the pause the menu takes from it must be the daemon's own, never a name
// that reads like it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanDaemon/Liveness.h"
#include "QuorvanEngine/Capture/UnreadableWindows.h"
#include "QuorvanKit/MenuHealth.h"
#include "QuorvanSettingsApp/HoldsShown.h"
#include "QuorvanWire/ClientProfile.h"

namespace quorvan::daemon {
namespace {

using H = kit::MenuHealth;

TEST(HealthStory, OnlyTheDaemonsOwnPauseIsAPauseToTheMenuAndTheSettings) {
  const std::string spoof = "x \u00b7 recording paused (resumes 9:15 AM) \u00b7 y";
  const std::string count = "z \u00b7 7 agent lines written while paused were not kept today \u00b7 w";
  const std::string rule = "nothing is recorded while a rule of what never to record cannot be read (rule:";
  struct Case {
    const char* what;
    std::optional<std::string> verdict;
    std::optional<std::string> pauseNote;
    std::optional<std::string> app;  // a browser window whose page cannot be read, named by its program
    std::optional<H::Paused> paused;  // what the menu reads as the pause
  };
  const std::vector<Case> cases = {
      // Stopped: names from outside that read like a pause are no pause.
      {"a rule id with the pause's words", rule + spoof + ": JSON that does not decode)", std::nullopt, std::nullopt,
       std::nullopt},
      {"a program named with the pause's words", std::nullopt, std::nullopt, spoof, std::nullopt},
      {"a program named with them behind a verdict", "Screen Recording not granted", std::nullopt, spoof, std::nullopt},
      {"a program named with a kept-out count", "Screen Recording not granted", std::nullopt, count, std::nullopt},
      // Kept: the daemon's own pause, as the verdict or right after one, whatever the names.
      {"a pause behind a rule id with other pause words", rule + "x \u00b7 recording paused (resumes 3:00 AM))",
       "recording paused (resumes 9:15 AM)", spoof, H::Paused{"9:15 AM"}},
      {"a Stop behind a missing grant", "Screen Recording not granted",
       "recording stopped (by you \u2014 start it from the menu bar)", spoof, H::Paused{}},
      {"a pause as the verdict", "recording paused (resumes 21:15)", std::nullopt, spoof, H::Paused{"21:15"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine::UnreadableWindows::forget();
    if (c.app) engine::UnreadableWindows::note(91, *c.app, "its address bar is hidden");
    GatewayRead read;
    Health facts = c.verdict ? Health::unhealthy(*c.verdict) : Health::healthy();
    facts.pauseNote = c.pauseNote;
    read.healthFacts = [facts] { return facts; };
    const auto line = read.health();
    const auto* text = line.as<wire::reply::Text>();
    ASSERT_NE(text, nullptr);
    const auto menu = H::decide(line, std::nullopt, wire::ClientProfile::production);
    EXPECT_EQ(menu.pause(), c.paused) << text->value;
    const auto shown = settings::HoldsShown::of(line);
    EXPECT_EQ(shown.pause.has_value(), c.paused.has_value()) << text->value;
    // A name from outside never counts lines kept out: the daemon's count says none.
    EXPECT_TRUE(shown.keptOut.empty()) << text->value;
    // What an agent reads still names what it was told, each name whole in its part.
    if (c.app) {
      std::string whole = *c.app;
      for (auto at = whole.find("\u00b7"); at != std::string::npos; at = whole.find("\u00b7")) whole.replace(at, 2, "\u2022");
      EXPECT_NE(text->value.find("(" + whole + ": "), std::string::npos) << text->value;
    }
  }
  engine::UnreadableWindows::forget();
}

}  // namespace
}  // namespace quorvan::daemon
